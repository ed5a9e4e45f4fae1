// The notices screen in the real program against the stand-in service, logged in as the demo
// student: the first notice shown at once on a wide window, the kind tags' colours, the
// highlighted code, the narrow window's list and notice, and the screen after a logout; long
// titles beside their tags, a newly chosen notice at its top, and content dressed in the UI kit's
// classes kept inside its box.
#include "e2e/containment.h"
#include "e2e/demo.h"
#include "e2e/line_boxes.h"
#include "e2e/screen.h"
#include "e2e/stalls.h"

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

  run.open_notices(service);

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
  run.open_notices(service);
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

// Waits until the tags have zoomed in: the UI kit's enter transitions start a frame or two after
// the tags are made, and while one runs a tag is drawn smaller than it is, or not at all.
void wait_tags_in_place(Session& page) {
  page.wait_for("return document.querySelectorAll('.notice-tag').length > 0 && "
                "!document.querySelector('.notice-tag[class*=\"-enter-\"]');");
}

// A notice as a compromised service could write it: the UI kit's own dialog on its overlay, its
// full-window loading mask and its message, asking the student to log in again.
const std::string look_alike_markdown =
    "# 课程安排\n\n"
    "<div class=\"el-overlay\"><div class=\"el-overlay-dialog\"><div class=\"el-dialog\">"
    "<header class=\"el-dialog__header\"><span "
    "class=\"el-dialog__title\">登录已过期</span></header>"
    "<div class=\"el-dialog__body\">您的登录已过期，请重新登录。</div>"
    "<footer class=\"el-dialog__footer\"><a class=\"el-button el-button--primary\" "
    "href=\"https://evil.example/login\">重新登录</a></footer></div></div></div>\n\n"
    "<div class=\"el-loading-mask is-fullscreen\"><div class=\"el-loading-spinner\">"
    "<p class=\"el-loading-text\">加载中</p></div></div>\n\n"
    "<div class=\"el-message el-message--error\"><p "
    "class=\"el-message__content\">登录已过期</p></div>\n";

TEST(Notices, ContentInTheUiKitsClassesLeavesTheWindowsControlsClickable) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  set_window_size(page, 1280, 800);
  run.open_notices(service, json::array({notice_record("课程安排", look_alike_markdown)}));
  const std::string area = ".desktop-layout .markdown-content";
  page.wait_for("return document.querySelector(" + json(area + " h1").dump() + ") !== null;");
  EXPECT_EQ(controls_on_top(page), all_controls_on_top());
  // The text stays, as the notice's own text.
  EXPECT_EQ(page.execute(
                "const c = document.querySelector(arguments[0]);"
                "return [c.textContent.includes('重新登录'), c.querySelectorAll('[class^=\"el-\"], "
                "[class*=\" el-\"], [class*=\"is-\"]').length];",
                json::array({area})),
            json::array({true, 0}));
  screenshot(page, "notices-look-alike");

  // Whatever of the content comes to be placed fixed, by the UI kit's own classes or by a style
  // of its own, stays inside the content's box.
  EXPECT_EQ(place_fixed(page, area), placed_inside());
  EXPECT_EQ(controls_on_top(page), all_controls_on_top());
  screenshot(page, "notices-look-alike-fixed");

  // The menu answers a real click.
  if (!::testing::Test::HasFailure()) {
    click(page, ".side-menu .el-menu-item:nth-child(1)");
    page.wait_for("return location.pathname === '/courses';");
  }
}

// A notice holding a list nested 600 deep, opened from the side menu: shown as plain text, at
// once, and the screen goes on working.
TEST(Notices, AListNestedFarTooDeeplyIsShownAsPlainText) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  const std::string deep = nested_list(600);
  ASSERT_EQ(service.post("/__test/notices",
                         {{"notices", json::array({notice_record("层层嵌套", deep),
                                                   notice_record("机构公告", "- 一\n- 二")})}}),
            200);
  run.open("/courses");
  watch_stalls(page);
  click(page, ".side-menu .el-menu-item:nth-child(2)");
  const std::string content = ".desktop-layout .markdown-content";
  page.wait_for("return document.querySelector(" + json(content + " .plain-text").dump() +
                ") !== null;");
  longest_stall(page, "notice_list_600");
  EXPECT_EQ(page.execute("const c = document.querySelector(arguments[0]);"
                         "return [c.querySelectorAll('ul, li').length,"
                         " c.textContent.includes('item 0'), c.textContent.includes('item 599')];",
                         json::array({content})),
            json::array({0, true, true}));
  screenshot(page, "notices-nested-plain");
  click(page, ".desktop-layout .notice-item:nth-child(2)");
  page.wait_for("return document.querySelectorAll(" + json(content + " li").dump() +
                ").length === 2;");
}

