// Long Markdown documents in the real program's document viewer, fetched from the stand-in
// service: from the route change to the frame that shows the whole document, and the longest
// time the page's thread answered nothing meanwhile. Beside it, in the same run, the floor: node
// parses the same text with the same libraries configured as the page configures them
// (tests/e2e/support/markdown_reference.mjs), and the window inserts node's HTML into the same
// place and draws it. The window's rendering is checked against node's HTML on the way, for the
// benchmark's document and for the page's test corpus of Markdown (web/tests/markdown/corpus).
#include "../window_rounds.h"
#include "e2e/demo.h"
#include "e2e/screen.h"
#include "e2e/support/markdown_reference.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using e2e::json;

// Helpers of every script beside the shared ones: what the viewer shows.
constexpr char page_helpers[] = R"JS(
  const content = () => document.querySelector('.markdown-viewer .markdown-content');
  // The viewer has ended: it shows the whole document or its error text.
  const ended = () => {
    const viewer = document.querySelector('.markdown-viewer');
    if (!viewer || viewer.querySelector('.markdown-loading')) return false;
    return viewer.querySelector('.markdown-error') !== null || content()?.dataset.rendered === 'whole';
  };
  const until = async (condition, what) => {
    const give_up = performance.now() + 600000;
    for (;;) {
      await frame();
      if (condition()) return;
      if (performance.now() > give_up) throw new Error(what + ' at ' + location.pathname);
    }
  };
)JS";

// Leaves for an empty route, then opens the document in the viewer. Answers the milliseconds
// from the route change to the frame that shows it, the longest gap between two turns of a timer
// chain that runs meanwhile (how long the page's thread answered nothing), the viewer's error
// text if it shows one, and, when asked, the rendered HTML.
constexpr char visit_script[] = R"JS(
  const [url, wantHtml, done] = arguments;
  (async () => {
    await idle();
    let last = performance.now(), longest = 0, ticking = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    const start = performance.now();
    router.push('/markdown-viewer?url=' + encodeURIComponent(url));
    await until(ended, 'the viewer never ended');
    await drawn();
    const painted = performance.now() - start;
    await new Promise((resolve) => setTimeout(resolve, 0));
    ticking = false;
    const error = document.querySelector('.markdown-viewer .markdown-error')?.textContent ?? '';
    done([painted, longest, error, wantHtml ? content()?.innerHTML ?? '' : '']);
  })().catch((err) => done('failed: ' + err));
)JS";

// The floor: the viewer's content area emptied and drawn, then node's HTML inserted into it and
// the frame that shows it. Answers the milliseconds and, when asked, the area's HTML as this
// engine reads node's.
constexpr char floor_script[] = R"JS(
  const [html, wantHtml, done] = arguments;
  (async () => {
    const box = content();
    if (!box) throw new Error('no content area at ' + location.pathname);
    box.innerHTML = '';
    await frame();
    await drawn();
    const start = performance.now();
    box.innerHTML = html;
    await frame();
    await drawn();
    done([performance.now() - start, wantHtml ? box.innerHTML : '']);
  })().catch((err) => done('failed: ' + err));
)JS";

