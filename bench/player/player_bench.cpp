// The player's media loading in the real window against the stand-in service:
//
// - a cached 2 MiB segment served to the loader (check_cache, then get_cache, as the loader asks),
//   beside the same segment fetched from the stand-in over loopback TLS by the page's XHR;
// - the time from a click on a video to its first decoded frame, on the first and on a cached
//   visit, each beside a bare page that plays the same clip with the same hls.js (vs_floor is the
//   program's figure divided by the bare page's from the same rounds);
// - the resident memory of the program's processes over ten open/close cycles of the player.
//
// Times are taken in the page (performance.now) and handed to the benchmark as manual times.
#include "e2e/demo.h"
#include "e2e/support/process_memory.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace {

using e2e::json;

constexpr int segment_bytes = 2 * 1024 * 1024;
const std::string segment_url = "https://media.tovik-oss.localhost:47800/hls/bench/seg-2mib.ts";

// The registry every start of this run shares when it is kept.
const std::string& run_registry() {
  static e2e::TempDir dir;
  static const std::string file = (dir.path() / "gstreamer-registry.bin").string();
  return file;
}

// The environment of a start with a fresh home: the registry kept for the run, or the program's
// own choice (an empty GST_REGISTRY) inside that fresh home.
std::map<std::string, std::string> registry_env(bool kept) {
  return {{"GST_REGISTRY", kept ? run_registry() : ""}};
}

// One program run for every benchmark of this executable, logged in.
struct Bench {
  e2e::DemoService service{{"--no-log"}};
  e2e::TempDir home;
  std::unique_ptr<e2e::DemoRun> run;

  Bench() {
    run = std::make_unique<e2e::DemoRun>(home, registry_env(true));
    run->login();
  }
  e2e::Session& page() { return run->page(); }
};

Bench& bench() {
  static Bench b;
  return b;
}

// Fetches the segment over the network in the page and stores it in the media cache.
void cache_segment(Bench& b) {
  const json r = b.page().execute_async(R"JS(
    const [url, done] = arguments;
    const x = new XMLHttpRequest();
    x.open('GET', url);
    x.responseType = 'arraybuffer';
    x.onloadend = () => {
      window.__TOVIK_CHANNEL__.call('cache_resource', x.response,
          [['Content-Type', 'application/octet-stream'], ['uri', url]],
          (status, answer) => done(status === 200 ? 200 : String(answer)));
    };
    x.send();)JS",
                                        json::array({segment_url}));
  if (r != 200)
    throw std::runtime_error("the segment was not cached: " + r.dump());
}

// Runs a page script once an iteration; the script answers {ms} or {error} for the segment.
void time_segment_script(benchmark::State& state, Bench& b, const char* script) {
  for (auto _ : state) {
    const json r = b.page().execute_async(script, json::array({segment_url}));
    if (r.contains("error")) {
      state.SkipWithError(r["error"].get<std::string>().c_str());
      return;
    }
    state.SetIterationTime(r["ms"].get<double>() / 1000.0);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * segment_bytes);
}

