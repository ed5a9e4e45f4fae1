// The program used with the keyboard alone, through the window system's own key events: logging
// in, the course list, a course, a video, the notices and the settings, with the title bar and
// the side menu in between. Each step checks where the focus is and what the screen shows.
#include "e2e/demo.h"
#include "e2e/real_input.h"
#include "e2e/screen.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// A name for the element that has the focus, as the steps below speak of it.
const char* const focused_name = R"JS(
  const e = document.activeElement;
  if (!e || e === document.body) return 'nothing';
  const fixed = [
    ['.titlebar .back-button', 'back'], ['.titlebar .minimize-button', 'minimize'],
    ['.titlebar .maximize-button', 'maximize'], ['.titlebar .close-button', 'close'],
    ['.side-menu .menu-toggle', 'menu toggle'], ['main.main-area', 'content'],
    ['.player-screen', 'player'], ['.settings-card', 'settings'],
    ['.username-input input', 'user name'], ['.password-input input', 'password'],
    ['.speed-slider .el-slider__button-wrapper', 'speed'],
    ['.volume-slider .el-slider__button-wrapper', 'volume'],
    ['.subtitle-switch input', 'subtitles switch'], ['.subtitle-size input', 'subtitle size'],
    ['.device-id-input input', 'device id'], ['.password-dialog .current-password input', 'current password'],
  ];
  for (const [selector, name] of fixed) if (e.matches(selector)) return name;
  const named = [
    ['.side-menu .el-menu-item', 'menu', null], ['.course-card', 'card', '.course-name'],
    ['.section-item', 'section', '.section-name'], ['.notice-item', 'notice', '.notice-title'],
    ['.el-button', 'button', null],
  ];
  for (const [selector, kind, part] of named)
    if (e.matches(selector)) return kind + ' ' + (part ? e.querySelector(part) : e).textContent.trim();
  return e.localName + (e.className ? '.' + String(e.className).split(' ').join('.') : '');
)JS";

std::string focused(Session& page) {
  return page.execute(focused_name).get<std::string>();
}

// Waits until the focus is on the element of that name; the step fails with where it is instead.
void focus_on(Session& page, const std::string& expected) {
  try {
    page.wait_for("const name = (() => {" + std::string(focused_name) +
                      "})(); return name === " + json(expected).dump() + ";",
                  std::chrono::seconds(10));
  } catch (const std::exception&) {
    throw std::runtime_error("the focus is on " + focused(page) + ", not on " + expected);
  }
}

// Presses a key (with a modifier held, if named) and waits until the focus is on `expected`.
void press(Session& page, const std::string& key, const std::string& expected,
           const std::string& modifier = "") {
  x_input().key(key, modifier);
  focus_on(page, expected);
}

// Tabs forward (or, with Shift held, back) through the named stops, one key each.
void tab_through(Session& page, const std::vector<std::string>& stops, bool back = false) {
  for (const auto& stop : stops)
    press(page, "Tab", stop, back ? "Shift_L" : "");
}

void wait_path(Session& page, const std::string& path) {
  page.wait_for("return location.pathname === " + json(path).dump() + ";");
}

// Whether the focused element draws a ring of its own (an outline that is not "none").
bool ring_shown(Session& page) {
  return page
      .execute("const e = document.activeElement; const s = getComputedStyle(e);"
               "return e.matches(':focus-visible') && s.outlineStyle !== 'none' && "
               "parseFloat(s.outlineWidth) >= 2;")
      .get<bool>();
}

const std::string video = "document.querySelector('video.video-player')";

bool paused(Session& page) {
  return page.execute("return " + video + ".paused;").get<bool>();
}

