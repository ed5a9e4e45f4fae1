// The document viewer's Markdown in the real window's engine against marked in node: the page's
// test corpus of every block and inline kind, and a document long enough to be shown in parts,
// give the same HTML as the page's libraries give in node, beside the ids the viewer gives its
// headings. A list nested far deeper than any document shows the viewer's error text without
// holding the page.
#include "e2e/demo.h"
#include "e2e/line_boxes.h"
#include "e2e/screen.h"
#include "e2e/stalls.h"
#include "e2e/support/markdown_reference.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace e2e {
namespace {

// What the viewer shows once the whole document is in, and node's HTML as the same engine reads
// it (so that both are written out by one serialiser).
struct Shown {
  std::string window, node;
};

Shown show(DemoService& service, DemoRun& run, const TempDir& work, const std::string& name,
           const std::string& text) {
  EXPECT_EQ(service.post("/__test/document", {{"name", name}, {"text", text}}), 200);
  // The viewer reads its document when it is opened: it is opened afresh for each one.
  run.go_to("/courses", "return location.pathname === '/courses';");
  const std::string url =
      "https://" + service.service().host("media.tovik-oss.localhost") + "/course-media/" + name;
  run.go_to("/markdown-viewer?url=" + url, "const c = document.querySelector('.markdown-content');"
                                           "return location.search.includes(" +
                                               json(name).dump() +
                                               ") && c !== null &&"
                                               " c.dataset.rendered === 'whole';");
  const NodeReference node = node_reference(work.path(), name, text, 1);
  // Headings carry ids of the viewer's own, made from their text for links to them; each is
  // checked for its prefix and then left out, as marked writes none.
  const json answer = run.page().execute(
      "const reread = document.createElement('div'); reread.innerHTML = arguments[0];"
      "const shown = document.querySelector('.markdown-content').cloneNode(true);"
      "const headings = shown.querySelectorAll('h1, h2, h3, h4, h5, h6');"
      "const unnamed = [...headings].filter((h) => /[\\p{L}\\p{N}]/u.test(h.textContent) &&"
      "  !h.id.startsWith('user-content-')).map((h) => h.outerHTML);"
      "for (const h of headings) h.removeAttribute('id');"
      "return [shown.innerHTML, reread.innerHTML, unnamed];",
      json::array({node.html}));
  EXPECT_EQ(answer[2], json::array()) << name << ": headings without an id";
  return {answer[0].get<std::string>(), answer[1].get<std::string>()};
}

TEST(MarkdownInTheWindow, TheViewerShowsWhatMarkedGivesInNode) {
  DemoService service;
  TempDir home, work;
  DemoRun run(home);
  ASSERT_EQ(run.login()["status"], "success");
  run.open("/courses");
  std::vector<std::pair<std::string, std::string>> documents;
  for (const auto& entry :
       std::filesystem::directory_iterator(TOVIK_SOURCE_DIR "/web/tests/markdown/corpus"))
    if (entry.path().extension() == ".md")
      documents.emplace_back(entry.path().filename().string(), read_file(entry.path()));
  std::sort(documents.begin(), documents.end());
  ASSERT_FALSE(documents.empty());
  // Long enough to be rendered in several parts, with every inline kind in its paragraphs.
  std::string long_text;
  for (int i = 1; i <= 3000; ++i)
    long_text += "第 " + std::to_string(i) +
                 " 段：*强调* **粗体** `code` [链接](https://example.com/" + std::to_string(i) +
                 ") ~~del~~.\n\n";
  documents.emplace_back("long.md", long_text);
  for (const auto& [name, text] : documents) {
    const Shown shown = show(service, run, work, name, text);
    EXPECT_EQ(shown.window, shown.node) << name;
  }
}

// A document of long headings, at a large window and at a small one with the side menu widened
// by the pointer: every line of every heading stands clear of the next.
TEST(MarkdownInTheWindow, TheLinesOfALongHeadingStandApart) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  ASSERT_EQ(run.login()["status"], "success");
  ASSERT_EQ(service.post("/__test/document",
                         {{"name", "headings.md"}, {"text", long_headings_markdown()}}),
            200);
  const std::string url = "https://" + service.service().host("media.tovik-oss.localhost") +
                          "/course-media/headings.md";
  for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{800, 600}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    set_window_size(run.page(), width, height);
    // Loaded afresh at this size, so that the shell chooses its layout for it.
    run.open("/courses");
    run.go_to("/markdown-viewer?url=" + url,
              "return document.querySelector('.markdown-content')?.dataset.rendered === 'whole';");
    widen_side_menu(run.page());
    expect_lines_apart(run.page(), ".markdown-content");
    screenshot(run.page(), "markdown-headings-" + size);
  }
}

// Opens a served document in the viewer from the course list; answers once `shown` holds.
void open_document(DemoService& service, DemoRun& run, const std::string& name,
                   const std::string& text, const std::string& shown) {
  ASSERT_EQ(service.post("/__test/document", {{"name", name}, {"text", text}}), 200);
  run.go_to("/courses", "return location.pathname === '/courses';");
  watch_stalls(run.page());
  const std::string url =
      "https://" + service.service().host("media.tovik-oss.localhost") + "/course-media/" + name;
  run.go_to("/markdown-viewer?url=" + url,
            "return location.search.includes(" + json(name).dump() + ") && (" + shown + ");");
}

TEST(MarkdownInTheWindow, AListNestedFarTooDeeplyShowsTheErrorTextAndOneAtTheLimitItsItems) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  ASSERT_EQ(run.login()["status"], "success");
  run.open("/courses");
  const std::string error = "document.querySelector('.markdown-viewer .markdown-error')";
  for (const int depth : {300, 600, 1000}) {
    const std::string name = "nested-" + std::to_string(depth) + ".md";
    open_document(service, run, name, nested_list(depth), error + " !== null");
    longest_stall(run.page(), "viewer_list_" + std::to_string(depth));
    EXPECT_EQ(run.page().execute("return " + error + ".textContent.trim();"),
              "Markdown nested too deeply")
        << depth;
    EXPECT_EQ(run.page().execute("return document.querySelector('.markdown-content');"), nullptr);
  }
  screenshot(run.page(), "markdown-nested-refused");

  // As deep as the renderer allows: every item is shown.
  open_document(service, run, "nested-32.md", nested_list(32),
                "document.querySelector('.markdown-content')?.dataset.rendered === 'whole'");
  longest_stall(run.page(), "viewer_list_32");
  EXPECT_EQ(run.page().execute("return document.querySelectorAll('.markdown-content li').length;"),
            32);
  screenshot(run.page(), "markdown-nested-32");
}

} // namespace
} // namespace e2e
