// The real program under Xvfb: its start-up, the placeholder page's commands and its exit.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/fixture.h"

namespace e2e {
namespace {

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Program, AnswersThePageAndShutdownEndsWithZero) {
  TempDir home;
  ProgramRun run(TOVIK_PROGRAM, home);
  run.wait_ready();
  Session& page = run.page();
  const json id = page.invoke("get_device_id");
  ASSERT_TRUE(id["ok"].get<bool>()) << id.dump();
  const auto file = home.path() / "data" / "com.tovik-player.app" / "device_uuid";
  EXPECT_EQ(id["value"], read_text(file));
  EXPECT_EQ(id["value"].get<std::string>().size(), 36u);

  const json unknown = page.invoke("no_such_command");
  EXPECT_FALSE(unknown["ok"].get<bool>());
  EXPECT_NE(unknown["value"].get<std::string>().find("no_such_command"), std::string::npos);

  const json assets = page.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    Promise.all([fetch("/index.html"), fetch("/assets/missing-00000000.js")])
      .then(([doc, missing]) => done([doc.status, doc.headers.get("Content-Security-Policy"),
                                      missing.status]), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(assets.is_array()) << assets.dump();
  EXPECT_EQ(assets[0], 200);
  const std::string csp = assets[1];
  for (const char* directive : {"default-src 'self' ipc: http://ipc.localhost ",
                                "connect-src 'self' blob: ipc: http://ipc.localhost ",
                                "script-src 'self' blob: 'unsafe-eval' 'unsafe-inline'",
                                "media-src 'self' blob: ", "img-src 'self' data: blob: "})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive << " in " << csp;
  EXPECT_EQ(assets[2], 404);

  page.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  page.save_screenshot("program-start");

  // The script's own answer may or may not arrive before the process ends.
  try {
    page.execute(R"JS(
      fetch("ipc://localhost/shutdown_app", { method: "POST",
        headers: { "Content-Type": "application/json" }, body: "{}" }).catch(() => {});
    )JS");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(run.wait_exit(), "exit 0");
}

TEST(Program, ASetupFailureIsReportedAndEndsWithAnError) {
  TempDir home;
  // Started directly: no WebDriver session can be made with a program that ends at once.
  Child program({TOVIK_EXIT_RECORDER},
                {{"DISPLAY", display().name()},
                 {"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                 {"TOVIK_TEST_SETUP_FAIL", "no disk"},
                 {"TOVIK_E2E_PROGRAM", TOVIK_SHELL_HOST},
                 {"TOVIK_E2E_STATUS_FILE", (home.path() / "exit-status").string()},
                 {"TOVIK_E2E_STDERR_FILE", (home.path() / "stderr.txt").string()}});
  std::string status;
  for (int i = 0; i < 1200 && status.empty(); ++i) {
    std::ifstream in(home.path() / "exit-status");
    std::getline(in, status);
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(status, "exit 1");
  EXPECT_NE(read_text(home.path() / "stderr.txt").find("application setup failed: no disk"),
            std::string::npos);
}

}  // namespace
}  // namespace e2e
