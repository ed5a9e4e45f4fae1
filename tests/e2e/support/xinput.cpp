/*
 * Sends synthetic input to an X display through the XTest extension. Each public action flushes
 * with XSync, so the server has handled the events before the call returns. key, type, click and
 * drag are built from the basic motion, button and key events.
 */
#include "e2e/support/xinput.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace e2e {

XInput::XInput(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  int event = 0, error = 0, major = 0, minor = 0;
  if (!display_)
    throw std::runtime_error("cannot open the display " + display);
  // A throwing constructor does not run the destructor, so the connection is closed here.
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    XCloseDisplay(display_);
    throw std::runtime_error("the display has no XTest extension");
  }
}

XInput::~XInput() {
  if (display_)
    XCloseDisplay(display_);
}

void XInput::flush() {
  // XSync waits until the server has processed every request sent so far, without discarding
  // queued events.
  XSync(display_, False);
}

void XInput::move(int x, int y) {
  // Screen -1 means the current screen; CurrentTime, which is zero, as the delay sends the event
  // at once.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  flush();
}

void XInput::button(int number, bool down) {
  XTestFakeButtonEvent(display_, static_cast<unsigned>(number), down ? True : False, CurrentTime);
  flush();
}

void XInput::click(int x, int y, int number) {
  move(x, y);
  button(number, true);
  button(number, false);
}

namespace {

KeyCode key_code(::_XDisplay* display, const std::string& keysym) {
  const KeySym sym = XStringToKeysym(keysym.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  if (code == 0)
    throw std::runtime_error("no key for " + keysym);
  return code;
}

} // namespace

// The modifier is pressed first and released last, with a single flush at the end.
void XInput::key(const std::string& keysym, const std::string& modifier) {
  const KeyCode code = key_code(display_, keysym);
  const KeyCode held = modifier.empty() ? 0 : key_code(display_, modifier);
  if (held)
    XTestFakeKeyEvent(display_, held, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (held)
    XTestFakeKeyEvent(display_, held, False, CurrentTime);
  flush();
}

// Only lower-case letters and digits are allowed because their keysym names are the characters
// themselves: "a1" presses "a", then "1".
void XInput::type(const std::string& text) {
  for (const char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      throw std::runtime_error(std::string("no plain key types ") + c);
    key(std::string(1, c));
  }
}

void XInput::drag(int from_x, int from_y, int to_x, int to_y) {
  // The drag protocol answers each movement with a message of the window under the pointer; the
  // pace of a hand leaves room for those answers.
  const auto pace = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  move(from_x, from_y);
  pace();
  button(1, true);
  pace();
  constexpr int steps = 40;
  // Integer steps from start to end: from x 100 to 300, step 1 is at 105 and step 40 lands exactly
  // on 300.
  for (int i = 1; i <= steps; ++i) {
    move(from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps);
    pace();
  }
  // A few small moves over the target, as a hand settles before letting go.
  for (int i = 0; i < 5; ++i) {
    move(to_x + (i % 2), to_y);
    pace();
  }
  button(1, false);
}

// If the root-window grab succeeds, no one else held the keyboard, and it is released at once.
// Only AlreadyGrabbed counts as held; any other failure answers false.
bool XInput::keyboard_grabbed() {
  const int r = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync,
                              GrabModeAsync, CurrentTime);
  if (r == GrabSuccess)
    XUngrabKeyboard(display_, CurrentTime);
  flush();
  return r == AlreadyGrabbed;
}

} // namespace e2e
