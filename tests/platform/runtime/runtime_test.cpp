#include "platform/runtime/runtime.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Counts down to zero; waits without a time limit, since the tasks always finish.
class Latch {
public:
  explicit Latch(int n) : n_(n) {}
  void count_down() {
    std::lock_guard g(m_);
    if (--n_ == 0)
      cv_.notify_all();
  }
  void wait() {
    std::unique_lock g(m_);
    cv_.wait(g, [&] { return n_ <= 0; });
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_;
};

TEST(Runtime, TasksRunOffTheCallingThread) {
  Latch done(1);
  std::thread::id ran_on;
  runtime::spawn([&] {
    ran_on = std::this_thread::get_id();
    done.count_down();
  });
  done.wait();
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(Runtime, BlockingWorkDoesNotStarveOtherBlockingWork) {
  // Twenty pieces of work that each wait until all twenty have started: they finish only when
  // the pool runs them side by side.
  constexpr int n = 20;
  Latch started(n), finished(n);
  for (int i = 0; i < n; ++i)
    runtime::spawn_blocking([&] {
      started.count_down();
      started.wait();
      finished.count_down();
    });
  finished.wait();
}

TEST(Runtime, WorkersHandOffToTheBlockingPool) {
  // Many tasks that each wait for blocking work: the workers must not be held while they wait.
  constexpr int n = 16;
  Latch all_blocking_started(n), finished(n);
  for (int i = 0; i < n; ++i)
    runtime::spawn([&] {
      runtime::spawn_blocking([&] {
        all_blocking_started.count_down();
        all_blocking_started.wait();
        finished.count_down();
      });
    });
  finished.wait();
}

TEST(Runtime, ATaskThatThrowsLeavesThePoolWorking) {
  // More failing tasks than there are workers: a worker lost to each would leave none.
  for (int i = 0; i < 8; ++i)
    runtime::spawn([] { throw std::runtime_error("boom"); });
  Latch done(1);
  runtime::spawn([&] { done.count_down(); });
  done.wait();
}

} // namespace
