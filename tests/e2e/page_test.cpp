// The page in the real program: the window shell's title bar, side menu and mobile bars, the
// title bar's double-click, and a path that matches no screen.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace e2e {
namespace {

class Page : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    run_ = new ProgramRun(TOVIK_PROGRAM, *home_);
    // The program's own first load ends before a test navigates, so that it cannot replace the
    // test's document.
    run_->wait_ready();
  }
  static void TearDownTestSuite() {
    delete run_;
    delete home_;
  }
  Session& page() { return run_->page(); }

  json window(const std::string& name, const json& args = json::object()) {
    const json r = page().invoke("plugin:window|" + name, args);
    EXPECT_TRUE(r["ok"].get<bool>()) << name << ": " << r.dump();
    return r["value"];
  }
  // The window manager acts on its own time: ask until the window reports the state.
  bool eventually(const std::string& name, const json& want) {
    for (int i = 0; i < 200; ++i) {
      if (window(name) == want) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Loads a path of the page afresh and waits until the shell has drawn and settled its layout.
  void open(const std::string& path) {
    load_path(page(), path);
    page().wait_for("return location.pathname === " + json(path).dump() +
                    " && document.readyState === 'complete' && document.querySelector('.app-container') !== null;");
    // Two frames: the layout decision (an answer from the core) has been drawn.
    page().execute_async("const done = arguments[0]; setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(done)), 100);");
  }
  bool present(const std::string& selector) {
    return page().execute("return document.querySelector(arguments[0]) !== null;", json::array({selector})).get<bool>();
  }
  // A real double-click (two presses of the primary button through the window system) at the
  // centre of an element. A click on the empty content area first ends any earlier click series,
  // so the two presses count as 1 and 2 however soon they follow the last double-click. Under a
  // heavy load the two presses can reach the page further apart than the system's double-click
  // time; the page then sees two single clicks, which rightly toggle nothing, and the gesture is
  // made again, since it was no double-click.
  void double_click(const std::string& selector) {
    page().execute("if (!window.__pressCounts) {"
                   "  window.__pressCounts = [];"
                   "  document.addEventListener('mousedown',"
                   "                            e => window.__pressCounts.push(e.detail), true);"
                   "}"
                   "return null;");
    for (int attempt = 0; attempt < 5; ++attempt) {
      page().click_at(700, 500, 1);
      const json at = page().execute(
          "window.__pressCounts = [];"
          "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
          "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
          json::array({selector}));
      page().click_at(at[0].get<int>(), at[1].get<int>(), 2);
      const json counts = page().execute("return window.__pressCounts;");
      if (counts == json::array({1, 2})) return;
      ASSERT_EQ(counts, json::array({1, 1})) << "presses on " << selector;
    }
    ADD_FAILURE() << "no double-click on " << selector << " reached the page in 5 attempts";
  }

  static inline TempDir* home_ = nullptr;
  static inline ProgramRun* run_ = nullptr;
};

TEST_F(Page, LoginRouteShowsTheTitleBarWithoutBackButtonOrSideMenu) {
  open("/");
  EXPECT_TRUE(present(".titlebar[data-tovik-drag-region]"));
  EXPECT_FALSE(present(".titlebar .back-button"));
  EXPECT_FALSE(present(".side-menu"));
  EXPECT_FALSE(present(".mobile-topbar"));
  EXPECT_EQ(page().execute("return document.title;"), "tovik player");
  page().save_screenshot("page-desktop-login");
}

TEST_F(Page, CoursesShowsTheSideMenuWithItsEntriesInOrder) {
  open("/courses");
  EXPECT_TRUE(present(".titlebar .back-button"));
  EXPECT_EQ(page().execute("return [...document.querySelectorAll('.side-menu .el-menu-item')].map(e => e.textContent.trim());"),
            json::array({"课程", "通知", "设置"}));
  EXPECT_EQ(page().execute("return getComputedStyle(document.querySelector('.side-menu')).width;"), "200px");
  page().save_screenshot("page-desktop-courses");
}

// A label whose glyphs no installed font has is drawn blank and measures a few pixels; each
// Chinese character drawn takes about the width of the font size.
TEST_F(Page, ChineseLabelsAreDrawnWithTheirGlyphs) {
  open("/courses");
  const json labels =
      page().execute("const out = [];"
                     "const walk = document.createTreeWalker(document.querySelector('.side-menu'), "
                     "NodeFilter.SHOW_TEXT);"
                     "for (let n = walk.nextNode(); n; n = walk.nextNode()) {"
                     "  const t = n.textContent.trim();"
                     "  if (!/^[\u4e00-\u9fff]+$/.test(t)) continue;"
                     "  const r = document.createRange(); r.selectNodeContents(n);"
                     "  out.push({text: t, width: r.getBoundingClientRect().width,"
                     "            size: parseFloat(getComputedStyle(n.parentElement).fontSize)});"
                     "}"
                     "return out;");
  ASSERT_EQ(labels.size(), 3u) << labels.dump();
  for (const json& l : labels) {
    SCOPED_TRACE(l.dump());
    const auto chars = static_cast<double>(l["text"].get<std::string>().size() / 3);
    EXPECT_GE(l["width"].get<double>(), 0.8 * chars * l["size"].get<double>());
  }
}

// Maximizing twice would leave the window as it was: each state reached shows one toggle.
TEST_F(Page, DoubleClickOnTheTitleMaximizesOnceAndASecondRestores) {
  open("/courses");
  ASSERT_TRUE(eventually("is_maximized", false));
  double_click(".titlebar-title");
  EXPECT_TRUE(eventually("is_maximized", true));
  double_click(".titlebar-title");
  EXPECT_TRUE(eventually("is_maximized", false));
  double_click(".titlebar-logo");
  EXPECT_TRUE(eventually("is_maximized", true));
  window("unmaximize");
  ASSERT_TRUE(eventually("is_maximized", false));
}

TEST_F(Page, UnknownPathShowsTheShellWithAnEmptyArea) {
  open("/no/such/screen");
  EXPECT_TRUE(present(".titlebar"));
  EXPECT_EQ(page().execute("return document.querySelector('.main-area').textContent.trim();"), "");
}

TEST_F(Page, DesktopWindowNarrowedLaterLosesTitleBarAndMenuButGainsNoMobileBars) {
  open("/courses");
  window("set_size", {{"value", {{"width", 700}, {"height", 800}}}});
  ASSERT_TRUE(eventually("inner_size", json({{"width", 700}, {"height", 800}})));
  page().wait_for("return window.innerWidth === 700;");
  EXPECT_EQ(page().execute("return getComputedStyle(document.querySelector('.titlebar')).display;"), "none");
  EXPECT_EQ(page().execute("return getComputedStyle(document.querySelector('.side-menu')).display;"), "none");
  EXPECT_FALSE(present(".bottom-nav"));
  window("set_size", {{"value", {{"width", 1200}, {"height", 800}}}});
  ASSERT_TRUE(eventually("inner_size", json({{"width", 1200}, {"height", 800}})));
}

TEST_F(Page, NarrowWindowAtStartGetsTheMobileBars) {
  window("set_size", {{"value", {{"width", 700}, {"height", 800}}}});
  ASSERT_TRUE(eventually("inner_size", json({{"width", 700}, {"height", 800}})));
  open("/courses");
  EXPECT_FALSE(present(".titlebar"));
  EXPECT_FALSE(present(".side-menu"));
  EXPECT_TRUE(present(".mobile-topbar"));
  EXPECT_EQ(page().execute("return [...document.querySelectorAll('.bottom-nav .bottom-entry')].map(e => e.textContent.trim());"),
            json::array({"课程", "通知", "设置"}));
  page().save_screenshot("page-mobile-courses");
  window("set_size", {{"value", {{"width", 1200}, {"height", 800}}}});
  ASSERT_TRUE(eventually("inner_size", json({{"width", 1200}, {"height", 800}})));
}

}  // namespace
}  // namespace e2e