// Waits until the window is maximised (or, with `wanted` false, is not); answers whether it came.
bool wait_maximized(Session& page, bool wanted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (page.invoke("plugin:window|is_maximized")["value"].get<bool>() != wanted) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The stops of the title bar and the side menu, in the order Tab reaches them.
const std::vector<std::string> shell_stops = {"back",        "minimize",  "maximize",  "close",
                                              "menu toggle", "menu 课程", "menu 通知", "menu 设置"};

TEST(Keyboard, LogsInOpensACourseAndItsVideoAndReachesTheShellWithTheKeysAlone) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();

  // The login screen opens with the focus in its first empty field.
  page.wait_for(
      "return document.querySelector('.login-card .endpoint-input input')?.value === 'main';");
  focus_on(page, "user name");
  x_input().type("student");
  press(page, "Tab", "password");
  x_input().type("student123");
  x_input().key("Return");
  wait_path(page, "/courses");

  // The course list opens with the focus on its first card, ringed.
  focus_on(page, "card Go 语言入门");
  EXPECT_TRUE(ring_shown(page)) << "the first card";
  screenshot(page, "keyboard-course-card");

  // Back from the first card: the side menu's entries, its toggle, the title bar's buttons; and
  // forward again to the cards, in the same order.
  std::vector<std::string> back_stops(shell_stops.rbegin(), shell_stops.rend());
  tab_through(page, back_stops, true);
  EXPECT_TRUE(ring_shown(page)) << "the back button";
  screenshot(page, "keyboard-title-bar-button");
  std::vector<std::string> forward_stops(shell_stops.begin() + 1, shell_stops.end());
  forward_stops.push_back("card Go 语言入门");
  forward_stops.push_back("card Rust 系统编程");
  tab_through(page, forward_stops);
  press(page, "Tab", "card Go 语言入门", "Shift_L");
  press(page, "Tab", "menu 设置", "Shift_L");
  EXPECT_TRUE(ring_shown(page)) << "a menu entry";
  screenshot(page, "keyboard-side-menu-entry");
  press(page, "Tab", "card Go 语言入门");

  // Enter on the card opens the course, with the focus on its first section.
  x_input().key("Return");
  wait_path(page, "/course/c-go");
  focus_on(page, "section 第一课：安装与环境");
  EXPECT_TRUE(ring_shown(page)) << "the first section";
  press(page, "Tab", "section 第二课：并发模型");
  screenshot(page, "keyboard-course-section");
  press(page, "Tab", "section 第一课：安装与环境", "Shift_L");

  // Enter on the section opens its video; the player has the focus and its Space.
  x_input().key("Return");
  wait_path(page, "/player");
  focus_on(page, "player");
  page.wait_for("const v = " + video + "; return v && !v.paused && v.currentTime > 0.2;");
  x_input().key("space");
  page.wait_for("return " + video + ".paused;");
  x_input().key("space");
  page.wait_for("return !" + video + ".paused;");

  // A button of the title bar takes its own Space and Enter: the window is maximised and back,
  // and the video plays on.
  tab_through(page, {"menu 设置", "menu 通知", "menu 课程", "menu toggle", "close", "maximize"},
              true);
  ASSERT_TRUE(wait_maximized(page, false));
  x_input().key("space");
  EXPECT_TRUE(wait_maximized(page, true)) << "Space on the maximise button";
  EXPECT_FALSE(paused(page)) << "the player took the button's Space";
  x_input().key("Return");
  EXPECT_TRUE(wait_maximized(page, false)) << "Enter on the maximise button";
  EXPECT_EQ(focused(page), "maximize");
  EXPECT_FALSE(paused(page));

  // An entry of the side menu takes its Space too: it opens the notices.
  tab_through(page, {"close", "menu toggle", "menu 课程", "menu 通知"});
  x_input().key("space");
  wait_path(page, "/notice");
}

// Where the focused notice's rendered content is, by its heading.
std::string shown_notice(Session& page, const std::string& area) {
  return page
      .execute("return document.querySelector(arguments[0] + ' .markdown-content h1')"
               "?.textContent ?? null;",
               json::array({area}))
      .dump();
}

TEST(Keyboard, ChoosesNoticesInBothLayoutsAndGoesOnToTheSettings) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  const json notices = json::array({notice_record("第一条", "# 第一条通知"),
                                    notice_record("第二条", "# 第二条通知", "course"),
                                    notice_record("第三条", "# 第三条通知", "vendor")});
  run.open_notices(service, notices);

  // The screen opens on the selected (first) notice; Enter and Space choose another.
  focus_on(page, "notice 第一条");
  EXPECT_TRUE(ring_shown(page)) << "the first notice";
  press(page, "Tab", "notice 第二条");
  x_input().key("Return");
  page.wait_for("return document.querySelector('.desktop-layout .markdown-content h1')"
                "?.textContent === '第二条通知';");
  press(page, "Tab", "notice 第三条");
  x_input().key("space");
  page.wait_for("return document.querySelector('.desktop-layout .markdown-content h1')"
                "?.textContent === '第三条通知';");
  EXPECT_EQ(focused(page), "notice 第三条");
  screenshot(page, "keyboard-notice-chosen");

  // Back through the list to the side menu, and on to the settings.
  tab_through(page, {"notice 第二条", "notice 第一条", "menu 设置"}, true);
  x_input().key("Return");
  wait_path(page, "/settings");
  focus_on(page, "settings");
  press(page, "Tab", "speed");

  // A narrow window: choosing a notice shows it in place of the list, with the focus on the way
  // back; that way leads to the list with the focus on the same notice.
  set_window_size(page, 700, 700);
  run.open_notices(service, notices);
  focus_on(page, "notice 第一条");
  press(page, "Tab", "notice 第二条");
  x_input().key("Return");
  focus_on(page, "button 返回列表");
  EXPECT_EQ(shown_notice(page, ".mobile-detail"), json("第二条通知").dump());
  screenshot(page, "keyboard-notice-narrow");
  x_input().key("Return");
  focus_on(page, "notice 第二条");
  EXPECT_EQ(page.execute("return document.querySelector('.mobile-list') !== null;"), true);
  service.post("/__test/notices", {{"notices", nullptr}});
}

