// Working a screen of the page as a user does: real clicks on elements, typing into fields,
// waiting for the UI kit's messages, and the window's size.
#pragma once

#include "e2e/support/webdriver.h"

#include <string>
#include <utility>

namespace e2e {

// The page's point at the centre of the first visible element matching `selector`, once it has
// stopped moving (dialogs slide in) and nothing covers it (a closing dialog's overlay).
inline std::pair<int, int> settled_centre(Session& page, const std::string& selector) {
  const json at =
      page.wait_for("const e = [...document.querySelectorAll(" + json(selector).dump() +
                    ")].find(e => e.getClientRects().length);"
                    "if (!e) return null; e.scrollIntoView({block: 'nearest'});"
                    "const r = e.getBoundingClientRect();"
                    "const at = [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];"
                    "if (!e.contains(document.elementFromPoint(at[0], at[1]))) return null;"
                    "const last = window.__e2eLastClickPoint; window.__e2eLastClickPoint = at;"
                    "return last && last[0] === at[0] && last[1] === at[1] ? at : null;");
  page.execute("window.__e2eLastClickPoint = null;");
  return {at[0].get<int>(), at[1].get<int>()};
}

// A real click at the centre of the first visible element matching `selector` (see
// `settled_centre`).
inline void click(Session& page, const std::string& selector) {
  const auto [x, y] = settled_centre(page, selector);
  page.click_at(x, y);
}

// A click on the first element matching `selector` with keys held (`{"ctrlKey": true}`), made
// by the page, since the window system's clicks here carry no keys; answers whether a handler
// cancelled it.
inline bool click_holding(Session& page, const std::string& selector, const json& keys) {
  return page
      .execute("const ev = new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, "
               "...arguments[1]});"
               "document.querySelector(arguments[0]).dispatchEvent(ev); return ev.defaultPrevented;",
               json::array({selector, keys}))
      .get<bool>();
}

// Types a text into the input inside the element matching `selector`, as the field's own
// input events would report it.
inline void type_into(Session& page, const std::string& selector, const std::string& text) {
  page.execute("const i = document.querySelector(arguments[0] + ' input'); i.focus(); i.value = "
               "arguments[1];"
               "i.dispatchEvent(new Event('input', {bubbles: true}));",
               json::array({selector, text}));
}

// Waits until a message of the UI kit with exactly this text is shown.
inline void wait_message(Session& page, const std::string& text) {
  page.wait_for("return [...document.querySelectorAll('.el-message__content')]"
                ".some(e => e.textContent.trim() === " +
                json(text).dump() + ");");
}

// Resizes the window and waits until the page has the new size.
inline void set_window_size(Session& page, int width, int height) {
  page.invoke("plugin:window|set_size", {{"value", {{"width", width}, {"height", height}}}});
  page.wait_for("return window.innerWidth === " + std::to_string(width) +
                " && window.innerHeight === " + std::to_string(height) + ";");
}

// Saves a screenshot once the page's transitions have ended (tags and dialogs fade and zoom in).
// Two frames first: a transition that was just asked for has then started.
inline void screenshot(Session& page, const std::string& name) {
  page.execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  page.wait_for("return document.getAnimations().every(a => a.playState !== 'running');");
  page.save_screenshot(name);
}

} // namespace e2e
