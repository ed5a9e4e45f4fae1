// The course list of a large catalogue in the real window: from the route change to the frame
// that shows every card, with the catalogue fetched through the core from the stand-in service
// (the "bulk" account's catalogue), as each visit of the list does.
#include "e2e/demo.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// In the page: leave for an empty route, then go to the course list and wait for the frame
// after the last card appeared. Answers the milliseconds from the route change to that frame.
constexpr char visit_script[] = R"JS(
  const [count, done] = arguments;
  const router = document.getElementById('app').__vue_app__.config.globalProperties.$router;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  (async () => {
    await router.push('/bench-idle');
    await frame();
    await frame();
    const start = performance.now();
    router.push('/courses');
    while (document.querySelectorAll('.course-card').length !== count) await frame();
    const inDocument = performance.now() - start;
    // The frame after the cards are in the document is the one that shows them.
    await frame();
    done([performance.now() - start, inDocument]);
  })().catch((err) => done('failed: ' + err));
)JS";

// One service and one program for every benchmark of this executable: the main API port is fixed.
struct Setup {
  e2e::DemoService service;
  e2e::TempDir home;
  e2e::DemoRun run{home};
  Setup() {
    const auto result = run.login("bulk", "bulk123");
    if (result.value("status", "") != "success")
      throw std::runtime_error("bulk login: " + result.dump());
    run.open("/bench-idle");
  }
  static Setup& get() {
    static Setup setup;
    return setup;
  }
};

void course_list_paint(benchmark::State& state) {
  const auto cards = static_cast<int>(state.range(0));
  double total_ms = 0, document_ms = 0;
  for (auto _ : state) {
    const auto answer =
        Setup::get().run.page().execute_async(visit_script, e2e::json::array({cards}));
    if (!answer.is_array()) {
      state.SkipWithError(answer.dump().c_str());
      return;
    }
    const double ms = answer[0].get<double>();
    state.SetIterationTime(ms / 1e3);
    total_ms += ms;
    document_ms += answer[1].get<double>();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["route_to_painted_list_ms"] = total_ms / n;
  state.counters["route_to_cards_in_document_ms"] = document_ms / n;
}

// The catalogue's share of it: one get_playlist call through the command channel.
void catalogue_fetch(benchmark::State& state) {
  for (auto _ : state) {
    const auto answer = Setup::get().run.page().execute_async(
        "const done = arguments[0]; const t = performance.now();"
        "fetch('ipc://localhost/get_playlist', {method: 'POST', headers: {'Content-Type': "
        "'application/json'}, body: '{}'})"
        ".then(r => r.text()).then(() => done(performance.now() - t), e => done(String(e)));");
    state.SetIterationTime(answer.get<double>() / 1e3);
  }
}
BENCHMARK(catalogue_fetch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK(course_list_paint)
    ->Arg(500)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
