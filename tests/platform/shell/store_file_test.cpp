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
    const auto entries = read_store_file(dir.path(), "settings.json");
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_EQ(*entries, json::object());
    EXPECT_FALSE(fs::exists(file));
    const auto aside = kept_aside(dir.path(), "settings.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside.begin()->second == c.content) << "the damaged content was not kept whole";
    // The next save writes a whole new file, and the damaged one stays where it was put.
    const auto saved = save_store_changes(dir.path(), "settings.json",
                                          set({{"player-settings", {{"volume", 7}}}}));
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
    ASSERT_TRUE(read_store_file(dir.path(), "ai-helper.json"));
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
  const auto dir_entries = read_store_file(dir.path(), "settings.json");
  ASSERT_FALSE(dir_entries);
  EXPECT_NE(dir_entries.error().find("cannot read the store settings.json"), std::string::npos)
      << dir_entries.error();
  EXPECT_TRUE(fs::exists(in_place / "inside"));
  EXPECT_FALSE(save_store_changes(dir.path(), "settings.json", set({{"k", 1}})));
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
    const auto entries = read_store_file(dir.path(), "ai-helper.json");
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
  const auto written = save_store_changes(dir.path(), "settings.json", mine);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, json::parse(R"({"a":10,"c":3,"d":4})"));
  EXPECT_EQ(json::parse(read_file(file)), *written);
  // A cleared store starts from nothing, whatever the file holds.
  StoreChanges cleared = set({{"e", 5}});
  cleared.cleared = true;
  ASSERT_TRUE(save_store_changes(dir.path(), "settings.json", cleared));
  EXPECT_EQ(json::parse(read_file(file)), json::parse(R"({"e":5})"));
}

TEST(StoreFile, TwoProcessesSavingAtOnceKeepEveryKey) {
  TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  constexpr int per_process = 150;
  ASSERT_TRUE(testsupport::in_processes_at_once(2, [&](int p) {
    for (int i = 0; i < per_process; ++i)
      if (!save_store_changes(
              dir.path(), "settings.json",
              set({{"playback-" + std::to_string(p) + "-" + std::to_string(i), i}})))
        return false;
    return true;
  }));
  EXPECT_EQ(json::parse(read_file(file)).size(), 2u * per_process);
}

// Everything below `dir` as it is, links not followed: each entry's kind and content (a file's
// bytes, a link's target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink())
      out[rel] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory())
      out[rel] = "directory";
    else
      out[rel] = "file " + read_file(e.path());
  }
  return out;
}

// Whether names that differ only in case are different files in `dir`.
bool case_sensitive(const fs::path& dir) {
  write_file(dir / "case-probe", "");
  const bool sensitive = !fs::exists(dir / "CASE-PROBE");
  fs::remove(dir / "case-probe");
  return sensitive;
}

TEST(StoreFile, AStoreReachesNoFileThroughALinkNorAnyFileOfTheCore) {
  // What a store through a link would find: damaged content, which a load keeps aside, and a
  // JSON object, which a save rewrites.
  const std::string passwd = "root:x:0:0:root:/root:/bin/sh\n";
  const std::string kvcache = R"({"refresh_token":"kept"})";
  const struct {
    const char* name;
    const char* link;   // made in the data directory, when there is one
    const char* target; // "@out" stands for the directory outside, "@data" for the data directory
    const char* why;    // the refusal's reason; empty for a name refused by its text alone
  } cases[] = {
      {"evil-link/passwd", "evil-link", "@out", "a symbolic link on the way"},
      {"evil-link/settings.json", "evil-link", "@out", "a symbolic link on the way"},
      {"sub/deeper/settings.json", "sub/deeper", "@out", "a symbolic link on the way"},
      {"settings.json", "settings.json", "@out/passwd", "a symbolic link"},
      {"sub/settings.json", "sub/settings.json", "@out/settings.json", "a symbolic link"},
      {"gone.json", "gone.json", "@out/missing.json", "a symbolic link"},
      {"gone/settings.json", "gone", "@out/missing", "a symbolic link on the way"},
      {"self/damaged.json", "self", "@data", "a symbolic link on the way"},
      {"kvcache", nullptr, nullptr, ""},
      {"./kvcache", nullptr, nullptr, ""},
      {"kvcache.lock", nullptr, nullptr, ""},
      {"device_uuid", nullptr, nullptr, ""},
      {"cache", nullptr, nullptr, ""},
      {"cache/segment", nullptr, nullptr, ""},
      {"./cache/new.json", nullptr, nullptr, ""},
      {".kvcache.tmp-0123456789ab", nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir out;
    TempDir data;
    write_file(out.path() / "passwd", passwd);
    write_file(out.path() / "settings.json", kvcache);
    write_file(data.path() / "kvcache", kvcache);
    write_file(data.path() / "kvcache.lock", "");
    write_file(data.path() / "device_uuid", "0b7e1c9a-2f44-4c55-9d7e-3a1f0c8b6d21");
    fs::create_directory(data.path() / "cache");
    write_file(data.path() / "cache" / "segment", "media bytes");
    write_file(data.path() / "damaged.json", "not json");
    fs::create_directory(data.path() / "sub");
    if (c.link) {
      std::string target = c.target;
      if (target.starts_with("@out"))
        target = out.path().string() + target.substr(4);
      else if (target == "@data")
        target = data.path().string();
      fs::create_symlink(target, data.path() / c.link);
    }
    const auto outside = snapshot(out.path());
    const auto inside = snapshot(data.path());
    std::string refusal = std::string("not a store path inside the data directory: ") + c.name;
    if (*c.why != '\0')
      refusal += std::string(" (") + c.why + ")";

    const auto read = read_store_file(data.path(), c.name);
    EXPECT_FALSE(read) << "read as " << read->dump();
    EXPECT_EQ(read ? "" : read.error(), refusal);
    const auto saved = save_store_changes(data.path(), c.name, set({{"k", 1}}));
    EXPECT_FALSE(saved) << "saved as " << saved->dump();
    EXPECT_EQ(saved ? "" : saved.error(), refusal);
    EXPECT_FALSE(write_store_file(data.path(), c.name, json::object()));
    // Nothing was renamed, made, locked or written, inside or out.
    EXPECT_EQ(snapshot(out.path()), outside);
    EXPECT_EQ(snapshot(data.path()), inside);
  }

  // Another spelling of a core file's name is another file where case counts, and the same file,
  // which stays the core's, where it does not.
  TempDir data;
  write_file(data.path() / "kvcache", kvcache);
  const auto saved = save_store_changes(data.path(), "KVCACHE", set({{"k", 1}}));
  if (case_sensitive(data.path())) {
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(json::parse(read_file(data.path() / "KVCACHE")), json::parse(R"({"k":1})"));
  } else {
    EXPECT_FALSE(saved);
  }
  EXPECT_EQ(read_file(data.path() / "kvcache"), kvcache);
}

} // namespace
} // namespace shell
