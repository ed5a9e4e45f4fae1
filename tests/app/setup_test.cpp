/*
 * Tests how the program picks its per-user data directory and the media framework's registry file
 * from environment variables, how paths are quoted for the start line, and how setup_app prepares
 * the data directory, cache directory, device identifier, device info and configuration. Each case
 * sets variables through fakes::ScopedEnv, which restores them when it goes out of scope, so rows
 * in a loop do not leak into each other. The setup tests capture stdout to check the single quoted
 * "app_data_dir:" line, which is printed before any later step. Starts that are expected to fail
 * run in a child through child::run, because a failed setup ends the process with exit code 1
 * after a "fatal_error:" line.
 */
#include "app/setup.h"
#include "app/surface.h"
#include "child.h"
#include "config/config.h"
#include "config/testing.h"
#include "fakes.h"
#include "platform/hydrogen/hydrogen.h"

#include <fstream>
#include <gtest/gtest.h>
#include <pwd.h>
#include <regex>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using std::nullopt;
using std::optional;
using std::string;

// Reads the home directory from the password database rather than from HOME, because that is the
// fallback the expected paths use when HOME is empty or unset. It answers an empty string when the
// entry or its directory is missing.
std::string user_database_home() {
  const passwd* p = ::getpwuid(::getuid());
  return p != nullptr && p->pw_dir != nullptr ? p->pw_dir : "";
}

// One row: the values for XDG_DATA_HOME and HOME, where nullopt means unset, and the path
// user_data_dir should answer.
struct DirCase {
  optional<string> xdg, home;
  string expected; // "@db" stands for the user database's home
};

TEST(UserDataDir, FollowsTheXdgRule) {
  // The rows show the rule. An absolute XDG_DATA_HOME wins, while an empty or relative one is
  // ignored. Next comes HOME plus .local/share, with a trailing slash on HOME not doubled. With
  // HOME empty or unset, the database home is used, so {"rel/x", unset} gives the database home
  // plus .local/share.
  const std::vector<DirCase> cases = {
      {"/tmp/x", "/home/user", "/tmp/x"},
      {"/tmp/x", nullopt, "/tmp/x"},
      {"", "/home/user", "/home/user/.local/share"},
      {"data", "/home/user", "/home/user/.local/share"},
      {nullopt, "/home/user", "/home/user/.local/share"},
      {nullopt, "/home/user/", "/home/user/.local/share"},
      {nullopt, "", "@db/.local/share"},
      {nullopt, nullopt, "@db/.local/share"},
      {"rel/x", nullopt, "@db/.local/share"},
  };
  const string db = user_database_home();
  // Without a database home the "@db" rows would have nothing to compare against, so the test
  // stops here.
  ASSERT_FALSE(db.empty()) << "this machine's user has no home entry";
  for (const auto& c : cases) {
    fakes::ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    fakes::ScopedEnv home("HOME", c.home);
    string want = c.expected;
    // A "@db" row is rewritten to the real home, for example database home "/home/u" gives
    // "/home/u/.local/share".
    if (want.starts_with("@db"))
      want = (fs::path(db) / ".local/share").string();
    const auto got = shell::user_data_dir();
    ASSERT_TRUE(got.has_value()) << c.expected;
    EXPECT_EQ(got->string(), want)
        << "XDG_DATA_HOME=" << c.xdg.value_or("(unset)") << " HOME=" << c.home.value_or("(unset)");
  }
  // app_data_dir is user_data_dir with the application identifier appended.
  fakes::ScopedEnv xdg("XDG_DATA_HOME", "/tmp/x");
  EXPECT_EQ(app::app_data_dir().value(), fs::path("/tmp/x/com.tovik-player.app"));
}

// Registry row: four environment values, where nullopt means unset, and the directory the registry
// file must sit in, or nullopt when no file should be chosen.
struct RegistryCase {
  optional<string> gst_registry, gst_registry_1_0, xdg_cache, home;
  optional<string> expected_dir; // nothing: the media framework keeps its own default
};