// One service and one program for every benchmark of this executable: the main API port is fixed.
struct Setup {
  e2e::DemoService service;
  e2e::TempDir home;
  e2e::TempDir work;
  e2e::DemoRun run{home};
  std::string media = "https://" + service.service().host("media.tovik-oss.localhost");
  Setup() {
    const auto result = run.login();
    if (result.value("status", "") != "success")
      throw std::runtime_error("login: " + result.dump());
    run.open("/bench-idle");
    e2e::set_window_size(run.page(), 1200, 800);
  }
  static Setup& get() {
    static Setup setup;
    return setup;
  }
  // Serves the text as /course-media/NAME and answers its address.
  std::string serve(const std::string& name, const std::string& text) {
    if (service.post("/__test/document", {{"name", name}, {"text", text}}) != 200)
      throw std::runtime_error("the service does not serve " + name);
    return media + "/course-media/" + name;
  }
  json visit(const std::string& url, bool want_html) {
    return script(visit_script, json::array({url, want_html}));
  }
  json floor(const std::string& html, bool want_html) {
    return script(floor_script, json::array({html, want_html}));
  }
  // A script's answer, or the failure of the driver (a page that answers nothing for longer than
  // the driver waits) as a text, which the benchmark reports as its error.
  json script(const char* body, const json& args) {
    try {
      return run.page().execute_async(std::string(bench::page_basics) + page_helpers + body, args);
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  }
};

// Where the window's HTML first leaves node's, with some text of each from there.
std::string difference(const std::string& window, const std::string& node) {
  const auto at = static_cast<std::size_t>(
      std::mismatch(window.begin(), window.end(), node.begin(), node.end()).first - window.begin());
  const std::size_t from = at < 40 ? 0 : at - 40;
  return "at " + std::to_string(at) + ": window \"" + window.substr(from, 120) + "\", node \"" +
         node.substr(from, 120) + "\"";
}

using bench::load_average;
using bench::median;

// Short paragraphs of mixed Chinese and Latin text, as a long course document has them.
std::string paragraphs(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "第 " + std::to_string(i + 1) + " 段：本节介绍 short paragraph text.\n\n";
  return text;
}

// Each iteration is one round: the viewer shows the document, then the floor. The figures are
// the rounds' medians, the longest block their maximum; vs_floor is the viewer's median divided
// by node's parse and the window's insertion of node's HTML. A round whose HTML is not node's
// fails the benchmark.
void markdown_document(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  auto& setup = Setup::get();
  const double load_before = load_average();
  const std::string name = "paragraphs-" + std::to_string(count) + ".md";
  const std::string text = paragraphs(count);
  const e2e::NodeReference node = e2e::node_reference(setup.work.path(), name, text, 9);
  const std::string url = setup.serve(name, text);
  std::vector<double> shown, floor;
  double longest = 0;
  bool first = true;
  for (auto _ : state) {
    const json visit = setup.visit(url, first);
    if (!visit.is_array() || !visit[2].get<std::string>().empty()) {
      state.SkipWithError(("the viewer: " + visit.dump().substr(0, 300)).c_str());
      return;
    }
    const json plain = setup.floor(node.html, first);
    if (!plain.is_array()) {
      state.SkipWithError(("the floor: " + plain.dump()).c_str());
      return;
    }
    if (first && visit[3] != plain[1]) {
      state.SkipWithError(("the viewer's HTML is not node's, " +
                           difference(visit[3].get<std::string>(), plain[1].get<std::string>()))
                              .c_str());
      return;
    }
    first = false;
    shown.push_back(visit[0].get<double>());
    longest = std::max(longest, visit[1].get<double>());
    floor.push_back(node.parse_ms + plain[0].get<double>());
    state.SetIterationTime(shown.back() / 1e3);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["shown_whole_ms"] = median(shown);
  state.counters["longest_block_ms"] = longest;
  state.counters["node_parse_ms"] = node.parse_ms;
  state.counters["floor_ms"] = median(floor);
  state.counters["vs_floor"] = median(shown) / median(floor);
  state.counters["load1"] = (load_before + load_average()) / 2;
  setup.visit(url, false);
  setup.run.page().save_screenshot("markdown-" + std::to_string(count) + "-paragraphs");
}

// 20 KB of quote markers: deeper than the library's stack reaches, in node too. The viewer may
// refuse the document, but must not hold the page's thread for long.
// Each iteration opens the document at `url` in the viewer: the median time to the frame that
// shows it (or its error text), the longest block of the page's thread, whether it was refused.
// False when a visit failed (the benchmark then reports the error).
bool refusal_rounds(benchmark::State& state, Setup& setup, const std::string& url) {
  std::vector<double> shown;
  double longest = 0;
  std::string error;
  for (auto _ : state) {
    const json visit = setup.visit(url, false);
    if (!visit.is_array()) {
      state.SkipWithError(visit.dump().c_str());
      return false;
    }
    shown.push_back(visit[0].get<double>());
    longest = std::max(longest, visit[1].get<double>());
    error = visit[2].get<std::string>();
    state.SetIterationTime(shown.back() / 1e3);
  }
  state.counters["shown_ms"] = median(shown);
  state.counters["longest_block_ms"] = longest;
  state.counters["refused"] = error.empty() ? 0 : 1;
  return true;
}

void markdown_deep_quotes(benchmark::State& state) {
  auto& setup = Setup::get();
  const std::string url = setup.serve("deep-quotes.md", std::string(20000, '>'));
  if (refusal_rounds(state, setup, url))
    setup.run.page().save_screenshot("markdown-deep-quotes");
}

// A list nested `depth` deep, one item a line, each two spaces further in; or, with `depth` 0,
// the heaviest nesting the renderer takes: items 32 deep, as many as its limit of lines lexed
// again for their nesting allows.
std::string nested_list(int depth) {
  std::string text;
  const auto line = [&](int level, const std::string& item) {
    text += std::string(2 * static_cast<std::size_t>(level), ' ') + "- " + item + "\n";
  };
  if (depth > 0) {
    for (int i = 0; i < depth; ++i)
      line(i, "item");
    return text;
  }
  for (int i = 0; i < 31; ++i)
    line(i, "item");
  for (int i = 0; i < 1040; ++i)
    line(31, "item " + std::to_string(i));
  return text;
}

// A list nested far deeper than any document (300, 600, 1000 levels), or the heaviest the
// renderer takes (0): the viewer refuses the first with its error text, and must not hold the
// page's thread for long over either.
void markdown_nested_list(benchmark::State& state) {
  auto& setup = Setup::get();
  const auto depth = static_cast<int>(state.range(0));
  const std::string text = nested_list(depth);
  const std::string url = setup.serve("nested-" + std::to_string(depth) + ".md", text);
  if (!refusal_rounds(state, setup, url))
    return;
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["load1"] = load_average();
}

// The page's test corpus, file by file: the viewer's HTML against node's. Counts the files that
// differ and fails with their names.
void markdown_corpus_as_node(benchmark::State& state) {
  auto& setup = Setup::get();
  std::vector<std::filesystem::path> files;
  for (const auto& entry :
       std::filesystem::directory_iterator(TOVIK_SOURCE_DIR "/web/tests/markdown/corpus"))
    if (entry.path().extension() == ".md")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string differing;
  for (auto _ : state) {
    differing.clear();
    for (const auto& file : files) {
      const std::string name = "corpus-" + file.filename().string();
      const std::string text = e2e::read_file(file);
      const e2e::NodeReference node = e2e::node_reference(setup.work.path(), name, text, 1);
      const json visit = setup.visit(setup.serve(name, text), true);
      const json plain = setup.floor(node.html, true);
      if (!visit.is_array() || !plain.is_array()) {
        differing += " " + file.filename().string();
        std::fprintf(stderr, "markdown corpus: %s: %s %s\n", file.filename().c_str(),
                     visit.dump().substr(0, 200).c_str(), plain.dump().substr(0, 200).c_str());
      } else if (visit[3] != plain[1]) {
        differing += " " + file.filename().string();
        std::fprintf(stderr, "markdown corpus: %s\n",
                     difference(visit[3].get<std::string>(), plain[1].get<std::string>()).c_str());
      }
    }
  }
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["files_differing"] =
      static_cast<double>(std::count(differing.begin(), differing.end(), ' '));
  if (!differing.empty())
    state.SkipWithError(("differs from node's HTML:" + differing).c_str());
}

BENCHMARK(markdown_corpus_as_node)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(markdown_document)
    ->Arg(3600)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(markdown_document)
    ->Arg(12500)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(markdown_deep_quotes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(markdown_nested_list)
    ->Arg(300)
    ->Arg(600)
    ->Arg(1000)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
