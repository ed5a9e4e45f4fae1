// Start-up of the page: from the program's exec to the first paint of the login route (the
// page's own first contentful paint, read in the page), and the resident memory of the program
// with its web-engine processes right after it. The same figures for a bare WebKitGTK window
// showing the same built page tell what the shell and the core add.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/process_memory.h"
#include "e2e/support/webdriver.h"

namespace {

namespace fs = std::filesystem;

constexpr char first_paint_script[] = R"JS(
  const paint = performance.getEntriesByName('first-contentful-paint')[0];
  if (!paint || location.pathname !== '/' || !document.querySelector('.titlebar')) return null;
  return performance.timeOrigin + paint.startTime;
)JS";

e2e::Display& display() {
  static e2e::Display d;
  return d;
}

void startup(benchmark::State& state, const char* program) {
  double paint_ms = 0, total_mib = 0, ui_mib = 0, nav_ms = 0;
  for (auto _ : state) {
    e2e::TempDir home;
    const fs::path stamp = home.path() / "exec-stamp";
    auto session = std::make_unique<e2e::Session>(e2e::SessionOptions{
        display().name(), TOVIK_EXEC_STAMP,
        {{"HOME", home.path().string()},
         {"XDG_DATA_HOME", (home.path() / "data").string()},
         {"TOVIK_BENCH_PROGRAM", program},
         {"TOVIK_BENCH_STAMP", stamp.string()}}});
    const double painted_at_ms = session->wait_for(first_paint_script).get<double>();
    long pid = 0;
    long long sec = 0;
    long nsec = 0;
    std::ifstream(stamp) >> pid >> sec >> nsec;
    if (pid == 0) {
      state.SkipWithError("the program left no exec stamp");
      return;
    }
    const long total = e2e::tree_rss_kib(pid);
    const long ui = e2e::rss_kib(pid);
    const double exec_ms = static_cast<double>(sec) * 1e3 + static_cast<double>(nsec) / 1e6;
    const double ms = painted_at_ms - exec_ms;
    state.SetIterationTime(ms / 1e3);
    paint_ms += ms;
    // Most of the time before the page's first paint is the web engine starting its processes.
    nav_ms += session->execute("return performance.timeOrigin;").get<double>() - exec_ms;
    total_mib += static_cast<double>(total) / 1024.0;
    ui_mib += static_cast<double>(ui) / 1024.0;
    session->close();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["exec_to_first_paint_ms"] = paint_ms / n;
  state.counters["exec_to_navigation_ms"] = nav_ms / n;
  state.counters["rss_all_processes_MiB"] = total_mib / n;
  state.counters["rss_ui_process_MiB"] = ui_mib / n;
}

BENCHMARK_CAPTURE(startup, program, TOVIK_PROGRAM)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(startup, bare_webkitgtk_window, TOVIK_BARE_WEBVIEW)
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
