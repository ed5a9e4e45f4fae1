// The command channel in the real window of the program, logged in against the stand-in service,
// each figure beside the web engine's own floor measured in the same run:
//   - a small command's round trip (median and p90), beside a bare custom-scheme fetch() of the
//     page's origin (an asset path that answers 404);
//   - get_cache and cache_resource of a 2 MiB entry, as MB/s, beside a fetch() of the page's
//     largest embedded file through the custom scheme and beside a copy of 2 MiB inside the page;
//     cache_resource writes and syncs its file, so the channel's own part of it is measured too;
//   - get_cache of 2, 8 and 32 MiB entries, each beside an in-page slice() of the same size, in
//     alternating batches.
// Every benchmark also reports the machine's one-minute load average while it ran.
#include "e2e/demo.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace {

using e2e::json;

// performance.now() is coarse in the web engine, so single calls are not timed: the page times
// batches of calls and answers every batch's mean, in milliseconds.
constexpr char batch_script[] = R"JS(
  const [kind, batches, size, done] = arguments;
  const channel = (name, body, headers) => new Promise((resolve, reject) =>
    window.__TOVIK_CHANNEL__.call(name, body, headers, (status, answer) =>
      status === 200 ? resolve(answer) : reject(String(answer))));
  const json = [["Content-Type", "application/json"]];
  const segment = new Uint8Array(2 * 1024 * 1024);
  for (let i = 0; i < segment.length; ++i) segment[i] = (i * 13) & 255;
  const key = "https://cdn.example/bench/seg-2mib.ts";
  // What a reader of the bytes does at the least: touch every page of them.
  const touch = (buffer) => { const b = new Uint8Array(buffer); let s = 0;
    for (let i = 0; i < b.length; i += 4096) s += b[i]; return s; };
  const largest = () => performance.getEntriesByType("resource").map((e) => new URL(e.name))
    .filter((u) => u.origin === location.origin).map((u) => u.pathname)
    .concat([...document.scripts].map((s) => s.src && new URL(s.src).pathname).filter(Boolean));
  const calls = {
    command: () => channel("start_download_raw_video", "{}", json),
    module: () => channel("plugin:os|arch", "{}", json),
    fetch_floor: () => fetch("/missing-00000000.js").then((r) => r.arrayBuffer()),
    get_cache: () => channel("get_cache", JSON.stringify({ uri: key }), json).then(touch),
    cache_resource: () => channel("cache_resource", segment,
      [["Content-Type", "application/octet-stream"], ["uri", key]]),
    // The channel's own part of cache_resource: the bytes reach the command, which refuses them
    // for want of the uri header before it writes (and syncs) the entry file.
    upload_channel: () => new Promise((resolve) => window.__TOVIK_CHANNEL__.call("cache_resource",
      segment, [["Content-Type", "application/octet-stream"]], resolve)),
    copy_floor: async () => touch(segment.slice().buffer),
  };
  (async () => {
    let call = calls[kind];
    let bytes = segment.length;
    if (kind === "asset_floor") {
      // The page's largest own file, fetched through the custom scheme.
      let best = null;
      for (const path of new Set(largest())) {
        const n = (await (await fetch(path)).arrayBuffer()).byteLength;
        if (!best || n > best.n) best = { path, n };
      }
      bytes = best.n;
      call = () => fetch(best.path, { cache: "no-store" }).then((r) => r.arrayBuffer()).then(touch);
    }
    if (kind === "get_cache") await calls.cache_resource();
    for (let i = 0; i < Math.min(10, size); ++i) await call();
    const means = [];
    for (let b = 0; b < batches; ++b) {
      const start = performance.now();
      for (let i = 0; i < size; ++i) await call();
      means.push((performance.now() - start) / size);
    }
    done({ means, bytes });
  })().catch((e) => done(String(e)));
)JS";

// get_cache of an entry of `mib` MiB and a slice() of as many bytes in the page: the first call
// stores the entry, every later one times one batch of each and answers both batches' means, in
// milliseconds. Each call stays well inside the driver's script time-out.
constexpr char cache_vs_slice_script[] = R"JS(
  const [mib, store, cacheCalls, sliceCalls, done] = arguments;
  const channel = (name, body, headers) => new Promise((resolve, reject) =>
    window.__TOVIK_CHANNEL__.call(name, body, headers, (status, answer) =>
      status === 200 ? resolve(answer) : reject(String(answer))));
  const key = "https://cdn.example/bench/seg-" + mib + "mib.ts";
  const touch = (buffer) => { const b = new Uint8Array(buffer); let s = 0;
    for (let i = 0; i < b.length; i += 4096) s += b[i]; return s; };
  const timed = async (calls, call) => {
    const start = performance.now();
    for (let i = 0; i < calls; ++i) await call();
    return (performance.now() - start) / calls;
  };
  (async () => {
    window.__benchSegments ??= {};
    if (store) {
      const segment = new Uint8Array(mib * 1024 * 1024);
      for (let i = 0; i < 65536; ++i) segment[i] = (i * 13) & 255;
      for (let n = 65536; n < segment.length; n *= 2) segment.copyWithin(n, 0, n);
      window.__benchSegments[mib] = segment;
      await channel("cache_resource", segment,
        [["Content-Type", "application/octet-stream"], ["uri", key]]);
      done({});
      return;
    }
    const segment = window.__benchSegments[mib];
    const read = () => channel("get_cache", JSON.stringify({ uri: key }),
      [["Content-Type", "application/json"]]).then((answer) => {
        if (answer.byteLength !== segment.length) throw new Error("get_cache: " + answer.byteLength);
        return touch(answer);
      });
    const slice = async () => touch(segment.slice().buffer);
    done({ cache: await timed(cacheCalls, read), copy: await timed(sliceCalls, slice) });
  })().catch((e) => done(String(e)));
)JS";

