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

} // namespace
} // namespace e2e
