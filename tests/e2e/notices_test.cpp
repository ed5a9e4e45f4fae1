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

// More notices than the window shows, each longer than the window: on a wide window the screen
// itself stays put, and the list and the detail each fill the height and scroll on their own.
TEST(Notices, LongListAndLongNoticeScrollEachOnTheirOwn) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login("edge", "edge123")["status"], "success");
  set_window_size(page, 1200, 800);
  run.open("/notice");
  page.wait_for("return document.querySelector('.notice-container')?.dataset.state === 'ready' && "
                "document.querySelectorAll('.desktop-layout .notice-item').length === 40;");
  // The boxes as the window shows them: top, bottom, client and scroll height, scroll position.
  const std::string boxes =
      "const box = (s) => { const e = document.querySelector(s); const r = "
      "e.getBoundingClientRect();"
      "return [Math.round(r.top), Math.round(r.bottom), e.clientHeight, e.scrollHeight, "
      "e.scrollTop]; };"
      "return {screen: box('.notice-container'), main: box('.main-area'), card: "
      "box('.notice-card'), "
      "content: box('.desktop-layout .markdown-content'), "
      "list: box('.desktop-layout .notice-list'), detail: box('.desktop-layout .notice-detail')};";
  const json start = page.execute(boxes);
  json at = start;
  SCOPED_TRACE(start.dump());
  // Neither the screen nor the shell's main area has anything to scroll.
  EXPECT_LE(at["screen"][3].get<int>(), at["screen"][2].get<int>());
  EXPECT_LE(at["main"][3].get<int>(), at["main"][2].get<int>());
  // List and detail end inside the window and hold more than they show.
  for (const char* part : {"list", "detail"}) {
    EXPECT_LE(at[part][1].get<int>(), 800) << part;
    EXPECT_GT(at[part][3].get<int>(), at[part][2].get<int>()) << part;
  }
  screenshot(page, "notices-long-list");

  // The last notice, reached by scrolling the list alone.
  page.execute("document.querySelector('.desktop-layout .notice-list').scrollTop = 100000;");
  click(page, ".desktop-layout .notice-item:nth-child(40)");
  page.wait_for("return document.querySelector('.desktop-layout .markdown-content h1')"
                "?.textContent === '通知 40';");
  page.execute("document.querySelector('.desktop-layout .notice-detail').scrollTop = 300;");
  at = page.execute(boxes);
  SCOPED_TRACE(at.dump());
  EXPECT_GT(at["list"][4].get<int>(), 0);
  EXPECT_EQ(at["detail"][4], 300);
  EXPECT_EQ(at["screen"][4], 0);
  EXPECT_EQ(at["main"][4], 0);
  // The card and the list still start where they started; only the content moved up.
  EXPECT_EQ(at["card"][0], start["card"][0]);
  EXPECT_EQ(at["list"][0], start["list"][0]);
  EXPECT_EQ(at["content"][0].get<int>(), start["content"][0].get<int>() - 300);
  EXPECT_EQ(page.execute("return getComputedStyle(document.querySelector('.desktop-layout "
                         ".markdown-content h1')).textAlign;"),
            "center");
  screenshot(page, "notices-long-list-end");
}

} // namespace
} // namespace e2e
