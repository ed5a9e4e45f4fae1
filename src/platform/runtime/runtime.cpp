// Two pools of detached threads. They are never torn down: the process ends through exit() while
// tasks may still be running, and a pool that joined its threads there could hang the exit on a
// network call.
#include "platform/runtime/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace runtime {

namespace {

class Pool {
public:
  // `min_threads` start with the pool; more are added, up to `max_threads`, while every thread
  // is busy when work arrives.
  Pool(std::size_t min_threads, std::size_t max_threads) : max_threads_(max_threads) {
    std::lock_guard g(lock_);
    for (std::size_t i = 0; i < min_threads; ++i)
      start_thread();
  }

  void post(std::function<void()> task) {
    std::lock_guard g(lock_);
    queue_.push_back(std::move(task));
    if (idle_ < queue_.size() && threads_ < max_threads_)
      start_thread();
    ready_.notify_one();
  }

private:
  void start_thread() {
    ++threads_;
    std::thread([this] { work(); }).detach();
  }

  void work() {
    std::unique_lock g(lock_);
    while (true) {
      ++idle_;
      ready_.wait(g, [this] { return !queue_.empty(); });
      --idle_;
      auto task = std::move(queue_.front());
      queue_.pop_front();
      g.unlock();
      try {
        task();
      } catch (const std::exception& e) {
        // Tasks answer their own failures; one that escapes must not take the thread down.
        std::fprintf(stderr, "runtime: a task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "runtime: a task failed\n");
      }
      task = nullptr;
      g.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  const std::size_t max_threads_;
};

// Command tasks do little before they hand their work to the blocking pool, so a few workers are
// enough; blocking work waits on the network, so its pool grows with the load.
Pool& workers() {
  static Pool* p = [] {
    const std::size_t n = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
    return new Pool(n, n);
  }();
  return *p;
}

Pool& blocking() {
  static Pool* p = new Pool(0, 64);
  return *p;
}

} // namespace

void spawn(std::function<void()> task) {
  workers().post(std::move(task));
}

void spawn_blocking(std::function<void()> work) {
  blocking().post(std::move(work));
}

} // namespace runtime
