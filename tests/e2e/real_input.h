// Real input through the window system for what the driver's own input cannot show: the middle
// button, a context menu and its keys, and a drag from a window of another program.
#pragma once

#include "e2e/fixture.h"
#include "e2e/screen.h"
#include "e2e/support/xinput.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

namespace e2e {

inline XInput& x_input() {
  static XInput input(display().name());
  return input;
}

// The point of the screen at the centre of the first element matching `selector` (see
// `settled_centre`). The test's X server has a scale of 1, so the page's CSS pixels are the
// screen's.
inline std::pair<int, int> screen_centre(Session& page, const std::string& selector) {
  const auto [x, y] = settled_centre(page, selector);
  const json origin = page.invoke("plugin:window|inner_position")["value"];
  return {origin["x"].get<int>() + x, origin["y"].get<int>() + y};
}

// A click of a pointer button (1 primary, 2 middle, 3 secondary) at the centre of an element.
inline void click_button(Session& page, const std::string& selector, int button) {
  const auto [x, y] = screen_centre(page, selector);
  x_input().click(x, y, button);
}

// Waits until a menu holds the keyboard (it is open) or, with `open` false, until none does.
inline bool wait_menu(bool open) {
  for (int i = 0; i < 400; ++i) {
    if (x_input().keyboard_grabbed() == open)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Counts the page's context-menu events from here on.
inline void count_context_menu_events(Session& page) {
  page.execute("window.__e2eMenus = 0;"
               "document.addEventListener('contextmenu', () => ++window.__e2eMenus, true);");
}

// Waits until the page has had its `count`th context-menu event. The engine hands the window its
// menu in the same step as the event, before the answer of the script that sees the event: once
// this returns, the window has shown its menu or decided to show none.
inline void wait_context_menu_event(Session& page, int count) {
  page.wait_for("return window.__e2eMenus === " + std::to_string(count) + ";");
}

// A window of another program that offers one drag (`kind` "uri": a link, "text": text),
// standing beside the program's window.
class DragSource {
public:
  DragSource(const TempDir& dir, const std::string& kind, const std::string& data)
      : report_(dir.path() / ("drag-" + std::to_string(++count_) + ".txt")),
        child_({TOVIK_DRAG_SOURCE, "1420", "1080", report_.string(), kind, data},
               {{"DISPLAY", display().name()}}) {}

  // The centre of the window on the screen, once it stands.
  std::pair<int, int> centre() const {
    for (int i = 0; i < 400; ++i) {
      std::istringstream line(lines().first);
      std::string at;
      int x = 0, y = 0, w = 0, h = 0;
      if (line >> at >> x >> y >> w >> h && at == "at" && w > 1 && h > 1)
        return {x + w / 2, y + h / 2};
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the drag source never showed its window");
  }
  // How the drag ended ("ended", or "failed N" when nothing took the drop).
  std::string outcome() const {
    for (int i = 0; i < 400; ++i) {
      if (auto seen = lines().second; !seen.empty())
        return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "still dragging";
  }

private:
  std::pair<std::string, std::string> lines() const {
    std::ifstream in(report_);
    std::pair<std::string, std::string> out;
    std::getline(in, out.first);
    std::getline(in, out.second);
    return out;
  }
  static inline int count_ = 0;
  std::filesystem::path report_;
  Child child_;
};

} // namespace e2e
