/*
 * Tests the key-value store that keeps one JSON object in the file kvcache of a data directory. A
 * write serialises the object compactly with sorted keys, XORs byte i with i mod 256 and
 * settings::kvcache_key, and stores the result as lowercase hex; a read undoes these steps, and a
 * file that fails any step reads as empty and is replaced whole by the next write. A new file gets
 * mode 0600, and a rewrite keeps whatever mode the file had. Writers share a lock beside the
 * store, kvcache.lock, so threads and processes writing at once lose no key, while a reader does
 * not wait for it.
 */
#include "kvcache/kvcache.h"
#include "platform/files/file_lock.h"
#include "platform/text/text.h"
#include "support/processes.h"
#include "support/test_files.h"
#include "tovik/build_settings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using nlohmann::json;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The file text of plain bytes, scrambled as the store does.
std::string scrambled(std::string_view plain) {
  // The text is copied to bytes so each one can be XORed; at i = 257 the index term is 257 & 0xFF
  // = 1.
  std::vector<std::uint8_t> b(plain.begin(), plain.end());
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::uint8_t>(b[i] ^ static_cast<std::uint8_t>(i & 0xFF) ^ settings::kvcache_key);
  return text::to_hex(b);
}

// Each test gets a fresh temporary directory, so no test sees another's file.
class KvCache : public ::testing::Test {
 protected:
  TempDir dir;
  std::filesystem::path file() const { return dir.path() / "kvcache"; }
};

TEST_F(KvCache, NothingBeforeTheFirstWrite) {
  // A read of a missing file gives no value and creates nothing.
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(KvCache, WriteThenReadBackAsLowerCaseHexOfTheCompactJson) {
  kvcache::set_kvcache(dir.path(), "endpoint", "main");
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), "main");
  const std::string content = read_file(file());
  const std::string plain = R"({"endpoint":"main"})";
  // Two hex digits per byte: the 19-byte object {"endpoint":"main"} gives 38 characters.
  EXPECT_EQ(content.size(), 2 * plain.size());
  EXPECT_TRUE(std::all_of(content.begin(), content.end(),
                          [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }));
  // Byte i is plain[i] ^ (i mod 256) ^ K.
  auto bytes = text::from_hex(content);
  ASSERT_TRUE(bytes);
  for (std::size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ((*bytes)[i], static_cast<std::uint8_t>(plain[i] ^ static_cast<int>(i) ^ settings::kvcache_key)) << i;
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Only the permission bits are compared: only the owner may read and write a newly made file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KvCache, TheFileOfAKnownValueHasKnownBytes) {
  // Recorded once with the default scramble constant: a change of the constant or of the format
  // would make every stored file unreadable, so it must show here.
  ASSERT_EQ(settings::kvcache_key, 0x5a) << "the recorded file is for the default constant";
  const std::string recorded = read_file(TOVIK_SOURCE_DIR "/tests/data/kvcache-endpoint-main");
  ASSERT_FALSE(recorded.empty());
  // The token is written first, yet the file still matches the recording, because members are
  // stored sorted by key.
  kvcache::set_kvcache(dir.path(), "token", "课程");
  kvcache::set_kvcache(dir.path(), "endpoint", "main");
  EXPECT_EQ(read_file(file()), recorded);
  // Writing the recorded bytes back and reading them checks the decoder against the fixed file,
  // not only against the encoder.
  write_file(file(), recorded);
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "token"), "课程");
}

TEST_F(KvCache, ARewrittenFileKeepsItsPermissions) {
  kvcache::set_kvcache(dir.path(), "endpoint", "main");
  // 0640 differs from the 0600 a new file gets, so the check below shows that the rewrite kept the
  // file's mode rather than resetting it.
  ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
  kvcache::set_kvcache(dir.path(), "endpoint", "demo");
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), "demo");
}

TEST_F(KvCache, MembersAreSortedSoTheOrderOfWritesDoesNotMatter) {
  TempDir other;
  kvcache::set_kvcache(dir.path(), "username", "ann");
  kvcache::set_kvcache(dir.path(), "endpoint", "main");
  kvcache::set_kvcache(other.path(), "endpoint", "main");
  kvcache::set_kvcache(other.path(), "username", "ann");
  // Equal files show that the bytes depend on the keys alone, not on which key was written first.
  EXPECT_EQ(read_file(file()), read_file(other.path() / "kvcache"));
  EXPECT_EQ(kvcache::decode(read_file(file()))->dump(), R"({"endpoint":"main","username":"ann"})");
}

