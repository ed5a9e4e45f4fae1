// The notices screen in the real program against the stand-in service, logged in as the demo
// student: the first notice shown at once on a wide window, the kind tags' colours, the
// highlighted code, the narrow window's list and notice, and the screen after a logout.
#include "e2e/demo.h"
#include "e2e/screen.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

json text_of(Session& page, const std::string& selector) {
  return page.execute(
      "const e = document.querySelector(arguments[0]); return e && e.innerText.trim();",
      json::array({selector}));
}

json style_of(Session& page, const std::string& selector, const std::string& property) {
  return page.execute("const e = document.querySelector(arguments[0]); return e && "
                      "getComputedStyle(e)[arguments[1]];",
                      json::array({selector, property}));
}

// One program run walks the screen as a user would; each step needs the one before it.
TEST(Notices, WideNarrowAndAfterLogout) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");

  run.open("/notice");
  page.wait_for("return document.querySelector('.notice-container')?.dataset.state === 'ready';");

  // Wide window: the list in the service's order, the first notice marked and shown.
  const std::string wide = ".desktop-layout ";
  EXPECT_EQ(page.execute("return [...document.querySelectorAll('.desktop-layout "
                         ".notice-title')].map(e => e.textContent);"),
            json::array({"系统维护通知", "Go 课程更新", "机构公告"}));
  EXPECT_EQ(page.execute("return [...document.querySelectorAll('.desktop-layout "
                         ".notice-item')].map(e => e.classList.contains('is-active'));"),
            json::array({true, false, false}));
  EXPECT_EQ(text_of(page, wide + ".markdown-content h1"), "系统维护");
  EXPECT_EQ(text_of(page, wide + ".notice-empty"), nullptr);
  // The tags in their three colours: red, green, orange.
  EXPECT_EQ(
      page.execute("return [...document.querySelectorAll('.desktop-layout .notice-tag')].map(e => "
                   "[e.innerText.trim(), getComputedStyle(e).color]);"),
      json::parse(
          R"j([["系统","rgb(245, 108, 108)"],["课程","rgb(103, 194, 58)"],["商户","rgb(230, 162, 60)"]])j"));
  EXPECT_EQ(style_of(page, wide + ".markdown-content pre", "backgroundColor"), "rgb(26, 26, 26)");
  EXPECT_EQ(style_of(page, wide + ".markdown-content h1", "color"), "rgb(255, 255, 255)");
  screenshot(page, "notices-wide");

  // The course notice: Go coloured by its language, the unknown language plain but keeping its
  // class, its long line scrolling sideways inside the block.
  click(page, ".desktop-layout .notice-item:nth-child(2)");
  page.wait_for("return document.querySelector('.desktop-layout .markdown-content "
                "code.language-go') !== null;");
  EXPECT_EQ(style_of(page, wide + "code.language-go .hljs-keyword", "color"), "rgb(198, 120, 221)");
  EXPECT_EQ(page.execute("return document.querySelectorAll('.desktop-layout "
                         "code.language-tovik-config [class^=\"hljs-\"]').length;"),
            0);
  EXPECT_EQ(style_of(page, wide + "code.language-tovik-config", "color"), "rgb(171, 178, 191)");
  EXPECT_EQ(
      page.execute("const pre = document.querySelector('.desktop-layout "
                   "code.language-tovik-config').parentElement;"
                   "return [pre.scrollWidth > pre.clientWidth, getComputedStyle(pre).overflowX];"),
      json::array({true, "auto"}));
  EXPECT_EQ(text_of(page, wide + ".markdown-content li code"), "select");
  screenshot(page, "notices-wide-code");
  // The vendor notice's block without a mark has no class.
  click(page, ".desktop-layout .notice-item:nth-child(3)");
  page.wait_for("return document.querySelector('.desktop-layout .markdown-content "
                "h1')?.textContent === '报名通知';");
  EXPECT_EQ(page.execute("return document.querySelector('.desktop-layout .markdown-content pre "
                         "code').hasAttribute('class');"),
            false);

  // Narrow window: a tap puts the notice in place of the list; back brings the same item marked.
  set_window_size(page, 700, 800);
  click(page, ".mobile-list .notice-item:nth-child(2)");
  page.wait_for("return document.querySelector('.mobile-detail') !== null;");
  EXPECT_EQ(text_of(page, ".mobile-list"), nullptr);
  EXPECT_EQ(text_of(page, ".mobile-detail-title"), "Go 课程更新");
  EXPECT_EQ(text_of(page, ".mobile-detail .notice-tag"), "课程");
  EXPECT_EQ(text_of(page, ".back-to-list"), "返回列表");
  EXPECT_EQ(style_of(page, ".mobile-detail-header", "position"), "sticky");
  screenshot(page, "notices-narrow-notice");
  click(page, ".back-to-list");
  page.wait_for("return document.querySelector('.mobile-list') !== null;");
  EXPECT_EQ(page.execute("return [...document.querySelectorAll('.mobile-list .notice-item')].map(e "
                         "=> e.classList.contains('is-active'));"),
            json::array({false, true, false}));
  screenshot(page, "notices-narrow-list");
  set_window_size(page, 1200, 800);

  // After a logout the service is not asked and the screen shows the empty state only.
  ASSERT_EQ(page.invoke("logout")["value"], "success");
  run.open("/notice");
  page.wait_for("return document.querySelector('.notice-container')?.dataset.state === 'ready';");
  EXPECT_EQ(text_of(page, ".notice-card"), "请选择一条通知");
  screenshot(page, "notices-logged-out");
}

} // namespace
} // namespace e2e
