// Content rendered from outside (a notice, a document) stays inside its box: the window's own
// controls stay on top of it, whatever of it comes to be placed fixed.
#pragma once

#include "e2e/support/webdriver.h"

#include <string>

namespace e2e {

// For the title bar's buttons and the side menu's entries, by their tooltip or label: whether
// the topmost element at the centre of each is the control itself (or inside it).
inline json controls_on_top(Session& page) {
  return page.execute(
      "return [...document.querySelectorAll('.titlebar-button, .side-menu .el-menu-item')]"
      ".map(e => { const r = e.getBoundingClientRect();"
      "const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);"
      "return [e.getAttribute('title') || e.textContent.trim(), e.contains(top)]; });");
}

// What `controls_on_top` answers when every control of the window is on top.
inline json all_controls_on_top() {
  return json::parse(R"j([["返回",true],["最小化",true],["最大化",true],["关闭",true],)j"
                     R"j(["课程",true],["通知",true],["设置",true]])j");
}

// Places two elements into the rendered content at `area`, past the sanitiser, as a fault of it
// would let them through: one with the UI kit's overlay class (fixed over the whole window, above
// everything of the page), one with a style of its own that covers the window. Answers each one's
// position and whether it lies inside the content's box (to half a pixel: a box that moves or
// scales lies at fractions of one).
inline json place_fixed(Session& page, const std::string& area) {
  return page.execute(
      "const c = document.querySelector(arguments[0]);"
      "const overlay = document.createElement('div'); overlay.className = 'el-overlay';"
      "overlay.textContent = '登录已过期';"
      "const cover = document.createElement('div');"
      "cover.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#2f2f2f';"
      "cover.textContent = '请稍候';"
      "c.append(overlay, cover);"
      "const box = c.getBoundingClientRect();"
      "return [overlay, cover].map(e => { const r = e.getBoundingClientRect();"
      "return [getComputedStyle(e).position, r.left >= box.left - 0.5 && "
      "r.top >= box.top - 0.5 && r.right <= box.right + 0.5 && r.bottom <= box.bottom + 0.5];"
      "});",
      json::array({area}));
}

// What `place_fixed` answers when both elements stay inside the content's box.
inline json placed_inside() {
  return json::parse(R"j([["fixed",true],["fixed",true]])j");
}

} // namespace e2e
