// The store module's files: saved after changes, on a normal exit, never on a fatal exit or a
// restart, and a damaged file is kept aside while the store opens empty.
#include "e2e/fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>

namespace e2e {
namespace {

std::filesystem::path store_file(const TempDir& home, const std::string& name) {
  return home.path() / "data" / "com.tovik-player.app" / name;
}

std::optional<json> read_json(const std::filesystem::path& p) {
  std::ifstream in(p);
  if (!in)
    return std::nullopt;
  return json::parse(in, nullptr, false);
}

json value_of(Session& page, const std::string& name, const json& args) {
  const json answer = page.invoke(name, args);
  EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
  return answer["value"];
}

std::uint64_t load(Session& page, const std::string& path, json auto_save) {
  return value_of(page, "plugin:store|load", {{"path", path}, {"autoSave", auto_save}})
      .get<std::uint64_t>();
}

// Asks for a call whose answer may never come because the process ends on it.
void fire(Session& page, const std::string& name) {
  try {
    page.fire(name);
  } catch (const std::exception&) {
  }
}

TEST(Store, ValuesSurviveARestartOfTheProgram) {
  TempDir home;
  {
    ProgramRun run(TOVIK_PROGRAM, home);
    run.wait_ready();
    const auto rid = load(run.page(), "settings.json", 100);
    value_of(
        run.page(), "plugin:store|set",
        {{"rid", rid}, {"key", "player-settings"}, {"value", {{"volume", 0}, {"speed", 1.5}}}});
    value_of(run.page(), "plugin:store|set",
             {{"rid", rid}, {"key", "playback-s1"}, {"value", 69.5}});
    fire(run.page(), "shutdown_app");
    ASSERT_EQ(run.wait_exit(), "exit 0");
  }
  ProgramRun run(TOVIK_PROGRAM, home);
  run.wait_ready();
  Session& page = run.page();
  const auto rid = load(page, "settings.json", 100);
  EXPECT_EQ(value_of(page, "plugin:store|get", {{"rid", rid}, {"key", "player-settings"}}),
            json::array({{{"volume", 0}, {"speed", 1.5}}, true}));
  EXPECT_EQ(value_of(page, "plugin:store|get", {{"rid", rid}, {"key", "missing"}}),
            json::array({nullptr, false}));
  EXPECT_EQ(value_of(page, "plugin:store|keys", {{"rid", rid}}),
            json::array({"playback-s1", "player-settings"}));
  EXPECT_EQ(value_of(page, "plugin:store|length", {{"rid", rid}}), 2);
  EXPECT_EQ(value_of(page, "plugin:store|has", {{"rid", rid}, {"key", "playback-s1"}}), true);
  EXPECT_EQ(value_of(page, "plugin:store|delete", {{"rid", rid}, {"key", "playback-s1"}}), true);
  EXPECT_EQ(value_of(page, "plugin:store|delete", {{"rid", rid}, {"key", "playback-s1"}}), false);
  EXPECT_EQ(value_of(page, "plugin:store|entries", {{"rid", rid}}),
            json::array({json::array({"player-settings", {{"volume", 0}, {"speed", 1.5}}})}));
  EXPECT_EQ(value_of(page, "plugin:store|get_store", {{"path", "settings.json"}}), rid);
  EXPECT_EQ(value_of(page, "plugin:store|get_store", {{"path", "other.json"}}), nullptr);
  EXPECT_EQ(load(page, "settings.json", 100), rid);
  // A path that would leave the data directory is refused.
  for (const char* bad : {"../escape.json", "/tmp/escape.json", ""})
    EXPECT_FALSE(run.page().invoke("plugin:store|load", {{"path", bad}})["ok"].get<bool>()) << bad;
}

TEST(Store, ChangesAreSavedSoonAfterwardsWhileTheProgramRuns) {
  TempDir home;
  ProgramRun run(TOVIK_PROGRAM, home);
  run.wait_ready();
  const auto rid = load(run.page(), "ai-helper.json", 20);
  value_of(run.page(), "plugin:store|set",
           {{"rid", rid}, {"key", "messages"}, {"value", json::array({"hi"})}});
  const auto file = store_file(home, "ai-helper.json");
  for (int i = 0; i < 1000 && !read_json(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_json(file), json({{"messages", json::array({"hi"})}}));
}

// A change that automatic saving would not write yet (it is off) reaches the disk only when
// the program ends through its event loop.
struct ExitRoad {
  const char* name;
  bool real_program;
  const char* command; // null: close the window
  const char* status;
  bool saved;
};

class StoreExit : public ::testing::TestWithParam<ExitRoad> {};

TEST_P(StoreExit, SavesOnlyWhenTheLoopEnds) {
  const ExitRoad road = GetParam();
  TempDir home;
  ProgramRun run(road.real_program ? TOVIK_PROGRAM : TOVIK_SHELL_HOST, home);
  run.wait_ready();
  const auto rid = load(run.page(), "settings.json", false);
  value_of(run.page(), "plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
  fire(run.page(), road.command ? road.command : "plugin:window|close");
  EXPECT_EQ(run.wait_exit(), road.status);
  const auto saved = read_json(store_file(home, "settings.json"));
  if (road.saved)
    EXPECT_EQ(saved, json({{"k", "v"}}));
  else
    EXPECT_FALSE(saved.has_value()) << saved->dump();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, StoreExit,
    ::testing::Values(ExitRoad{"WindowClosed", true, nullptr, "exit 0", true},
                      ExitRoad{"ShutdownApp", true, "shutdown_app", "exit 0", true},
                      ExitRoad{"RestartApp", true, "restart_app", "exit 0", false},
                      ExitRoad{"FatalExit", false, "exit_now", "exit 1", false}),
    [](const ::testing::TestParamInfo<ExitRoad>& road) { return std::string(road.param.name); });

TEST(Store, AFileThatIsNotJsonIsKeptAsideAndTheStoreOpensEmpty) {
  using namespace std::string_literals;
  const std::string object = "{\"player-settings\": {\"volume\": 3}}";
  const struct {
    const char* name;
    std::string content;
  } damaged[] = {
      {"settings.json", "{\"player-settings\": {\"volume\": 3"},
      {"ai-helper.json", object + '\0' + "garbage"},
      {"bom.json", "\xEF\xBB\xBF" + object},
  };
  TempDir home;
  for (const auto& d : damaged) {
    const auto file = store_file(home, d.name);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << d.content;
  }
  {
    ProgramRun run(TOVIK_PROGRAM, home);
    run.wait_ready();
    for (const auto& d : damaged) {
      SCOPED_TRACE(d.name);
      const auto rid = load(run.page(), d.name, false);
      EXPECT_EQ(value_of(run.page(), "plugin:store|keys", {{"rid", rid}}), json::array());
      value_of(run.page(), "plugin:store|set", {{"rid", rid}, {"key", "k"}, {"value", d.name}});
      EXPECT_EQ(run.wait_stderr(std::string("store: ") + store_file(home, d.name).string()), 1u);
    }
    fire(run.page(), "shutdown_app");
    EXPECT_EQ(run.wait_exit(), "exit 0");
  }
  for (const auto& d : damaged) {
    SCOPED_TRACE(d.name);
    // The store was written anew, and the damaged content is still there, whole, beside it.
    EXPECT_EQ(read_json(store_file(home, d.name)), json({{"k", d.name}}));
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(store_file(home, "")))
      if (e.path().filename().string().starts_with(std::string(d.name) + ".damaged-")) {
        std::ifstream in(e.path(), std::ios::binary);
        kept.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
    EXPECT_EQ(kept, std::vector<std::string>{d.content});
  }
}

// Everything below `dir` as it is, links not followed: each entry's kind and content.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string rel = e.path().lexically_relative(dir).string();
    if (e.is_symlink()) {
      out[rel] = "link to " + std::filesystem::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      out[rel] = "directory";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      out[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// What of the data directory a store must not touch: the core's files with their content, the
// media cache, and every lock or damaged file beside them. The web engine's own folders there
// change as it likes.
std::map<std::string, std::string> core_files(const std::filesystem::path& data) {
  std::map<std::string, std::string> out;
  for (const auto& [name, what] : snapshot(data)) {
    const bool top = name.find('/') == std::string::npos;
    if (name == "kvcache" || name == "device_uuid" || name.starts_with("cache") ||
        (top && (name.ends_with(".lock") || name.find(".damaged-") != std::string::npos)))
      out[name] = what;
  }
  return out;
}

// The page's store reaches neither a file through a link out of the data directory nor the
// core's own files in it: each is refused, and nothing is renamed, locked or made.
TEST(Store, NoStoreReachesThroughALinkOrIntoTheCoresFiles) {
  TempDir home, outside;
  std::ofstream(outside.path() / "passwd") << "root:x:0:0:root:/root:/bin/sh\n";
  ProgramRun run(TOVIK_PROGRAM, home);
  run.wait_ready();
  Session& page = run.page();
  ASSERT_TRUE(
      page.invoke("set_kvcache", {{"key", "refresh_token"}, {"value", "kept"}})["ok"].get<bool>());
  const auto data = store_file(home, "");
  std::filesystem::create_symlink(outside.path(), data / "evil-link");
  std::filesystem::create_symlink(outside.path() / "passwd", data / "passwd.json");
  const auto outside_before = snapshot(outside.path());
  const auto core_before = core_files(data);
  ASSERT_TRUE(core_before.contains("kvcache"));
  ASSERT_TRUE(core_before.contains("device_uuid"));
  ASSERT_TRUE(core_before.contains("cache"));
  for (const char* bad : {"evil-link/passwd", "evil-link/new.json", "passwd.json", "kvcache",
                          "./kvcache", "kvcache.lock", "device_uuid", "cache/x.json"}) {
    SCOPED_TRACE(bad);
    const json loaded = page.invoke("plugin:store|load", {{"path", bad}});
    EXPECT_FALSE(loaded["ok"].get<bool>()) << loaded.dump();
    EXPECT_NE(loaded.dump().find("not a store path inside the data directory"), std::string::npos)
        << loaded.dump();
    // Nor is there any such store open.
    const json open = page.invoke("plugin:store|get_store", {{"path", bad}});
    EXPECT_TRUE(!open["ok"].get<bool>() || open["value"].is_null()) << open.dump();
  }
  EXPECT_EQ(snapshot(outside.path()), outside_before);
  EXPECT_EQ(core_files(data), core_before);
  EXPECT_EQ(value_of(page, "get_kvcache", {{"key", "refresh_token"}}), "kept");
}

} // namespace
} // namespace e2e