TEST_F(KvCache, ScrambleIndexWrapsAt256) {
  const std::string long_value(300, 'x');
  kvcache::set_kvcache(dir.path(), "k", long_value);
  const auto bytes = text::from_hex(read_file(file()));
  ASSERT_TRUE(bytes);
  const std::string plain = json{{"k", long_value}}.dump();
  // The object {"k":"x…x"} with 300 x's is 308 bytes long, so indexes 256 and 257 exist, and their
  // index terms wrap to 0 and 1.
  ASSERT_GT(plain.size(), 257u);
  EXPECT_EQ((*bytes)[256], static_cast<std::uint8_t>(plain[256] ^ 0 ^ settings::kvcache_key));
  EXPECT_EQ((*bytes)[257], static_cast<std::uint8_t>(plain[257] ^ 1 ^ settings::kvcache_key));
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "k"), long_value);
}

TEST_F(KvCache, EmptyValueIsAPresentValue) {
  kvcache::set_kvcache(dir.path(), "refresh_token:main", "");
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "refresh_token:main"), "");
  // An empty text is stored and given back as a value, unlike a key that was never set.
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "refresh_token:other"), std::nullopt);
}

TEST_F(KvCache, ReplacingAValueKeepsTheOtherMembersWhateverTheirType) {
  // encode plants a number member, which set_kvcache itself cannot write.
  write_file(file(), kvcache::encode(json{{"n", 5}, {"a", "1"}}));
  kvcache::set_kvcache(dir.path(), "a", "2");
  EXPECT_EQ(kvcache::decode(read_file(file()))->dump(), R"({"a":"2","n":5})");
  // get_kvcache answers only text values, so the number reads as absent even though it stays in
  // the file.
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "n"), std::nullopt);  // not a text
}

TEST_F(KvCache, UpperCaseHexReadsTheSameAndTheNextWriteIsLowerCase) {
  std::string content = kvcache::encode(json{{"endpoint", "abc"}});
  std::transform(content.begin(), content.end(), content.begin(),
                 [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
  // Guards that the upper-casing changed something; otherwise the test would prove nothing.
  ASSERT_NE(content, kvcache::encode(json{{"endpoint", "abc"}}));
  write_file(file(), content);
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), "abc");
  kvcache::set_kvcache(dir.path(), "endpoint", "abc");
  // Rewriting the same value brings the file back to lowercase.
  EXPECT_EQ(read_file(file()), kvcache::encode(json{{"endpoint", "abc"}}));
}

TEST_F(KvCache, DamagedFilesReadAsEmptyAndAreReplacedByTheNextWrite) {
  const std::string good = kvcache::encode(json{{"endpoint", "main"}, {"username", "ann"}});
  std::string wrong_key = good;  // scrambled with another constant: the first byte changes
  // Flipping the first hex digit changes the top half of the first byte, so the first unscrambled
  // byte is no longer the object's opening brace.
  wrong_key[0] = wrong_key[0] == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"line end appended", good + "\n"},
      {"odd length", good.substr(1)},
      {"not hexadecimal", "zz" + good},
      {"not UTF-8 text", std::string("\xff\xfe", 2)},
      {"unscrambled bytes not UTF-8", text::to_hex(std::vector<std::uint8_t>{0xff ^ settings::kvcache_key})},
      {"an array, not an object", kvcache::encode(json::array({"x"}))},
      {"other scramble constant", wrong_key},
      {"empty file", ""},
      {"a NUL byte and more after the object",
       scrambled(std::string(R"({"endpoint":"main","username":"ann"})") + '\0' + "garbage")},
      {"a byte-order mark before the object",
       scrambled("\xEF\xBB\xBF" + std::string(R"({"endpoint":"main","username":"ann"})"))},
      {"a member nested 300,000 deep",
       scrambled(R"({"endpoint":"main","x":)" + std::string(300'000, '[') +
                 std::string(300'000, ']') + "}")},
  };
  // For each case both keys read as absent, and a write starts a new object that holds only its
  // own key instead of failing on the damaged one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(file(), c.content);
    EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), std::nullopt);
    EXPECT_EQ(kvcache::get_kvcache(dir.path(), "username"), std::nullopt);
    kvcache::set_kvcache(dir.path(), "k", "v");
    EXPECT_EQ(kvcache::decode(read_file(file()))->dump(), R"({"k":"v"})");
  }
}