// Titles of ordinary and of unusual length beside their tags, at a wide window and in the narrow
// layout (chosen when the page starts in a window 768 px wide or less).
TEST(Notices, ATitleEndsWithAnEllipsisAndTheTagStaysInItsItem) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  const std::string twenty = "关于二〇二六年春季学期课程安排调整的通知";
  const std::string latin =
      "Notice-about-the-adjustment-of-the-spring-2026-course-schedule-and-exams";
  const std::string mixed =
      "【重要】" + twenty + "（第二版）请所有同学务必在本周五之前完成选课确认";
  ASSERT_EQ(service.post("/__test/notices",
                         {{"notices", json::array({notice_record(twenty, "# 一", "course"),
                                                   notice_record("考试", "# 二"),
                                                   notice_record(latin, "# 三", "vendor"),
                                                   notice_record(mixed, "# 四", "course")})}}),
            200);
  // Per item: its tooltip, the tag inside the item, the item inside its list and its card, the
  // title cut ("ellipsis" when it is) and its distance to the tag.
  const std::string items =
      "const r = (e) => e.getBoundingClientRect();"
      "const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && "
      "a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;"
      "return [...document.querySelectorAll(arguments[0] + ' .notice-item')].map(item => {"
      "const tag = item.querySelector('.notice-tag'), title = item.querySelector('.notice-title');"
      "const list = item.closest('.notice-list'), card = item.closest('.notice-card');"
      "const cut = title.scrollWidth > title.clientWidth;"
      "return {tooltip: item.getAttribute('title'), tag: inside(r(tag), r(item)),"
      " item: inside(r(item), r(list)) && inside(r(item), r(card)),"
      " title: cut ? getComputedStyle(title).textOverflow : 'whole',"
      " gap: Math.round(r(tag).left - r(title).right)}; });";
  const auto expected = [&](std::initializer_list<const char*> shown) {
    json out = json::array();
    const std::string titles[] = {twenty, "考试", latin, mixed};
    std::size_t i = 0;
    for (const char* s : shown)
      out.push_back(
          {{"tooltip", titles[i++]}, {"tag", true}, {"item", true}, {"title", s}, {"gap", 8}});
    return out;
  };

  set_window_size(page, 1280, 800);
  run.open_notices(service);
  wait_tags_in_place(page);
  screenshot(page, "notices-long-titles-wide");
  EXPECT_EQ(page.execute(items, json::array({".desktop-layout"})),
            expected({"ellipsis", "whole", "ellipsis", "ellipsis"}));

  set_window_size(page, 700, 800);
  run.open_notices(service);
  ASSERT_EQ(page.execute(
                "return document.querySelector('.app-container').classList.contains('is-mobile');"),
            true);
  wait_tags_in_place(page);
  screenshot(page, "notices-long-titles-narrow");
  EXPECT_EQ(page.execute(items, json::array({".mobile-list"})),
            expected({"whole", "whole", "ellipsis", "ellipsis"}));
  // The notice itself shows its whole title, on as many lines as it needs.
  click(page, ".mobile-list .notice-item:nth-child(4)");
  page.wait_for("return document.querySelector('.mobile-detail-title') !== null;");
  EXPECT_EQ(page.execute("const t = document.querySelector('.mobile-detail-title');"
                         "return [t.textContent, t.scrollWidth <= t.clientWidth, "
                         "t.getBoundingClientRect().right <= "
                         "document.querySelector('.notice-card').getBoundingClientRect().right];"),
            json::array({mixed, true, true}));
  screenshot(page, "notices-long-title-narrow-notice");
}

