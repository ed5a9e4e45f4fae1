// The store module's files as several instances of the program share them: a damaged file is
// kept aside and the store starts empty, a file that cannot be read stays a failure, and a save
// applies a window's changes to the file as it is at that moment.
#include "platform/shell/plugin.h"
#include "support/processes.h"
#include "support/test_files.h"

#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace shell {
namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The names in `dir` that keep a damaged `name`, and what each holds.
std::map<std::string, std::string> kept_aside(const fs::path& dir, const std::string& name) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(name + ".damaged-"))
      out[n] = read_file(e.path());
  }
  return out;
}

StoreChanges set(std::initializer_list<std::pair<std::string, json>> values) {
  StoreChanges c;
  for (const auto& [k, v] : values)
    c.values[k] = v;
  return c;
}

TEST(StoreFile, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string object = R"({"player-settings":{"volume":3}})";
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"cut short", R"({"player-settings": {"volume": 3)"},
      {"garbage", "\x01\xff not json at all"},
      {"empty", ""},
      {"an array", "[1,2,3]"},
      {"a text", "\"settings\""},
      {"a NUL", object + std::string(1, '\0') + "garbage"},
      {"a byte-order mark", "\xEF\xBB\xBF" + object},
      {"deeply nested", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {"huge", "{\"a\":\"" + std::string(32 << 20, 'x')},
      {"the UI kit's class name", "el-message el-message--error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    write_file(file, c.content);
    const auto entries = read_store_file(file, "settings.json");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, json::object());
    EXPECT_FALSE(fs::exists(file));
    const auto aside = kept_aside(dir.path(), "settings.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside.begin()->second == c.content) << "the damaged content was not kept whole";
    // The next save writes a whole new file, and the damaged one stays where it was put.
    const auto saved =
        save_store_changes(file, "settings.json", set({{"player-settings", {{"volume", 7}}}}));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(json::parse(read_file(file)), json::parse(R"({"player-settings":{"volume":7}})"));
    EXPECT_EQ(kept_aside(dir.path(), "settings.json"), aside);
  }
}

TEST(StoreFile, AnEarlierDamagedFileIsNeverReplaced) {
  TempDir dir;
  const fs::path file = dir.path() / "ai-helper.json";
  for (const char* damage : {"first", "second", "third"}) {
    write_file(file, damage);
    ASSERT_TRUE(read_store_file(file, "ai-helper.json"));
  }
  std::set<std::string> contents;
  for (const auto& [name, content] : kept_aside(dir.path(), "ai-helper.json"))
    contents.insert(content);
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second", "third"}));
}

TEST(StoreFile, AFileThatCannotBeReadStaysAFailureAndIsLeftAlone) {
  TempDir dir;
  // A directory in the file's place.
  const fs::path in_place = dir.path() / "settings.json";
  fs::create_directory(in_place);
  write_file(in_place / "inside", "x");
  const auto dir_entries = read_store_file(in_place, "settings.json");
  ASSERT_FALSE(dir_entries);
  EXPECT_NE(dir_entries.error().find("cannot read the store settings.json"), std::string::npos)
      << dir_entries.error();
  EXPECT_TRUE(fs::exists(in_place / "inside"));
  EXPECT_FALSE(save_store_changes(in_place, "settings.json", set({{"k", 1}})));
  EXPECT_TRUE(fs::is_directory(in_place));

  // A file this user may not read: the check runs as an unprivileged user when the test runs
  // as root, who may read anything.
  const fs::path locked = dir.path() / "ai-helper.json";
  write_file(locked, "{\"messages\":[]}");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      std::_Exit(3);
    const auto entries = read_store_file(locked, "ai-helper.json");
    std::_Exit(entries                                                             ? 1
               : entries.error().find("cannot read the store ai-helper.json") == 0 ? 0
                                                                                   : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read as an empty store, 2: another failure text";
  ASSERT_EQ(::chmod(locked.c_str(), 0600), 0);
  EXPECT_EQ(read_file(locked), "{\"messages\":[]}");
  EXPECT_TRUE(kept_aside(dir.path(), "ai-helper.json").empty());
}

TEST(StoreFile, ASaveKeepsWhatAnotherInstanceSavedMeanwhile) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  // This window read the file when it held "a", "b" and "e"; another one then saved "c" and
  // removed "b". This window's changes go onto the file as it is now.
  write_file(file, R"({"a":1,"c":3,"e":5})");
  StoreChanges mine = set({{"d", 4}, {"a", 10}});
  mine.values["e"] = std::nullopt;
  const auto written = save_store_changes(file, "settings.json", mine);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, json::parse(R"({"a":10,"c":3,"d":4})"));
  EXPECT_EQ(json::parse(read_file(file)), *written);
  // A cleared store starts from nothing, whatever the file holds.
  StoreChanges cleared = set({{"e", 5}});
  cleared.cleared = true;
  ASSERT_TRUE(save_store_changes(file, "settings.json", cleared));
  EXPECT_EQ(json::parse(read_file(file)), json::parse(R"({"e":5})"));
}

TEST(StoreFile, TwoProcessesSavingAtOnceKeepEveryKey) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  constexpr int per_process = 150;
  ASSERT_TRUE(testsupport::in_processes_at_once(2, [&](int p) {
    for (int i = 0; i < per_process; ++i)
      if (!save_store_changes(
              file, "settings.json",
              set({{"playback-" + std::to_string(p) + "-" + std::to_string(i), i}})))
        return false;
    return true;
  }));
  EXPECT_EQ(json::parse(read_file(file)).size(), 2u * per_process);
}

} // namespace
} // namespace shell
