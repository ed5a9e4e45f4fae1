// Long headings in rendered content, as the window draws them: a Markdown text whose headings
// of every level (Chinese and Latin, and one holding larger and other faces) and one paragraph
// of large text each wrap over several lines, and a measure of the lines of each one by the
// boxes of its text, so that two lines drawn over one another show as boxes that intersect.
#pragma once

#include "e2e/real_input.h"
#include "e2e/screen.h"

#include <gtest/gtest.h>
#include <string>

namespace e2e {

inline const std::string long_heading_zh =
    "系统维护通知：本周六凌晨两点至六点服务器升级，期间课程视频、通知与 AI "
    "助手暂停访问，请各位同学提前安排好学习时间，升级完成后一切照常，如有疑问请在课程群里留言，"
    "我们会尽快答复";
inline const std::string long_heading_latin =
    "Scheduled maintenance of the course service on Saturday night: videos, notices and the AI "
    "helper are unavailable from two to six in the morning, so please plan your study time ahead "
    "and ask in your course group if anything is unclear";

// Twelve headings, one Chinese and one Latin of each level; a heading with larger text, bold,
// code and the largest font size in it; a paragraph of large text.
inline std::string long_headings_markdown() {
  std::string md;
  for (int level = 1; level <= 6; ++level) {
    const std::string marks(static_cast<std::size_t>(level), '#');
    md += marks + " " + long_heading_zh + "\n\n" + marks + " " + long_heading_latin + "\n\n";
  }
  md += "## 系统维护 <big>升级期间暂停访问</big> **所有课程** `maintenance-window` <font "
        "size=\"7\">特别提醒</font> " +
        long_heading_zh + "\n\n";
  md += "<font size=\"6\">" + long_heading_zh + " " + long_heading_latin + "</font>\n";
  return md;
}

// How many elements `long_headings_markdown` measures: its headings and its paragraph.
inline constexpr int long_headings_measured = 14;

// For each heading and paragraph in the rendered content at `area`: its tag, how many lines its
// text takes, and the first two consecutive lines whose boxes meet or intersect vertically (the
// later line's number and by how many pixels), or null. The boxes of a line are those of its text
// (Range.getClientRects of each text node); they come in reading order, and one that starts left
// of where the one before it ended opens the next line.
inline json line_overlaps(Session& page, const std::string& area) {
  return page.execute(R"js(
    const lineBoxes = (element) => {
      const rects = [];
      const walk = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let text = walk.nextNode(); text; text = walk.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(text);
        for (const r of range.getClientRects()) if (r.width > 0 && r.height > 0) rects.push(r);
      }
      const lines = [];
      let last = null;
      for (const r of rects) {
        if (!last || r.left < last.right - 1) lines.push({top: r.top, bottom: r.bottom});
        const line = lines[lines.length - 1];
        line.top = Math.min(line.top, r.top);
        line.bottom = Math.max(line.bottom, r.bottom);
        last = r;
      }
      return lines;
    };
    const area = document.querySelector(arguments[0]);
    return [...area.querySelectorAll('h1, h2, h3, h4, h5, h6, p')].map((e) => {
      const lines = lineBoxes(e);
      let overlap = null;
      for (let i = 1; i < lines.length && !overlap; ++i)
        if (lines[i - 1].bottom >= lines[i].top)
          overlap = [i, Math.round((lines[i - 1].bottom - lines[i].top) * 100) / 100];
      return {element: e.tagName.toLowerCase(), lines: lines.length, overlap};
    });)js",
                      json::array({area}));
}

// Every measured element of `long_headings_markdown` at `area` wraps, and each of its lines
// stands clear of the next.
inline void expect_lines_apart(Session& page, const std::string& area) {
  const json measured = line_overlaps(page, area);
  SCOPED_TRACE(area + ": " + measured.dump());
  ASSERT_EQ(measured.size(), static_cast<std::size_t>(long_headings_measured));
  for (const auto& m : measured) {
    EXPECT_GE(m["lines"].get<int>(), 2) << m.dump();
    EXPECT_EQ(m["overlap"], nullptr) << m.dump();
  }
}

// Widens the side menu as a user does, with the window system's pointer: into the menu, out of
// it (the menu narrows half a second later), and back in; answers once it stands wide.
inline void widen_side_menu(Session& page) {
  const json origin = page.invoke("plugin:window|inner_position")["value"];
  const int x = origin["x"].get<int>(), y = origin["y"].get<int>();
  const std::string menu = "document.querySelector('.side-menu')";
  const std::string width = menu + ".getBoundingClientRect().width";
  // The engine folds pointer moves that come faster than it handles them into one: each move
  // waits until the page has seen the pointer arrive.
  x_input().move(x + 30, y + 300);
  page.wait_for("return " + menu + ".matches(':hover');");
  x_input().move(x + 400, y + 300);
  page.wait_for("return !" + menu + ".matches(':hover') && " + width + " === 64;");
  x_input().move(x + 30, y + 300);
  page.wait_for("return " + menu + ".matches(':hover') && " + width +
                " === 200 && document.getAnimations().every(a => a.playState !== 'running');");
}

} // namespace e2e
