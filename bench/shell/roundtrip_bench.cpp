// Median round trip of one small command through the real window: the page calls it in a loop
// over fetch to the ipc scheme, timed with performance.now() in the page. Each benchmark
// iteration reports the median round trip of 1,000 calls.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "e2e/support/webdriver.h"

namespace {

// performance.now() is coarsened to a millisecond in the web engine, so single calls cannot be
// timed; the page times batches of calls and answers the median of the batches' mean round trip.
constexpr char batch_script[] = R"JS(
  const [name, batches, size, done] = arguments;
  (async () => {
    const call = name.startsWith("/")
      ? () => fetch(name).then((r) => r.arrayBuffer())
      : () => fetch("ipc://localhost/" + encodeURIComponent(name), {
          method: "POST", headers: { "Content-Type": "application/json" }, body: "{}",
        }).then((r) => r.arrayBuffer());
    for (let i = 0; i < 20; ++i) await call();  // the first call of a name also asks CORS
    const means = [];
    for (let b = 0; b < batches; ++b) {
      const start = performance.now();
      for (let i = 0; i < size; ++i) await call();
      means.push((performance.now() - start) / size);
    }
    means.sort((a, b) => a - b);
    done([means[Math.floor(means.length / 2)], means[0], means[means.length - 1]]);
  })().catch((e) => done(String(e)));
)JS";

struct Window {
  e2e::Display display;
  e2e::TempDir home;
  std::unique_ptr<e2e::Session> session;
  explicit Window(const char* program) {
    session = std::make_unique<e2e::Session>(e2e::SessionOptions{
        display.name(), program,
        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()}}});
    session->wait_for(
        "return location.origin === 'app://localhost' && document.readyState === 'complete';");
  }
};

void roundtrip(benchmark::State& state, const char* program, const char* command) {
  Window window(program);
  double sum = 0, fastest = 1e9;
  for (auto _ : state) {
    const auto median = window.session->execute_async(batch_script, {command, 40, 25});
    if (!median.is_array()) {
      state.SkipWithError(median.dump().c_str());
      return;
    }
    const double ms = median[0].get<double>();
    fastest = std::min(fastest, median[1].get<double>());
    sum += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["median_ms"] = sum / static_cast<double>(state.iterations());
  state.counters["fastest_batch_ms"] = fastest;
}

// The application's cheapest command, through the command thread of the core.
BENCHMARK_CAPTURE(roundtrip, program_start_download_raw_video, TOVIK_PROGRAM, "start_download_raw_video")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
// A page-side module call, answered on the main thread after the capability check.
BENCHMARK_CAPTURE(roundtrip, program_os_arch, TOVIK_PROGRAM, "plugin:os|arch")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// For comparison, the web engine's own cost of a load from a custom scheme: an asset path of the
// page's origin that answers 404, without the channel's CORS and command work.
BENCHMARK_CAPTURE(roundtrip, program_asset_not_found, TOVIK_PROGRAM, "/missing-00000000.js")
    ->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
