// The real program: device identity and process control through the page's command channel.
#include "e2e/fixture.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Reads the file's bytes as they are, with no line-ending translation, so the text can be compared
// exactly with the id the page answers.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Core, DeviceIdentitySurvivesAResetUntilTheNextStart) {
  TempDir home;
  const fs::path id_file = home.path() / "data" / "com.tovik-player.app" / "device_uuid";
  std::string first;
  {
    // The braces end this run before the second start on the same home folder, so the second run
    // finds what the reset left on disk.
    ProgramRun run(TOVIK_PROGRAM, home);
    run.wait_ready();
    const json id = run.page().invoke("get_device_id");
    ASSERT_EQ(id["ok"], true) << id;
    first = id["value"].get<std::string>();
    EXPECT_EQ(first, read(id_file));
    EXPECT_EQ(first.size(), 36u);
    EXPECT_TRUE(fs::is_directory(id_file.parent_path() / "cache"));

    const json reset = run.page().invoke("reset_device_id");
    EXPECT_EQ(reset["ok"], true) << reset;
    EXPECT_EQ(reset["value"], "success");
    EXPECT_FALSE(fs::exists(id_file));
    // The reset only removes the file: the running program keeps answering the id it started with.
    EXPECT_EQ(run.page().invoke("get_device_id")["value"], first) << "this run keeps its id";
    // A second reset, with the file already gone, still answers success.
    EXPECT_EQ(run.page().invoke("reset_device_id")["value"], "success") << "already gone";

    // The page's other small commands, through the real channel.
    const json segment = run.page().invoke("start_download_raw_video", {{"url", "https://x/1.ts"}});
    EXPECT_EQ(segment["ok"], true);
    EXPECT_TRUE(segment["value"].is_null());
    EXPECT_EQ(run.page().invoke("send_interaction_data", {{"data", "d"}})["value"], "success");
    const json bad = run.page().invoke("send_interaction_data", {{"data", {{"k", 1}}}});
    EXPECT_EQ(bad["ok"], false);
    EXPECT_NE(bad["value"].get<std::string>().find("data"), std::string::npos) << bad;

    // shutdown_app ends the loop with status 0; its answer may or may not arrive first.
    try {
      run.page().invoke("shutdown_app");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(run.wait_exit(), "exit 0");
  }
  // With the file gone, this start makes a new id and writes it back to the file.
  ProgramRun again(TOVIK_PROGRAM, home);
  again.wait_ready();
  const json id = again.page().invoke("get_device_id");
  ASSERT_EQ(id["ok"], true) << id;
  EXPECT_NE(id["value"], first);
  EXPECT_EQ(id["value"], read(id_file));
}

} // namespace
} // namespace e2e