struct ProgramWindow {
  e2e::DemoService service;
  e2e::TempDir home;
  e2e::DemoRun run{home};
  ProgramWindow() {
    if (run.login()["status"] != "success")
      throw std::runtime_error("the demo login failed");
  }
};

// One window for every benchmark; it ends with the process, and its programs with it.
ProgramWindow& program() {
  static const auto window = std::make_unique<ProgramWindow>();
  return *window;
}

// Runs the page's batches; an error text when the page could not.
std::variant<json, std::string> batches(const char* kind, int count, int size) {
  try {
    const json r = program().run.page().execute_async(batch_script, {kind, count, size});
    if (!r.is_object()) return r.dump();
    return r;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

double at(std::vector<double> sorted, double q) {
  std::sort(sorted.begin(), sorted.end());
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

double fetch_floor_ms = 0;
double asset_floor_mbs = 0;

// Small calls: 80 batches of 25 calls; the figures are the median and p90 of the batch means.
void small_call(benchmark::State& state, const char* kind) {
  const double load_before = load_average();
  for (auto _ : state) {
    const auto got = batches(kind, 80, 25);
    if (const auto* error = std::get_if<std::string>(&got)) {
      state.SkipWithError(error->c_str());
      return;
    }
    const json& r = std::get<json>(got);
    const auto means = r["means"].get<std::vector<double>>();
    const double median = at(means, 0.5);
    state.SetIterationTime(median / 1000.0);
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = at(means, 0.9);
    if (std::string(kind) == "fetch_floor")
      fetch_floor_ms = median;
    else if (fetch_floor_ms > 0)
      state.counters["x_fetch_floor"] = median / fetch_floor_ms;
  }
  state.counters["load1"] = (load_before + load_average()) / 2;
}

// Byte transfers: batches of calls (the slow custom-scheme floor gets fewer); the figure is the
// median batch's throughput.
void bytes_call(benchmark::State& state, const char* kind) {
  const double load_before = load_average();
  const bool slow = std::string(kind) == "asset_floor";
  for (auto _ : state) {
    const auto got = batches(kind, slow ? 5 : 20, slow ? 2 : 10);
    if (const auto* error = std::get_if<std::string>(&got)) {
      state.SkipWithError(error->c_str());
      return;
    }
    const json& r = std::get<json>(got);
    const auto means = r["means"].get<std::vector<double>>();
    const double median = at(means, 0.5);
    const double bytes = r["bytes"].get<double>();
    state.SetIterationTime(median / 1000.0);
    const double mbs = bytes / 1e6 / (median / 1000.0);
    state.counters["median_ms"] = median;
    state.counters["MB_per_s"] = mbs;
    state.counters["bytes"] = bytes;
    if (std::string(kind) == "asset_floor")
      asset_floor_mbs = mbs;
    else if (asset_floor_mbs > 0 && std::string(kind) != "copy_floor")
      state.counters["x_asset_floor"] = mbs / asset_floor_mbs;
  }
  state.counters["load1"] = (load_before + load_average()) / 2;
}

// get_cache of an entry beside an in-page slice() of the same size, in alternating batches;
// vs_slice is the ratio of the medians. The slice gets more calls a batch: the page's clock ticks
// once a millisecond.
void cache_vs_slice(benchmark::State& state) {
  const auto mib = static_cast<int>(state.range(0));
  const int rounds = mib >= 32 ? 5 : 9, cache_calls = mib >= 32 ? 1 : 16 / mib,
            slice_calls = mib >= 32 ? 4 : 64 / mib;
  const double load_before = load_average();
  const auto call = [&](bool store) {
    return program().run.page().execute_async(cache_vs_slice_script,
                                              {mib, store, cache_calls, slice_calls});
  };
  for (auto _ : state) {
    std::vector<double> cache, copy;
    try {
      if (const json stored = call(true); !stored.is_object())
        throw std::runtime_error(stored.dump());
      for (int r = 0; r < rounds; ++r) {
        const json round = call(false);
        if (!round.is_object())
          throw std::runtime_error(round.dump());
        cache.push_back(round["cache"].get<double>());
        copy.push_back(round["copy"].get<double>());
      }
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    const double cache_ms = at(cache, 0.5), copy_ms = at(copy, 0.5);
    state.SetIterationTime(cache_ms / 1000.0);
    state.counters["get_cache_ms"] = cache_ms;
    state.counters["slice_floor_ms"] = copy_ms;
    state.counters["vs_slice"] = cache_ms / copy_ms;
    state.counters["get_cache_MB_per_s"] =
        static_cast<double>(mib) * 1.048576 / (cache_ms / 1000.0);
  }
  state.counters["load1"] = (load_before + load_average()) / 2;
}

#define WINDOW_BENCH(fn, kind)                                                                     \
  BENCHMARK_CAPTURE(fn, kind, #kind)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond)

// The engine's floor first, so that the channel's figures can be set beside it.
WINDOW_BENCH(small_call, fetch_floor);
// The application's cheapest command, through the command thread of the core.
WINDOW_BENCH(small_call, command);
// A page-side module call, answered on the main thread after the capability check.
WINDOW_BENCH(small_call, module);
WINDOW_BENCH(bytes_call, asset_floor);
WINDOW_BENCH(bytes_call, copy_floor);
WINDOW_BENCH(bytes_call, get_cache);
WINDOW_BENCH(bytes_call, cache_resource);
WINDOW_BENCH(bytes_call, upload_channel);
BENCHMARK(cache_vs_slice)
    ->Arg(2)
    ->Arg(8)
    ->Arg(32)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
