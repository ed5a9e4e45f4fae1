// The window module against the real GTK window: the page's title-bar buttons change the
// window's state, and the window answers what it is.
#include <gtest/gtest.h>

#include "e2e/fixture.h"
#include "e2e/screen.h"

namespace e2e {
namespace {

// One program run serves every test of the suite, so window state carries from test to test:
// DescribesItself checks the 1200 by 800 start size and so has to run before the tests that
// resize, maximize or minimize the window.
class Window : public ::testing::Test {
 protected:
  // Both objects are made once, before the suite's first test, and kept in static pointers; the
  // data directory comes first because the run is started in it.
  static void SetUpTestSuite() {
    home_ = new TempDir;
    run_ = new ProgramRun(TOVIK_PROGRAM, *home_);
    run_->wait_ready();
  }
  // The run is deleted before its data directory, the reverse of the order they were made in.
  static void TearDownTestSuite() {
    delete run_;
    delete home_;
  }
  // A failed command is recorded as a non-fatal failure with its whole reply, and the test goes on
  // with whatever value that reply carries.
  json call(const std::string& name, const json& args = json::object()) {
    const json r = run_->page().invoke("plugin:window|" + name, args);
    EXPECT_TRUE(r["ok"].get<bool>()) << name << ": " << r.dump();
    return r["value"];
  }
  // The window manager acts on its own time: ask until the window reports the state.
  void expect_eventually(const std::string& name, const json& want) {
    json got;
    // At most 400 tries, 25 ms apart, so about ten seconds before the state counts as not reached.
    for (int i = 0; i < 400; ++i) {
      got = call(name);
      if (got == want) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Reports the last value seen, so a state that changed but never settled on the wanted one
    // shows where it stopped.
    ADD_FAILURE() << name << " stayed " << got.dump() << ", wanted " << want.dump();
  }
  static inline TempDir* home_ = nullptr;
  static inline ProgramRun* run_ = nullptr;
};

TEST_F(Window, DescribesItself) {
  EXPECT_EQ(call("title"), "tovik-player");
  EXPECT_EQ(call("is_decorated"), false);
  EXPECT_EQ(call("is_resizable"), true);
  EXPECT_EQ(call("get_all_windows"), json::array({"main"}));
  EXPECT_EQ(call("inner_size"), json({{"width", 1200}, {"height", 800}}));
  EXPECT_EQ(call("scale_factor"), 1);
  const json monitor = call("primary_monitor");
  EXPECT_EQ(monitor["size"], json({{"width", 1600}, {"height", 1200}}));
  EXPECT_EQ(call("available_monitors").size(), 1u);
  EXPECT_EQ(call("monitor_from_point", {{"x", 10}, {"y", 10}}), monitor);
  // A point outside the one monitor has no monitor and answers null.
  EXPECT_EQ(call("monitor_from_point", {{"x", 5000}, {"y", 10}}), nullptr);
}

TEST_F(Window, MaximizeFullScreenAndMinimizeChangeTheWindowState) {
  expect_eventually("is_maximized", false);
  call("maximize");
  expect_eventually("is_maximized", true);
  call("toggle_maximize");
  expect_eventually("is_maximized", false);
  call("internal_toggle_maximize");
  expect_eventually("is_maximized", true);
  call("unmaximize");
  expect_eventually("is_maximized", false);

  call("set_fullscreen", {{"value", true}});
  expect_eventually("is_fullscreen", true);
  // Full screen fills the 1600 by 1200 monitor that DescribesItself reports.
  expect_eventually("inner_size", json({{"width", 1600}, {"height", 1200}}));
  call("set_fullscreen", {{"value", false}});
  expect_eventually("is_fullscreen", false);

  call("set_size", {{"value", {{"width", 900}, {"height", 700}}}});
  expect_eventually("inner_size", json({{"width", 900}, {"height", 700}}));

  // The picture shows the page as drawn at the new size, not a frame from the middle of the resize.
  run_->page().wait_for("return window.innerWidth === 900 && window.innerHeight === 700;");
  screenshot(run_->page(), "window-before-minimize");
  call("minimize");
  expect_eventually("is_minimized", true);
}

TEST_F(Window, ListenedEventsReachThePage) {
  Session& page = run_->page();
  // The reply's value is the listener's id, which is needed again to unlisten.
  const json id = page.invoke("plugin:event|listen", {{"event", "tovik://resize"}});
  ASSERT_TRUE(id["ok"].get<bool>()) << id.dump();
  page.execute("window.tovikEvents = []; window.addEventListener('tovik:event', "
               "(e) => window.tovikEvents.push(e.detail));");
  call("set_size", {{"value", {{"width", 1000}, {"height", 640}}}});
  // The search is for an event of this exact size, because other resize events may reach the page
  // first; the script answers null until such an event has arrived.
  const json seen = page.wait_for(
      "return window.tovikEvents.find((d) => d.event === 'tovik://resize' && "
      "d.payload.width === 1000 && d.payload.height === 640) || null;");
  EXPECT_EQ(seen["payload"], json({{"width", 1000}, {"height", 640}}));
  EXPECT_FALSE(page.invoke("plugin:event|unlisten", {{"event", "tovik://resize"}, {"eventId", id["value"]}})["ok"].get<bool>());
}

TEST_F(Window, BadArgumentsAreRejected) {
  // Each call has a missing, wrongly typed or out-of-range argument: no value, a string for a
  // boolean, a negative width, and a text x with no y.
  for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
           {"set_fullscreen", json::object()},
           {"set_fullscreen", {{"value", "yes"}}},
           {"set_size", {{"value", {{"width", -5}, {"height", 10}}}}},
           {"monitor_from_point", {{"x", "a"}}}}) {
    const json r = run_->page().invoke("plugin:window|" + name, args);
    EXPECT_FALSE(r["ok"].get<bool>()) << name << " " << args.dump();
  }
}

}  // namespace
}  // namespace e2e