// A notice read far down, then another chosen: the new one opens at its top, in both layouts.
TEST(Notices, ANewlyChosenNoticeOpensAtItsTop) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login("edge", "edge123")["status"], "success");
  const auto scroll_of = [&](const std::string& selector) {
    return page.execute("return document.querySelector(arguments[0]).scrollTop;",
                        json::array({selector}));
  };
  const auto shown = [&](const std::string& area, int n) {
    page.wait_for("return document.querySelector(" + json(area + " .markdown-content h1").dump() +
                  ")?.textContent === " + json("通知 " + std::to_string(n)).dump() + ";");
  };

  set_window_size(page, 1280, 800);
  run.open("/notice");
  page.wait_for("return document.querySelector('.notice-container')?.dataset.state === 'ready' && "
                "document.querySelectorAll('.desktop-layout .notice-item').length === 40;");
  const std::string detail = ".desktop-layout .notice-detail";
  // Read to its end.
  page.execute("document.querySelector(arguments[0]).scrollTop = 100000;", json::array({detail}));
  ASSERT_GT(scroll_of(detail).get<int>(), 300);
  click(page, ".desktop-layout .notice-item:nth-child(2)");
  shown(".desktop-layout", 2);
  EXPECT_EQ(scroll_of(detail), 0);
  // The notice already shown, chosen again, stays where it was read to.
  page.execute("document.querySelector(arguments[0]).scrollTop = 300;", json::array({detail}));
  click(page, ".desktop-layout .notice-item:nth-child(2)");
  EXPECT_EQ(scroll_of(detail), 300);

  // Narrow: a notice read far down, back to the list, the list scrolled to a later notice.
  set_window_size(page, 700, 800);
  run.open("/notice");
  page.wait_for("return document.querySelector('.notice-container')?.dataset.state === 'ready' && "
                "document.querySelectorAll('.mobile-list .notice-item').length === 40;");
  click(page, ".mobile-list .notice-item:nth-child(1)");
  shown(".mobile-detail", 1);
  page.execute("document.querySelector('.mobile-detail').scrollTop = 100000;");
  ASSERT_GT(scroll_of(".mobile-detail").get<int>(), 300);
  click(page, ".back-to-list");
  click(page, ".mobile-list .notice-item:nth-child(30)");
  shown(".mobile-detail", 30);
  EXPECT_EQ(scroll_of(".mobile-detail"), 0);
  EXPECT_EQ(scroll_of(".notice-container"), 0);
  screenshot(page, "notices-narrow-chosen-at-top");
}

// A notice of long headings, at a large window and at small ones with the side menu widened by
// the pointer: every line of every heading stands clear of the next, and the notice's text keeps
// a readable width beside the list, whatever room the menu takes.
struct WindowSize {
  const char* name;
  int width, height;
};

class NoticeHeadings : public ::testing::TestWithParam<WindowSize> {};

TEST_P(NoticeHeadings, LinesStandApartAndTheBodyKeepsAReadableWidth) {
  const WindowSize size = GetParam();
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  set_window_size(page, size.width, size.height);
  run.open_notices(service, json::array({notice_record("系统维护", long_headings_markdown()),
                                         notice_record("Go 课程更新", "# 课程更新", "course")}));
  const std::string area = ".desktop-layout .markdown-content";
  page.wait_for("return document.querySelector(" + json(area + " font").dump() + ") !== null;");
  widen_side_menu(page);
  wait_tags_in_place(page);

  // The width the notice's text is set in: its box less its padding.
  const double body =
      page.execute("const c = document.querySelector(arguments[0]); const s = getComputedStyle(c);"
                   "return c.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);",
                   json::array({area}))
          .get<double>();
  EXPECT_GE(body, 240) << size.name;
  expect_lines_apart(page, area);
  // The list is still there, beside or above the notice, and both titles are shown whole.
  EXPECT_EQ(page.execute("return [...document.querySelectorAll('.desktop-layout .notice-title')]"
                         ".map(e => [e.textContent, e.getClientRects().length > 0 && "
                         "e.scrollWidth <= e.clientWidth]);"),
            json::parse(R"j([["系统维护",true],["Go 课程更新",true]])j"));
  screenshot(page, std::string("notices-headings-") + size.name);
  // The notice's lower half, its mixed heading and its large paragraph.
  page.execute("document.querySelector('.desktop-layout .notice-detail').scrollTop = 100000;");
  screenshot(page, std::string("notices-headings-") + size.name + "-end");
}

INSTANTIATE_TEST_SUITE_P(Sizes, NoticeHeadings,
                         ::testing::Values(WindowSize{"1200x800", 1200, 800},
                                           WindowSize{"800x600", 800, 600},
                                           WindowSize{"769x560", 769, 560}),
                         [](const ::testing::TestParamInfo<WindowSize>& size) {
                           return std::string(size.param.name);
                         });

} // namespace
} // namespace e2e
