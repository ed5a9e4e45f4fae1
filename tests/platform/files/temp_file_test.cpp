// Temporary files of whole-file writes: a writer that was killed leaves one behind, which the
// start-up clean-up removes; a writer at work keeps its own.
#include "platform/files/atomic_write.h"
#include "platform/files/temp_file.h"
#include "support/test_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// Everything below `dir`, as paths relative to it.
std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    out.insert(e.path().lexically_relative(dir).string());
  return out;
}

// A writer killed after it made its temporary file beside `target` and wrote into it.
void killed_writer(const fs::path& target) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto tmp = files::TempFile::create(target, 0600);
    if (tmp) {
      const std::uint8_t half[] = {'{', '"'};
      (void)tmp->write_all(half);
    }
    ::raise(SIGKILL);
    std::_Exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

TEST(TempFile, NamesAreRecognisedExactly) {
  struct Case {
    const char* name;
    bool temporary;
  } cases[] = {
      {".kvcache.tmp-0123456789ab", true},
      {".device_uuid.tmp-ffffffffffff", true},
      {".a.tmp-000000000000", true},
      {".kvcache.tmp-0123456789AB", false}, // upper-case digits are not ours
      {".kvcache.tmp-0123456789a", false},  // eleven digits
      {"kvcache.tmp-0123456789ab", false},  // not hidden
      {".kvcache.tmq-0123456789ab", false},
      {".tmp-0123456789ab", false}, // no final name
      {"device_uuid.tmp-123-456", false},
      {"kvcache", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(files::is_temporary_name(c.name), c.temporary) << c.name;
}

TEST(TempFile, CleanUpRemovesWhatKilledWritersLeftAndNothingElse) {
  testsupport::TempDir dir;
  const fs::path d = dir.path();
  fs::create_directories(d / "stores/deep");
  fs::create_directories(d / "elsewhere");
  for (int i = 0; i < 3; ++i)
    killed_writer(d / "kvcache");
  killed_writer(d / "stores/deep/settings.json");
  // A writer still at work, one of our own files, look-alikes, a link and a directory with a
  // temporary file's name.
  auto live = files::TempFile::create(d / "device_uuid", 0600);
  ASSERT_TRUE(live);
  write_file(d / "kvcache", "{}");
  write_file(d / ".kvcache.tmp-0123456789AB", "x");
  write_file(d / "device_uuid.tmp-123-456", "x");
  write_file(d / "elsewhere/target", "kept");
  fs::create_symlink(d / "elsewhere/target", d / ".link.tmp-0123456789ab");
  fs::create_directory(d / ".dir.tmp-0123456789ab");
  const std::string live_name = live->path().filename().string();

  std::size_t stale = 0;
  for (const auto& name : listing(d))
    if (files::is_temporary_name(fs::path(name).filename().string()) && name != live_name &&
        name != ".link.tmp-0123456789ab" && name != ".dir.tmp-0123456789ab")
      ++stale;
  ASSERT_EQ(stale, 4u) << "the killed writers left no temporary files";

  EXPECT_EQ(files::remove_stale_temporaries(d), 4u);
  EXPECT_EQ(listing(d),
            (std::set<std::string>{live_name, ".dir.tmp-0123456789ab", ".kvcache.tmp-0123456789AB",
                                   ".link.tmp-0123456789ab", "device_uuid.tmp-123-456", "elsewhere",
                                   "elsewhere/target", "kvcache", "stores", "stores/deep"}));
  EXPECT_EQ(read_file(d / "elsewhere/target"), "kept");

  // The writer at work finishes as if nothing had happened.
  const std::uint8_t id[] = {'i', 'd'};
  ASSERT_EQ(live->write_all(id), 0);
  ASSERT_EQ(live->finish(), 0);
  ASSERT_EQ(live->move_to(d / "device_uuid"), 0);
  EXPECT_EQ(read_file(d / "device_uuid"), "id");
  EXPECT_EQ(files::remove_stale_temporaries(d), 0u);
}

TEST(TempFile, AnAbandonedWriteLeavesNoTemporaryFile) {
  testsupport::TempDir dir;
  {
    auto tmp = files::TempFile::create(dir.path() / "kvcache", 0600);
    ASSERT_TRUE(tmp);
    ASSERT_TRUE(fs::exists(tmp->path()));
  }
  const std::uint8_t content[] = {'{', '}'};
  ASSERT_TRUE(files::replace_file(dir.path() / "kvcache", content, 0600));
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"kvcache"}));
}

} // namespace
