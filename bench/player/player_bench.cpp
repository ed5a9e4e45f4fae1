// The player's media loading in the real window against the stand-in service:
//
// - a cached 2 MiB segment served to the loader (check_cache, then get_cache, as the loader asks),
//   beside the same segment fetched from the stand-in over loopback TLS by the page's XHR;
// - the time from opening the player to its first decoded frame, with the video's segments in
//   the media cache and with an empty cache.
//
// Times are taken in the page (performance.now) and handed to the benchmark as manual times.
#include "e2e/demo.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>

namespace {

using e2e::json;

constexpr int segment_bytes = 2 * 1024 * 1024;
const std::string segment_url = "https://media.tovik-oss.localhost:47800/hls/bench/seg-2mib.ts";

// One program run for every benchmark of this executable, logged in.
struct Bench {
  e2e::DemoService service{{"--no-log"}};
  e2e::TempDir home;
  std::unique_ptr<e2e::DemoRun> run;

  Bench() {
    run = std::make_unique<e2e::DemoRun>(home);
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

// Opens the player on the first demo video and answers the milliseconds to its first decoded
// frame; then leaves it again.
double open_to_first_frame(Bench& b) {
  const json res = json::parse(
      b.page().invoke("get_section_res", {{"sectionId", "s-go-1"}})["value"].get<std::string>());
  const json query = {{"url", res["url"]}, {"title", "bench"}, {"section_id", "s-go-1"}};
  const json r = b.page().execute_async(R"JS(
    const [query, done] = arguments;
    const t0 = performance.now();
    history.pushState({}, '', '/player?' + new URLSearchParams(query));
    dispatchEvent(new PopStateEvent('popstate'));
    const poll = () => {
      const v = document.querySelector('video.video-player');
      if (!v) return setTimeout(poll, 1);
      if (v.requestVideoFrameCallback) v.requestVideoFrameCallback(() => done(performance.now() - t0));
      else v.addEventListener('playing', () => done(performance.now() - t0), {once: true});
    };
    poll();)JS",
                                        json::array({query}));
  b.page().execute(
      "history.pushState({}, '', '/courses'); dispatchEvent(new PopStateEvent('popstate'));");
  b.page().wait_for("return document.querySelector('video.video-player') === null;");
  return r.get<double>();
}

void BM_OpenToFirstFrame(benchmark::State& state) {
  Bench& b = bench();
  const bool cached = state.range(0) == 1;
  if (cached)
    open_to_first_frame(b); // the first segments land in the cache
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      b.page().invoke("clear_video_cache");
      state.ResumeTiming();
    }
    state.SetIterationTime(open_to_first_frame(b) / 1000.0);
  }
  state.SetLabel(cached ? "cached" : "uncached");
}
BENCHMARK(BM_OpenToFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace

BENCHMARK_MAIN();