TEST_F(KvCache, AFileThatCannotBeWrittenKeepsItsOldValue) {
  kvcache::set_kvcache(dir.path(), "endpoint", "old");
  // Root ignores permission bits, so there the file is made immutable instead.
  bool locked = false;
  if (::geteuid() == 0) {
    // system returns 0 only when chattr ran and succeeded, so a filesystem without the immutable
    // flag ends in the skip below.
    locked = std::system(("chattr +i '" + file().string() + "' 2>/dev/null").c_str()) == 0;
  } else {
    locked = ::chmod(file().c_str(), 0400) == 0;
  }
  if (!locked) GTEST_SKIP() << "cannot make the file read-only here";
  kvcache::set_kvcache(dir.path(), "endpoint", "new");
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), "old");
  // The immutable flag is taken off again so the temporary directory can be deleted.
  if (::geteuid() == 0) (void)std::system(("chattr -i '" + file().string() + "'").c_str());
  // Nothing of the failed write is left behind; the lock file of the writers stays for the next.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"kvcache", "kvcache.lock"}));
}

TEST_F(KvCache, AMissingDataDirectoryIsNotAnError) {
  const auto gone = dir.path() / "gone";
  // The write neither fails nor persists: the read afterwards still finds nothing.
  kvcache::set_kvcache(gone, "k", "v");
  EXPECT_EQ(kvcache::get_kvcache(gone, "k"), std::nullopt);
}

TEST_F(KvCache, ConcurrentWritersDoNotLoseUpdates) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      // Keys k0 to k19, k100 to k119 and so on are all distinct, so 4 threads of 20 writes each
      // must leave 80 members; a lost read-modify-write would leave fewer.
      for (int i = 0; i < 20; ++i) kvcache::set_kvcache(dir.path(), "k" + std::to_string(t * 100 + i), "v");
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(kvcache::decode(read_file(file()))->size(), 80u);
}

// Two instances of the program on one data directory: processes writing different keys at the
// same time keep every one of them.
TEST_F(KvCache, TwoProcessesWritingAtOnceKeepEveryKey) {
  constexpr int per_process = 150;
  // Two processes run at once, each writing 150 keys of its own, so 300 members must remain.
  ASSERT_TRUE(testsupport::in_processes_at_once(2, [&](int p) {
    for (int i = 0; i < per_process; ++i)
      kvcache::set_kvcache(dir.path(), "p" + std::to_string(p) + "-" + std::to_string(i), "v");
    return true;
  }));
  const auto store = kvcache::decode(read_file(file()));
  ASSERT_TRUE(store);
  EXPECT_EQ(store->size(), 2u * per_process);
}

// A process that dies while it holds the writers' lock: a writer waits for it while it lives,
// a reader never does, and once the kernel has ended it the writer goes on.
TEST_F(KvCache, AWriterKilledWhileItHoldsTheLockBlocksNobody) {
  kvcache::set_kvcache(dir.path(), "endpoint", "old");
  // The pipe tells the parent when the child holds the lock, so the reader and the writer below
  // start only after that.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(ready[0]);
    // The child takes the lock on the store's path and exits with 2 if it cannot.
    auto lock = files::FileLock::acquire(file());
    if (!lock || ::write(ready[1], "1", 1) != 1)
      std::_Exit(2);
    // The child holds the lock until the SIGKILL below.
    for (;;)
      ::pause();
  }
  ::close(ready[1]);
  char held;
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ::close(ready[0]);

  auto reader =
      std::async(std::launch::async, [&] { return kvcache::get_kvcache(dir.path(), "endpoint"); });
  // The 60-second bound turns a reader that waits for the lock into a failure instead of a hang.
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reader.get(), "old");

  auto writer =
      std::async(std::launch::async, [&] { kvcache::set_kvcache(dir.path(), "endpoint", "new"); });
  // A writer still running after 300 ms shows it is blocked on the held lock.
  EXPECT_EQ(writer.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the writer did not wait for the lock's holder";
  ::kill(holder, SIGKILL);
  // Reaping the child first ensures the kernel has ended it, and with it its hold on the lock,
  // before the writer is expected to finish.
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  ASSERT_EQ(writer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(kvcache::get_kvcache(dir.path(), "endpoint"), "new");
}

}  // namespace
