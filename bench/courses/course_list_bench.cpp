// The course list of a large catalogue in the real window: from the route change to the frame
// that shows the list, with the catalogue fetched through the core from the stand-in service
// (the "bulk" account's catalogue), as each visit of the list does. Beside it, in the same
// rounds, the floor: the list's own finished markup inserted as plain HTML into the same place
// of the same window, and the frame that shows it.
#include "../window_rounds.h"
#include "e2e/demo.h"
#include "e2e/screen.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using e2e::json;

// Helpers of both scripts beside the shared ones: the list's state.
constexpr char page_helpers[] = R"JS(
  const cards = () => document.querySelectorAll('.course-list .course-card');
  // The list fills its screen: every card is in place, or a card lies below the visible part.
  const screenFull = (count) => {
    const all = cards();
    if (all.length === count) return true;
    if (all.length === 0) return false;
    const list = document.querySelector('.course-list');
    return all[all.length - 1].getBoundingClientRect().top >= list.getBoundingClientRect().bottom;
  };
  // Waits for the first frame in whose update the condition holds; a list that never gets there
  // fails the round with what it shows, within the driver's script time-out.
  const until = async (condition, what) => {
    const give_up = performance.now() + 20000;
    for (;;) {
      await frame();
      if (condition()) return;
      if (performance.now() > give_up)
        throw new Error(what + ': ' + cards().length + ' cards at ' + location.pathname);
    }
  };
)JS";

// Leaves for an empty route, then goes to the course list. Answers the milliseconds from the
// route change to the frame that shows the filled screen, to the filled screen in the document,
// and to the frame that shows every card; keeps the finished list's markup for the floor.
constexpr char visit_script[] = R"JS(
  const [count, done] = arguments;
  (async () => {
    await idle();
    const start = performance.now();
    router.push('/courses');
    await until(() => screenFull(count), 'no full screen');
    const inDocument = performance.now() - start;
    await drawn();
    const painted = performance.now() - start;
    await until(() => cards().length === count, 'not every card');
    await drawn();
    const all = performance.now() - start;
    const list = document.querySelector('.course-list');
    window.__benchFloor = { markup: list.outerHTML, host: list.parentElement };
    done([painted, inDocument, all]);
  })().catch((err) => done('failed: ' + err));
)JS";

// The floor: on the empty route, the same markup inserted as plain HTML where the list stands,
// and the frame that shows it. Answers the milliseconds.
constexpr char floor_script[] = R"JS(
  const [count, done] = arguments;
  (async () => {
    const { markup, host } = window.__benchFloor;
    await idle();
    const start = performance.now();
    host.insertAdjacentHTML('beforeend', markup);
    const inserted = host.lastElementChild;
    if (cards().length !== count) throw new Error('the floor has ' + cards().length + ' cards');
    await frame();
    await drawn();
    const painted = performance.now() - start;
    inserted.remove();
    done(painted);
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
    const json size = {{"width", 1200}, {"height", 800}};
    run.page().invoke("plugin:window|set_size", {{"value", size}});
    run.page().wait_for("return innerWidth === 1200 && innerHeight === 800;");
  }
  static Setup& get() {
    static Setup setup;
    return setup;
  }
  json script(const char* body, int cards) {
    return run.page().execute_async(std::string(bench::page_basics) + page_helpers + body,
                                    json::array({cards}));
  }
};

using bench::load_average;
using bench::median;

// Each iteration is one round: a visit of the list, then the floor. The figures are the rounds'
// medians; vs_floor is the visit's median divided by the floor's.
void course_list_paint(benchmark::State& state) {
  const auto cards = static_cast<int>(state.range(0));
  auto& setup = Setup::get();
  const double load_before = load_average();
  // The first visit of a session fetches the catalogue into an empty store; the rounds measure
  // the visits after it, which show the stored catalogue while the fetch is under way.
  const json first = setup.script(visit_script, cards);
  if (!first.is_array()) {
    state.SkipWithError(first.dump().c_str());
    return;
  }
  std::vector<double> painted, in_document, all, floor;
  for (auto _ : state) {
    const json visit = setup.script(visit_script, cards);
    const json plain = setup.script(floor_script, cards);
    if (!visit.is_array() || !plain.is_number()) {
      state.SkipWithError((visit.dump() + " " + plain.dump()).c_str());
      return;
    }
    painted.push_back(visit[0].get<double>());
    in_document.push_back(visit[1].get<double>());
    all.push_back(visit[2].get<double>());
    floor.push_back(plain.get<double>());
    state.SetIterationTime(painted.back() / 1e3);
  }
  state.counters["route_to_painted_list_ms"] = median(painted);
  state.counters["route_to_cards_in_document_ms"] = median(in_document);
  state.counters["route_to_every_card_painted_ms"] = median(all);
  state.counters["first_visit_painted_ms"] = first[0].get<double>();
  state.counters["floor_plain_markup_ms"] = median(floor);
  state.counters["vs_floor"] = median(painted) / median(floor);
  state.counters["every_card_vs_floor"] = median(all) / median(floor);
  state.counters["load1"] = (load_before + load_average()) / 2;
  // What the list looked like, at its top and half way down, for a reader to compare.
  setup.script(visit_script, cards);
  setup.run.page().save_screenshot("courses-bulk-top");
  setup.run.page().execute("const l = document.querySelector('.course-list');"
                           "l.scrollTop = l.scrollHeight / 2;");
  setup.run.page().execute_async(
      "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  setup.run.page().save_screenshot("courses-bulk-middle");
  // The whole list at the widths of six, three and one card a row, then the rounds' size again.
  for (const int width : {1920, 1000, 700}) {
    e2e::set_window_size(setup.run.page(), width, 900);
    setup.script(visit_script, cards);
    setup.run.page().save_screenshot("courses-bulk-" + std::to_string(width));
  }
  e2e::set_window_size(setup.run.page(), 1200, 800);
}

// The catalogue's share of it: one get_playlist call through the command channel.
void catalogue_fetch(benchmark::State& state) {
  for (auto _ : state) {
    const auto answer = Setup::get().run.page().execute_async(
        "const done = arguments[0]; const t = performance.now();"
        "window.__TOVIK_CHANNEL__.call('get_playlist', '{}', [['Content-Type', "
        "'application/json']], () => done(performance.now() - t));");
    state.SetIterationTime(answer.get<double>() / 1e3);
  }
}
BENCHMARK(catalogue_fetch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK(course_list_paint)
    ->Arg(500)
    ->UseManualTime()
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