TEST(MediaRegistryFile, LivesInTheProgramsCacheDirectoryUnlessTheUserNamedOne) {
  const string db = user_database_home();
  ASSERT_FALSE(db.empty()) << "this machine's user has no home entry";
  // Rule from the rows: a non-empty GST_REGISTRY or GST_REGISTRY_1_0 makes media_registry_file
  // answer nothing, and an empty value counts as unset. Otherwise the directory is an absolute
  // XDG_CACHE_HOME, else HOME/.cache, else the database home's .cache, followed by the application
  // identifier and gstreamer-1.0.
  const std::vector<RegistryCase> cases = {
      {nullopt, nullopt, "/tmp/c", "/home/user", "/tmp/c/com.tovik-player.app/gstreamer-1.0"},
      {nullopt, nullopt, nullopt, "/home/user",
       "/home/user/.cache/com.tovik-player.app/gstreamer-1.0"},
      {nullopt, nullopt, "cache", "/home/user",
       "/home/user/.cache/com.tovik-player.app/gstreamer-1.0"},
      {nullopt, nullopt, "", nullopt, db + "/.cache/com.tovik-player.app/gstreamer-1.0"},
      {"", "", "/tmp/c", nullopt, "/tmp/c/com.tovik-player.app/gstreamer-1.0"},
      {"/srv/mine.bin", nullopt, "/tmp/c", "/home/user", nullopt},
      {nullopt, "/srv/mine.bin", "/tmp/c", "/home/user", nullopt},
      {"/srv/a.bin", "/srv/b.bin", nullopt, nullopt, nullopt},
  };
  for (const auto& c : cases) {
    fakes::ScopedEnv r("GST_REGISTRY", c.gst_registry);
    fakes::ScopedEnv r1("GST_REGISTRY_1_0", c.gst_registry_1_0);
    fakes::ScopedEnv xdg("XDG_CACHE_HOME", c.xdg_cache);
    fakes::ScopedEnv home("HOME", c.home);
    const auto got = shell::media_registry_file("com.tovik-player.app");
    const string where = "GST_REGISTRY=" + c.gst_registry.value_or("(unset)") +
                         " GST_REGISTRY_1_0=" + c.gst_registry_1_0.value_or("(unset)") +
                         " XDG_CACHE_HOME=" + c.xdg_cache.value_or("(unset)");
    if (!c.expected_dir) {
      EXPECT_FALSE(got.has_value()) << where;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << where;
    // Only the directory is compared exactly; the file name can vary, so it is matched against the
    // pattern registry.<word>.bin.
    EXPECT_EQ(got->parent_path().string(), *c.expected_dir) << where;
    EXPECT_TRUE(
        std::regex_match(got->filename().string(), std::regex(R"(registry\.[A-Za-z0-9_]+\.bin)")))
        << got->string();
  }
}

TEST(QuotePath, EscapesAsTheStartLineShowsIt) {
  const std::vector<std::pair<string, string>> cases = {
      {"/home/user/.local/share/com.tovik-player.app",
       R"("/home/user/.local/share/com.tovik-player.app")"},
      {"/tmp/a\"b", R"("/tmp/a\"b")"},
      {"/tmp/a\\b", R"("/tmp/a\\b")"},
      {"a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},       // NEL, a C1 control
      {"\xE2\x80\x8B", R"("\u{200b}")"}, // zero-width space, a format character
      {"\xC2\xA0", R"("\u{a0}")"},       // no-break space
      {"\xEF\xBB\xBF", R"("\u{feff}")"},
      {"\xEE\x80\x80", R"("\u{e000}")"}, // private use
      {"/\xE7\x94\xA8\xE6\x88\xB7/\xC3\xA9 x'", "\"/\xE7\x94\xA8\xE6\x88\xB7/\xC3\xA9 x'\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""}, // emoji print as themselves
      {"/a\xFF"
       "b",
       R"("/a\xFFb")"},
      {"\xC0\x80", R"("\xC0\x80")"},         // overlong NUL
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"}, // a surrogate
      {"\xE2\x82", R"("\xE2\x82")"},         // cut short
      {"", R"("")"},
  };
  for (const auto& [in, want] : cases)
    EXPECT_EQ(app::quote_path(in), want) << want;
}

// ensure_directory creates missing parents too, and each new directory gets 0777 less the mask:
// with 027 both levels come out 0750.
TEST(EnsureDirectory, MakesParentsWithTheMaskAndLeavesWhatExists) {
  fakes::TempDir dir;
  // The mask is changed only around the creation call and restored right after, so later file
  // operations in the test process keep the old mask.
  const mode_t old_mask = ::umask(027);
  const fs::path deep = dir.path() / "a" / "b";
  ASSERT_TRUE(app::ensure_directory(deep).has_value());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);

  // A regular file where the directory should be is not this step's business.
  const fs::path file = dir.path() / "file";
  std::ofstream(file) << "x";
  // Any existing entry counts as success, and the regular file is neither replaced nor altered.
  EXPECT_TRUE(app::ensure_directory(file).has_value());
  EXPECT_TRUE(fs::is_regular_file(file));

  const auto under_file = app::ensure_directory(file / "sub");
  ASSERT_FALSE(under_file.has_value());
  // The error text is the system's message for the errno, here ENOTDIR because a path component is
  // a regular file.
  EXPECT_EQ(under_file.error(), std::strerror(ENOTDIR));
}

// Fixture for full starts. TearDown clears the registered state, the registered handle and the
// stored configuration, so one test's registration never reaches the next.
class SetupApp : public ::testing::Test {
protected:
  // hydro_init must return non-negative before any start; asserting in SetUpTestSuite stops the
  // whole suite if it fails.
  static void SetUpTestSuite() { ASSERT_GE(hydro_init(), 0); }
  void TearDown() override {
    app::register_state(nullptr);
    app::register_app_handle(nullptr);
    config::testing::clear_config();
  }
  fakes::TempDir dir;
  fakes::AppHandle handle;
};

TEST_F(SetupApp, PreparesEverythingAndRegistersTheState) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "x").string());
  const fs::path data = dir.path() / "x" / "com.tovik-player.app";
  // Storing a non-default record first lets the check on get_config show that setup replaces it
  // with the defaults.
  config::set_config({"http", "ws", "stale:1", "k"});

  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(app::setup_app(handle).has_value());
  // Exactly one line is printed, with the data directory quoted the way quote_path does it.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "app_data_dir: \"" + data.string() + "\"\n");

  const auto state = app::registered_state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->data_dir, data);
  EXPECT_EQ(state->cache_dir, data / "cache");
  EXPECT_TRUE(fs::is_directory(data / "cache"));
  EXPECT_TRUE(std::regex_match(state->device_id, std::regex("[0-9a-f-]{36}")));
  EXPECT_TRUE(state->api.api == nullptr);
  const auto info = nlohmann::json::parse(state->device_info);
  // device_info is JSON text, and the machine's loopback interface is expected among its interface
  // keys.
  EXPECT_TRUE(info.contains("net-mac:lo"));
  EXPECT_EQ(config::get_config(), config::default_config()) << "the defaults replace the old";

  // A second start reuses the directory and the identifier.
  const std::string first = state->device_id;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(app::setup_app(handle).has_value());
  // Only the presence of the line is checked on the second start.
  EXPECT_NE(::testing::internal::GetCapturedStdout().find("app_data_dir: "), std::string::npos);
  EXPECT_EQ(app::registered_state()->device_id, first);

  // The commands find what the hook registered.
  auto r = std::make_shared<fakes::Responder>();
  // The command is served from the state registered by setup_app, and the responder records the
  // value it is given.
  ASSERT_TRUE(app::dispatch_command(fakes::request("get_device_id", nlohmann::json::object(), r)));
  EXPECT_EQ(r->value(), first);
}

