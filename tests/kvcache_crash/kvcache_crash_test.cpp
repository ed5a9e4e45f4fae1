// A writer killed at any moment of a rewrite leaves a file that reads back whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "kvcache/kvcache.h"
#include "support/test_files.h"

namespace {

TEST(KvCacheCrash, EverySurvivingFileReadsBackWhole) {
  testsupport::TempDir dir;
  std::mt19937 rng(12345);
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execl(KVCACHE_WRITER, KVCACHE_WRITER, dir.path().c_str(), nullptr);
      std::_Exit(127);
    }
    ::close(out[1]);
    char ready[6] = {};
    ASSERT_EQ(::read(out[0], ready, 5), 5);
    ::close(out[0]);
    // Kill it somewhere inside its loop of rewrites.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    const auto text = testsupport::read_file(dir.path() / "kvcache");
    const auto store = kvcache::decode(text);
    ASSERT_TRUE(store) << "torn file of " << text.size() << " characters";
    EXPECT_TRUE(store->contains("round"));
    EXPECT_TRUE(store->contains("payload"));
  }
}

}  // namespace
