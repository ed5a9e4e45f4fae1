// The program and the stand-in service as the demo runs them: a session over TLS on the main
// API host, a login through the commands, and the catalogue it then reaches.
#include "e2e/demo.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

TEST(Demo, LoginThroughTheCommandsReachesTheCatalogueOverTls) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  const json result = run.login();
  EXPECT_EQ(result["status"], "success") << result;
  const json playlist = run.page().invoke("get_playlist");
  ASSERT_EQ(playlist["ok"], true) << playlist;
  const json parsed = json::parse(playlist["value"].get<std::string>());
  EXPECT_FALSE(parsed["courses"].empty()) << parsed;
  EXPECT_EQ(run.kvcache("endpoint"), "main");
  const auto ops = service.operations();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops.front(), "/kx/users/login");
}

}  // namespace
}  // namespace e2e
