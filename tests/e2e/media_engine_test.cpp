// The web engine's media side in the real program: its framework's plugin registry lives in the
// program's own cache directory, and the page starts the engine once the course list is shown,
// before any video is asked for.
#include "e2e/demo.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> registry_files(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (std::regex_match(e.path().filename().string(),
                         std::regex(R"(registry\.[A-Za-z0-9_]+\.bin)")))
      out.push_back(e.path().filename().string());
  return out;
}

TEST(MediaEngine, WarmedAfterTheCourseListWithItsRegistryInTheProgramsCache) {
  DemoService service;
  TempDir home;
  // An empty GST_REGISTRY names no registry: the program makes its own choice.
  DemoRun run(home, {{"GST_REGISTRY", ""}});
  run.login();
  run.go_to("/courses", "return document.querySelector('.course-card') !== null;");
  run.page().wait_for("return performance.getEntriesByName('media-engine-warm').length === 1;");

  const fs::path dir = home.path() / "cache" / "com.tovik-player.app" / "gstreamer-1.0";
  EXPECT_EQ(registry_files(dir).size(), 1u) << dir;
  // The media cache folder, which the page measures and empties, holds nothing of it.
  EXPECT_TRUE(registry_files(home.path() / "data" / "com.tovik-player.app" / "cache").empty());

  // The warm-up downloads nothing.
  for (const auto& r : service.requests())
    EXPECT_EQ(r.value("target", "").rfind("/hls/", 0), std::string::npos) << r.dump();
}

} // namespace
} // namespace e2e