TEST_F(SetupApp, AQuoteInThePathIsEscapedInTheLine) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "a\"b").string());
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(app::setup_app(handle).has_value());
  // Worked example: the directory name a"b appears as a\"b inside the quoted line.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "app_data_dir: \"" + dir.path().string() + "/a\\\"b/com.tovik-player.app\"\n");
}

// The data directory would lie under a regular file, so creating it fails with ENOTDIR. The test
// runs in a child because the failure ends the process.
TEST_F(SetupApp, ADataDirectoryThatCannotBeMadeEndsTheProcessBeforeAnythingElse) {
  std::ofstream(dir.path() / "file") << "x";
  fakes::ScopedEnv xdg("XDG_DATA_HOME", (dir.path() / "file" / "sub").string());
  const auto o = child::run([&] {
    config::testing::clear_config();
    config::testing::set_main_api_host("changed.example");
    (void)app::setup_app(handle);
  });
  EXPECT_EQ(o.exit_code, 1);
  // The output holds only the data-directory line and the fatal line, so setup stops at its first
  // failing step without printing anything more.
  EXPECT_EQ(o.out, "app_data_dir: \"" + dir.path().string() +
                       "/file/sub/com.tovik-player.app\"\nfatal_error: " + std::strerror(ENOTDIR) +
                       "\n");
}

TEST_F(SetupApp, AnUnreadableIdentifierEndsTheProcess) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  // A directory named device_uuid makes reading the identifier fail with EISDIR.
  fs::create_directories(dir.path() / "com.tovik-player.app" / "device_uuid");
  const auto o = child::run([&] { (void)app::setup_app(handle); });
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.out.find("\nfatal_error: " + std::string(std::strerror(EISDIR)) + "\n"),
            std::string::npos)
      << o.out;
  // The cache directory was not made, which shows the identifier is read before the cache step.
  EXPECT_FALSE(fs::exists(dir.path() / "com.tovik-player.app" / "cache"));
}

TEST_F(SetupApp, ACacheEntryThatIsAFileIsLeftAlone) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  fs::create_directories(dir.path() / "com.tovik-player.app");
  std::ofstream(dir.path() / "com.tovik-player.app" / "cache") << "";
  // A regular file named cache does not stop the start: the child gets past setup_app and prints
  // its marker.
  const auto o = child::run([&] {
    (void)app::setup_app(handle);
    std::fputs("registered\n", stdout);
  });
  // The child ends with 77 rather than the 1 of a fatal error.
  EXPECT_EQ(o.exit_code, 77);
  EXPECT_NE(o.out.find("registered"), std::string::npos);
}

TEST_F(SetupApp, ACacheDirectoryThatCannotBeMadeEndsTheProcess) {
  fakes::ScopedEnv xdg("XDG_DATA_HOME", dir.path().string());
  fs::create_directories(dir.path() / "com.tovik-player.app");
  // A link to nowhere: the status query fails, and so does making the directory.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "com.tovik-player.app" / "cache");
  const auto o = child::run([&] { (void)app::setup_app(handle); });
  EXPECT_EQ(o.exit_code, 1);
  // The fatal line carries EEXIST, the failure of creating a directory where the dangling link
  // already stands.
  EXPECT_NE(o.out.find("\nfatal_error: " + std::string(std::strerror(EEXIST)) + "\n"),
            std::string::npos)
      << o.out;
}

} // namespace
