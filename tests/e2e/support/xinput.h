// Input as the window system delivers it, made with the X server's test extension (XTest): for
// what the driver's own input cannot show, such as the middle button, a context menu, its keys
// and a drag from another program's window.
#pragma once

#include <string>

// Xlib's connection type, named here without Xlib's header, whose macros would reach every test.
struct _XDisplay;

namespace e2e {

class XInput {
public:
  // Connects to the display by name (":5").
  explicit XInput(const std::string& display);
  ~XInput();
  XInput(const XInput&) = delete;
  XInput& operator=(const XInput&) = delete;

  // Moves the pointer to a point of the screen.
  void move(int x, int y);
  // Presses or releases a pointer button (1 primary, 2 middle, 3 secondary) where the pointer is.
  void button(int number, bool down);
  // Presses and releases a button at a point of the screen.
  void click(int x, int y, int number);
  // Presses and releases the key of a keysym name ("Down", "Return", "Escape"), with the key of
  // `modifier` ("Shift_L") held around it when one is named.
  void key(const std::string& keysym, const std::string& modifier = "");
  // Types a text of lower-case letters and digits, one key after another.
  void type(const std::string& text);
  // Moves with the primary button held from one point to another in small steps, as a hand does,
  // and lets go there: a drag and drop between windows.
  void drag(int from_x, int from_y, int to_x, int to_y);
  // Whether some client holds the keyboard (an open menu does).
  bool keyboard_grabbed();

private:
  void flush();
  ::_XDisplay* display_ = nullptr;
};

} // namespace e2e
