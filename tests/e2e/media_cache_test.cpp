// The media cache's raw bytes through the real program's command channel: segments stored with
// cache_resource and read back with get_cache, many at once, in a logged-in session.
#include "e2e/demo.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

TEST(MediaCache, ConcurrentReadsOfDifferentEntriesEachReceiveTheirOwnBytes) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  ASSERT_EQ(run.login()["status"], "success");
  // 64 entries of different sizes and contents (one of them a large segment), all stored, then
  // all read at the same time; every byte of every answer is checked in the page.
  const json answer = run.page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const count = 64;
    const size = (i) => i === 17 ? 12 * 1024 * 1024 : 256 * 1024 + i * 1031;
    const byte = (i, k) => (k * 31 + i * 17 + (k >> 12)) & 255;
    const key = (i) => `https://cdn.example/course/seg-${i}.ts`;
    const call = (name, body, headers) => new Promise((resolve) =>
      window.__TOVIK_CHANNEL__.call(name, body, headers, (status, answer) => resolve([status, answer])));
    (async () => {
      const stores = [];
      for (let i = 0; i < count; ++i) {
        const bytes = new Uint8Array(size(i));
        for (let k = 0; k < bytes.length; ++k) bytes[k] = byte(i, k);
        stores.push(call("cache_resource", bytes,
          [["Content-Type", "application/octet-stream"], ["uri", key(i)]]));
      }
      for (const [status, answer] of await Promise.all(stores))
        if (status !== 200) return `cache_resource: ${status} ${answer}`;
      const reads = [];
      for (let i = 0; i < count; ++i)
        reads.push(call("get_cache", JSON.stringify({ uri: key(i) }),
          [["Content-Type", "application/json"]]).then(([status, answer]) => {
            if (status !== 200 || typeof answer === "string") return `${i}: ${status} ${answer}`;
            const got = new Uint8Array(answer);
            if (got.length !== size(i)) return `${i}: ${got.length} bytes`;
            for (let k = 0; k < got.length; ++k) if (got[k] !== byte(i, k)) return `${i}: byte ${k}`;
            return "ok";
          }));
      return Promise.all(reads);
    })().then(done, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  ASSERT_EQ(answer.size(), 64u);
  for (const auto& a : answer)
    EXPECT_EQ(a, "ok");
}

} // namespace
} // namespace e2e
