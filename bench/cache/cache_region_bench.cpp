// The core's side of get_cache: a media-cache entry of 2, 8 and 32 MiB from its file into the
// sealed region that carries it to the page. Beside the kernel's copy from the file into the
// region, the way through the process's memory (read the file into a buffer, then write the
// buffer into a region), and a bare copy of the same bytes in memory, all in the same run.
#include "cache/cache.h"
#include "platform/shell/shell.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

struct Entry {
  std::filesystem::path dir;
  std::string key;
  explicit Entry(std::size_t bytes)
      : dir(std::filesystem::temp_directory_path() /
            ("cache-region-bench-" + std::to_string(::getpid()) + "-" + std::to_string(bytes))),
        key("https://cdn.example/bench/seg-" + std::to_string(bytes) + ".ts") {
    std::filesystem::create_directories(dir);
    cache::Bytes content(bytes);
    for (std::size_t i = 0; i < bytes; ++i)
      content[i] = static_cast<std::uint8_t>(i * 13);
    if (!cache::store_entry(dir, key, content))
      throw std::runtime_error("cannot store the entry");
  }
  ~Entry() { std::filesystem::remove_all(dir); }
};

std::size_t mib(const benchmark::State& state) {
  return static_cast<std::size_t>(state.range(0)) << 20;
}

void finish(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(mib(state)));
}

void kernel_copy(benchmark::State& state) {
  const Entry entry(mib(state));
  for (auto _ : state) {
    auto file = cache::open_entry(entry.dir, entry.key);
    auto region = shell::sealed_bytes_of_file(file->get());
    if (!region) {
      state.SkipWithError(region.error().text.c_str());
      return;
    }
    benchmark::DoNotOptimize(region->region.get());
  }
  finish(state);
}

void through_memory(benchmark::State& state) {
  const Entry entry(mib(state));
  for (auto _ : state) {
    auto bytes = cache::read_entry(entry.dir, entry.key);
    auto region = shell::wire::region_of(*bytes);
    if (!region) {
      state.SkipWithError(region.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(region->get());
  }
  finish(state);
}

// The floor: the same bytes copied once into fresh memory, as a page's slice() of them does.
void memory_copy_floor(benchmark::State& state) {
  const cache::Bytes source(mib(state), 7);
  for (auto _ : state) {
    cache::Bytes copy(source.size());
    std::memcpy(copy.data(), source.data(), source.size());
    benchmark::DoNotOptimize(copy.data());
  }
  finish(state);
}

BENCHMARK(memory_copy_floor)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(kernel_copy)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(through_memory)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

} // namespace