// The value a slider shows, by the class of its form item.
double slider_value(Session& page, const std::string& slider) {
  return std::stod(
      page.execute("return document.querySelector(arguments[0] + ' .el-slider__button-wrapper')"
                   ".getAttribute('aria-valuenow');",
                   json::array({slider}))
          .get<std::string>());
}

TEST(Keyboard, WorksEveryControlOfTheSettingsAndItsDialogs) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");
  run.open("/settings");
  page.wait_for("return document.querySelector('.settings-container')?.dataset.state === 'ready';");
  focus_on(page, "settings");

  // The sliders move by their arrows, the handle ringed.
  press(page, "Tab", "speed");
  x_input().key("Right");
  page.wait_for("return document.querySelector('.speed-slider .el-slider__button-wrapper')"
                ".getAttribute('aria-valuenow') === '1.1';");
  EXPECT_EQ(page.execute("const b = document.activeElement.querySelector('.el-slider__button');"
                         "return getComputedStyle(b).outlineStyle;"),
            "solid");
  screenshot(page, "keyboard-settings-slider");
  press(page, "Tab", "volume");
  x_input().key("Left");
  page.wait_for("return document.querySelector('.volume-slider .el-slider__button-wrapper')"
                ".getAttribute('aria-valuenow') === '75';");
  EXPECT_DOUBLE_EQ(slider_value(page, ".speed-slider"), 1.1);

  // The switch by Space: off hides the size, on shows it again.
  press(page, "Tab", "subtitles switch");
  x_input().key("space");
  page.wait_for("return document.querySelector('.subtitle-size') === null;");
  x_input().key("space");
  page.wait_for("return document.querySelector('.subtitle-size') !== null;");

  // The size's list opens with Enter; Down and Enter choose the next size.
  press(page, "Tab", "subtitle size");
  x_input().key("Return");
  page.wait_for("const d = document.querySelector('.subtitle-size .el-select-dropdown');"
                "return d !== null && d.getClientRects().length > 0;");
  screenshot(page, "keyboard-settings-select");
  // The list marks the option the keys are on; Down moves it to the last one.
  const std::string hovered = "return document.querySelector('.subtitle-size "
                              ".el-select-dropdown__item.is-hovering')?.textContent.trim() ?? '';";
  for (int i = 0; i < 3 && page.execute(hovered) != "大"; ++i) {
    const json before = page.execute(hovered);
    x_input().key("Down");
    page.wait_for("const now = (() => {" + hovered + "})(); return now !== " + before.dump() + ";");
  }
  ASSERT_EQ(page.execute(hovered), "大");
  x_input().key("Return");
  page.wait_for("return document.querySelector('.subtitle-size .el-select__placeholder')"
                "?.textContent.trim() === '大';");
  focus_on(page, "subtitle size");

  // Past the device identifier and its reset (not pressed) to the save button.
  tab_through(page, {"device id", "button 重置设备 ID", "button 保存设置"});
  x_input().key("Return");
  wait_message(page, "设置已保存");

  // The password dialog: opened with Enter, its first field focused, closed with Escape, and the
  // focus back on its button.
  tab_through(page, {"button 清除播放记录", "button 清理缓存", "button 修改密码"});
  x_input().key("Return");
  page.wait_for("return document.querySelector('.password-dialog') !== null;");
  focus_on(page, "current password");
  screenshot(page, "keyboard-password-dialog");
  x_input().key("Escape");
  page.wait_for("return document.querySelector('.password-dialog')?.offsetParent == null;");
  focus_on(page, "button 修改密码");

  // The logout box opens on its confirmation; Escape closes it with the focus back on its
  // button, and Enter there logs out: the login screen opens on its first empty field.
  press(page, "Tab", "button 退出登录");
  x_input().key("Return");
  page.wait_for("return document.querySelector('.el-message-box') !== null;");
  focus_on(page, "button 确定");
  screenshot(page, "keyboard-logout-box");
  x_input().key("Escape");
  focus_on(page, "button 退出登录");
  x_input().key("Return");
  focus_on(page, "button 确定");
  x_input().key("Return");
  wait_path(page, "/");
  focus_on(page, "user name");
  EXPECT_EQ(run.kvcache("refresh_token:main"), "");
}

} // namespace
} // namespace e2e
