#include "platform/hydrogen/hydrogen.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Block = std::array<uint8_t, 32>;

Block draw() {
  Block b;
  hydro_random_buf(b.data(), b.size());
  return b;
}

// Draws `count` blocks in a child of fork() and hands them back through a pipe.
std::vector<Block> draw_in_child(std::size_t count) {
  int fds[2];
  if (pipe(fds) != 0)
    return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (std::size_t i = 0; i < count; ++i) {
      const Block b = draw();
      if (write(fds[1], b.data(), b.size()) != static_cast<ssize_t>(b.size()))
        _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<Block> out(count);
  for (auto& b : out) {
    std::size_t got = 0;
    while (got < b.size()) {
      const ssize_t n = read(fds[0], b.data() + got, b.size() - got);
      if (n <= 0)
        break;
      got += static_cast<std::size_t>(n);
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return out;
}

TEST(Random, AChildOfForkNeverRepeatsItsParentsBytes) {
  ASSERT_EQ(hydro_init(), 0);
  // The parent's buffer is part used, so a child that inherited it would hand out the very
  // bytes the parent hands out next.
  (void)draw();
  for (int round = 0; round < 3; ++round) {
    const std::vector<Block> child = draw_in_child(4);
    const std::vector<Block> second_child = draw_in_child(4);
    std::set<Block> seen;
    for (int i = 0; i < 4; ++i)
      seen.insert(draw());
    for (const Block& b : child)
      EXPECT_TRUE(seen.insert(b).second) << "a child repeated bytes of its parent or sibling";
    for (const Block& b : second_child)
      EXPECT_TRUE(seen.insert(b).second) << "a child repeated bytes of its parent or sibling";
  }
}

TEST(Random, ThreadsDrawDifferentBytes) {
  std::vector<Block> a(64);
  std::vector<Block> b(64);
  std::thread t1([&] {
    for (auto& x : a)
      x = draw();
  });
  std::thread t2([&] {
    for (auto& x : b)
      x = draw();
  });
  t1.join();
  t2.join();
  std::set<Block> seen(a.begin(), a.end());
  for (const Block& x : b)
    EXPECT_TRUE(seen.insert(x).second);
  EXPECT_EQ(seen.size(), 128u);
}

TEST(Random, DrawsOfEveryLengthAreEvenlySpread) {
  // Lengths that cross the generator's internal buffer at every offset, one long draw among
  // them; every byte value should turn up about equally often.
  std::array<std::size_t, 256> counts{};
  std::size_t total = 0;
  std::vector<uint8_t> buf(5000);
  for (std::size_t len : {1u, 3u, 16u, 17u, 20u, 31u, 64u, 255u, 256u, 257u, 1000u, 5000u}) {
    for (int rep = 0; rep < 40; ++rep) {
      std::fill(buf.begin(), buf.end(), 0);
      hydro_random_buf(buf.data(), len);
      for (std::size_t i = 0; i < len; ++i)
        ++counts[buf[i]];
      total += len;
    }
  }
  const double expected = static_cast<double>(total) / 256.0;
  for (std::size_t v = 0; v < counts.size(); ++v) {
    SCOPED_TRACE(v);
    EXPECT_GT(static_cast<double>(counts[v]), expected * 0.8);
    EXPECT_LT(static_cast<double>(counts[v]), expected * 1.2);
  }
  for (uint32_t bound : {2u, 3u, 10u}) {
    std::set<uint32_t> values;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t r = hydro_random_uniform(bound);
      ASSERT_LT(r, bound);
      values.insert(r);
    }
    EXPECT_EQ(values.size(), bound);
  }
}

} // namespace
