// What a command costs before its body: finding the name, and a whole round trip through the
// command thread for the command the player sends once per media segment.
#include "app/app_state.h"
#include "app/surface.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>

namespace {

// Steps through the table's names in order, wrapping at its end, so the figure averages the lookup
// over every command rather than one name.
void BM_FindCommand(benchmark::State& s) {
  const auto table = app::command_table();
  std::size_t i = 0;
  for (auto _ : s) {
    benchmark::DoNotOptimize(app::find_command(table[i].name));
    i = (i + 1) % table.size();
  }
}
BENCHMARK(BM_FindCommand);

void BM_FindUnknownCommand(benchmark::State& s) {
  const std::string name = "get_device_idx";
  for (auto _ : s)
    benchmark::DoNotOptimize(app::find_command(name));
}
BENCHMARK(BM_FindUnknownCommand);

// Any of the three answers ends the wait. done_ is set under the mutex and wait() checks it as its
// predicate, so an answer that arrives before wait() is not lost.
class Waiter final : public shell::Responder {
public:
  void resolve(nlohmann::json) override { done(); }
  void resolve_bytes(shell::Bytes) override { done(); }
  void reject(nlohmann::json) override { done(); }
  void wait() {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return done_; });
  }

private:
  void done() {
    std::lock_guard g(m_);
    done_ = true;
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
};

void BM_SegmentNoticeRoundTrip(benchmark::State& s) {
  app::register_state(std::make_shared<app::AppState>());
  for (auto _ : s) {
    // A fresh Waiter each round, since done_ is never reset.
    auto w = std::make_shared<Waiter>();
    shell::CommandRequest r;
    r.name = "start_download_raw_video";
    r.payload = nlohmann::json{{"url", "https://media.example/seg-00001.ts"}};
    r.responder = w;
    app::dispatch_command(std::move(r));
    w->wait();
  }
}
// Real time, because the command runs on another thread and this thread's CPU time would leave it
// out.
BENCHMARK(BM_SegmentNoticeRoundTrip)->UseRealTime();

} // namespace