void BM_CachedSegmentToLoader(benchmark::State& state) {
  Bench& b = bench();
  cache_segment(b);
  time_segment_script(state, b, R"JS(
      const [uri, done] = arguments;
      const call = (name) => new Promise((resolve, reject) => window.__TOVIK_CHANNEL__.call(name,
          JSON.stringify({uri}), [['Content-Type', 'application/json']],
          (status, answer) => status === 200 ? resolve(answer) : reject(new Error(String(answer)))));
      const t0 = performance.now();
      call('check_cache').then((hit) => {
        if (hit !== 'true') throw new Error('not cached');
        return call('get_cache');
      }).then((bytes) => done({ms: performance.now() - t0, bytes: bytes.byteLength}), (e) => done({error: String(e)}));)JS");
}
BENCHMARK(BM_CachedSegmentToLoader)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StandInSegmentOverTls(benchmark::State& state) {
  Bench& b = bench();
  time_segment_script(state, b, R"JS(
      const [url, done] = arguments;
      const x = new XMLHttpRequest();
      x.open('GET', url + '?bench=' + Math.random());
      x.responseType = 'arraybuffer';
      const t0 = performance.now();
      x.onloadend = () => done(x.status === 200 ? {ms: performance.now() - t0, bytes: x.response.byteLength}
                                                : {error: 'status ' + x.status});
      x.send();)JS");
}
BENCHMARK(BM_StandInSegmentOverTls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// --- Click to first frame, beside a bare page that plays the same clip with the same hls.js.
//
// A first visit is the first video after the program starts (its page idles at the course list
// first, as a user's does before a click); a cached visit opens the same video again in the same
// run, with its segments in the media cache. The media framework's plugin registry is either
// kept for the whole benchmark run, as a returning user's machine keeps one, or fresh for every
// start, as on the first start on a machine.

// The bare page: its document and the hls.js build the page bundles, served by a bare window.
struct BarePage {
  e2e::TempDir dir;
  BarePage() {
    namespace fs = std::filesystem;
    fs::copy_file(fs::path(TOVIK_SOURCE_DIR) / "bench/player/bare_page/index.html",
                  dir.path() / "index.html");
    fs::copy_file(fs::path(TOVIK_SOURCE_DIR) / "web/node_modules/hls.js/dist/hls.mjs",
                  dir.path() / "hls.mjs");
  }
};

BarePage& bare_page() {
  static BarePage p;
  return p;
}

// The clip's playlist address, as get_section_res gives it to the course page.
const std::string& clip_url() {
  static const std::string url =
      json::parse(bench()
                      .page()
                      .invoke("get_section_res", {{"sectionId", "s-go-1"}})["value"]
                      .get<std::string>())["url"];
  return url;
}

// A failed round (a page that never played, a window that did not start) ends the row with its
// reason instead of the whole run.
void guarded(benchmark::State& state, void (*rounds)(benchmark::State&)) {
  try {
    rounds(state);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

// Runs a page script that answers through done(value), and waits for the answer longer than a
// WebDriver script may run: a first video on a machine without a registry can take that long.
json started_and_answered(e2e::Session& page, const std::string& script, const json& args) {
  page.execute(
      "window.__benchAnswer = undefined; const done = (v) => { window.__benchAnswer = v; };"
      "(function () {" +
          script + "\n}).apply(null, [...arguments, done]);",
      args);
  return page.wait_for("return window.__benchAnswer === undefined ? null : window.__benchAnswer;",
                       std::chrono::minutes(3));
}

// What a click on a video waits for: its element on the screen, and its first decoded frame.
struct Visit {
  double element_ms = 0, frame_ms = 0;
};

// Opens the player on the first demo video as a click on its section does; then leaves it again.
Visit open_player(e2e::Session& page) {
  const json query = {{"url", clip_url()}, {"title", "bench"}, {"section_id", "s-go-1"}};
  const json r = started_and_answered(page, R"JS(
    const [query, done] = arguments;
    const router = document.getElementById('app').__vue_app__.config.globalProperties.$router;
    const t0 = performance.now();
    router.push('/player?' + new URLSearchParams(query));
    const poll = () => {
      const v = document.querySelector('video.video-player');
      if (!v) return setTimeout(poll, 1);
      const element = performance.now() - t0;
      const frame = () => done({element, frame: performance.now() - t0});
      if (v.requestVideoFrameCallback) v.requestVideoFrameCallback(frame);
      else v.addEventListener('playing', frame, {once: true});
    };
    poll();)JS",
                                      json::array({query}));
  page.execute("document.getElementById('app').__vue_app__.config.globalProperties.$router.push('/"
               "courses');");
  page.wait_for("return document.querySelector('video.video-player') === null;");
  if (!r.is_object() || !r.contains("frame"))
    throw std::runtime_error("no first frame: " + r.dump());
  return {r["element"].get<double>(), r["frame"].get<double>()};
}

double open_to_first_frame(e2e::Session& page) {
  return open_player(page).frame_ms;
}

// A bare window on the bare page, ready to play.
std::unique_ptr<e2e::Session> open_bare(const e2e::TempDir& home, bool kept_registry) {
  auto env = registry_env(kept_registry);
  if (!kept_registry)
    env["GST_REGISTRY"] = (home.path() / "gstreamer-registry.bin").string();
  env["HOME"] = home.path().string();
  env["XDG_DATA_HOME"] = (home.path() / "data").string();
  env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
  env["TOVIK_BARE_PAGE_DIR"] = bare_page().dir.path().string();
  auto page = std::make_unique<e2e::Session>(
      e2e::SessionOptions{e2e::display().name(), TOVIK_BARE_WEBVIEW, env});
  page->wait_for("return window.clipReady === true;");
  return page;
}

double bare_first_frame(e2e::Session& page) {
  const json r = started_and_answered(
      page, "const [url, done] = arguments; playClip(url).then(done, (e) => done('failed: ' + e));",
      json::array({clip_url()}));
  if (!r.is_number())
    throw std::runtime_error("bare page, no first frame: " + r.dump());
  return r.get<double>();
}

// The program freshly started and logged in, idle at the course list: its page has had the time
// that it takes to show the list and warm the media engine, as a user's has before a click.
std::unique_ptr<e2e::DemoRun> started_at_course_list(const e2e::TempDir& home, bool kept_registry) {
  auto run = std::make_unique<e2e::DemoRun>(home, registry_env(kept_registry));
  run->login();
  run->go_to("/courses", "return location.pathname === '/courses' && "
                         "document.querySelector('.course-card') !== null;");
  run->page().wait_for("return performance.getEntriesByName('media-engine-warm').length > 0;");
  return run;
}

struct Pair {
  double program_ms = 0, bare_ms = 0;
};

void report(benchmark::State& state, const Pair& sum) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["program_ms"] = sum.program_ms / n;
  state.counters["bare_page_ms"] = sum.bare_ms / n;
  state.counters["vs_floor"] = sum.bare_ms > 0 ? sum.program_ms / sum.bare_ms : 0;
}

// The first video after a start: each round starts the program and a bare window afresh.
void BM_ClickToFirstFrame_FirstVisit_rounds(benchmark::State& state) {
  const bool kept = state.range(0) == 1;
  (void)clip_url();
  if (kept) {
    // The run's registry is built once before the first round, as a returning user's is.
    e2e::TempDir home;
    (void)bare_first_frame(*open_bare(home, true));
  }
  Pair sum;
  for (auto _ : state) {
    double program_ms = 0;
    {
      e2e::TempDir home;
      auto run = started_at_course_list(home, kept);
      program_ms = open_to_first_frame(run->page());
    }
    e2e::TempDir bare_home;
    const double bare_ms = bare_first_frame(*open_bare(bare_home, kept));
    state.SetIterationTime(program_ms / 1000.0);
    sum.program_ms += program_ms;
    sum.bare_ms += bare_ms;
  }
  report(state, sum);
  state.SetLabel(kept ? "first visit, registry kept for the run" : "first visit, fresh registry");
}
void BM_ClickToFirstFrame_FirstVisit(benchmark::State& state) {
  guarded(state, BM_ClickToFirstFrame_FirstVisit_rounds);
}
BENCHMARK(BM_ClickToFirstFrame_FirstVisit)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A later visit of the same video in the same run: its segments come from the media cache (the
// bare page has no cache of its own beyond the web engine's).
void BM_ClickToFirstFrame_CachedVisit_rounds(benchmark::State& state) {
  Bench& b = bench();
  e2e::TempDir bare_home;
  auto bare = open_bare(bare_home, true);
  (void)open_to_first_frame(b.page()); // the first segments land in the cache
  (void)bare_first_frame(*bare);
  Pair sum;
  double element_ms = 0;
  for (auto _ : state) {
    const Visit visit = open_player(b.page());
    const double bare_ms = bare_first_frame(*bare);
    state.SetIterationTime(visit.frame_ms / 1000.0);
    sum.program_ms += visit.frame_ms;
    sum.bare_ms += bare_ms;
    element_ms += visit.element_ms;
  }
  report(state, sum);
  state.counters["video_element_ms"] = element_ms / static_cast<double>(state.iterations());
  state.SetLabel("cached visit");
}
void BM_ClickToFirstFrame_CachedVisit(benchmark::State& state) {
  guarded(state, BM_ClickToFirstFrame_CachedVisit_rounds);
}
BENCHMARK(BM_ClickToFirstFrame_CachedVisit)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// --- Memory over player visits: the memory of the program's processes after the first
// open/close cycle of the player (3 s later), after each further cycle (1 s later), after the
// tenth and after a short idle (10 s more); for all of them together and for the UI, web and
// network processes apart. What one visit leaves alive shows as growth from the first cycle on.
// Resident memory is counted with what the kernel swapped out of it, which on a loaded machine
// would otherwise hide growth. Each cycle's figures go to standard error as one line, with the
// web process's anonymous, file-backed and shared parts and its thread count, to tell the heap
// from mapped files and from a pipeline's threads left running, and the page's media elements
// and source buffers not yet collected.
double mib(long kib) {
  return static_cast<double>(kib) / 1024.0;
}

void print_cycle(const std::string& when, const e2e::ProgramMemory& m, const json& live) {
  std::fprintf(stderr,
               "[memory] %-9s all %7.1f  ui %6.1f  web %6.1f (anon %6.1f file %5.1f shmem %5.1f "
               "threads %3ld)  network %5.1f  other %5.1f MiB; alive: %s\n",
               when.c_str(), mib(m.total_held()), mib(m.ui.held), mib(m.web.held),
               mib(m.web.anonymous), mib(m.web.file), mib(m.web.shmem), m.web.threads,
               mib(m.network.held), mib(m.other.held), live.dump().c_str());
}

void BM_PlayerVisitsMemory_rounds(benchmark::State& state) {
  (void)clip_url();
  const auto before = e2e::descendants_running(TOVIK_PROGRAM);
  e2e::TempDir home;
  e2e::DemoRun run(home, registry_env(true));
  long program = 0;
  for (const long pid : e2e::descendants_running(TOVIK_PROGRAM))
    if (std::find(before.begin(), before.end(), pid) == before.end())
      program = pid;
  if (program == 0) {
    state.SkipWithError("the program's process was not found");
    return;
  }
  run.login();
  run.go_to("/courses", "return location.pathname === '/courses';");
  // Lets the page's timers run out and the collector run, then reads the figures.
  const auto idle_then_measure = [&](int ms) {
    run.page().execute_async("const [ms, done] = arguments; setTimeout(done, ms);",
                             json::array({ms}));
    return e2e::program_memory(program);
  };
  constexpr int cycles = 10;
  e2e::ProgramMemory first, last, idle;
  // Counts the media elements and source buffers of the page that are still alive: what a
  // closed visit leaves until the engine's collector has taken it.
  run.page().execute(R"JS(
    const live = {video: 0, source_buffer: 0};
    const gone = new FinalizationRegistry((kind) => { live[kind]--; });
    window.__benchLive = live;
    const add = MediaSource.prototype.addSourceBuffer;
    MediaSource.prototype.addSourceBuffer = function (...args) {
      const buffer = add.apply(this, args);
      live.source_buffer++;
      gone.register(buffer, 'source_buffer');
      return buffer;
    };
    new MutationObserver((records) => {
      for (const r of records)
        for (const n of r.addedNodes)
          if (n.querySelectorAll)
            for (const v of [n, ...n.querySelectorAll('video')])
              if (v.tagName === 'VIDEO') { live.video++; gone.register(v, 'video'); }
    }).observe(document.body, {subtree: true, childList: true});)JS");
  const auto print = [&](const std::string& when, const e2e::ProgramMemory& m) {
    // The counts only explain the figures: a read that fails leaves the round going.
    json live = "unknown";
    try {
      const json text = run.page().execute("return JSON.stringify(window.__benchLive);");
      if (text.is_string())
        live = json::parse(text.get<std::string>());
    } catch (const std::exception& e) {
      live = std::string("unknown: ") + e.what();
    }
    print_cycle(when, m, live);
  };
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    print("start", idle_then_measure(1000));
    for (int i = 1; i <= cycles; ++i) {
      (void)open_to_first_frame(run.page());
      const auto m = idle_then_measure(i == 1 ? 3000 : 1000);
      print("cycle " + std::to_string(i), m);
      if (i == 1)
        first = m;
      last = m;
    }
    idle = idle_then_measure(10000);
    print("idle", idle);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  const auto figures = [&](const std::string& name, auto part) {
    state.counters[name + "after_1_MiB"] = mib(part(first));
    state.counters[name + "after_10_MiB"] = mib(part(last));
    state.counters[name + "idle_MiB"] = mib(part(idle));
    state.counters[name + "growth_MiB"] = mib(part(idle) - part(first));
  };
  figures("mem_", [](const e2e::ProgramMemory& m) { return m.total_held(); });
  figures("ui_", [](const e2e::ProgramMemory& m) { return m.ui.held; });
  figures("web_", [](const e2e::ProgramMemory& m) { return m.web.held; });
  figures("net_", [](const e2e::ProgramMemory& m) { return m.network.held; });
}
void BM_PlayerVisitsMemory(benchmark::State& state) {
  guarded(state, BM_PlayerVisitsMemory_rounds);
}
BENCHMARK(BM_PlayerVisitsMemory)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
