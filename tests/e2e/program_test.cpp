// The real program under Xvfb: its start-up, the placeholder page's commands and its exit.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/fixture.h"

namespace e2e {
namespace {

// Reads the whole file as text; a file that cannot be opened gives an empty string, so a missing
// file fails the comparisons below instead of throwing.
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
  // The test expects the page's device identifier to be exactly this file's contents, under the
  // XDG data directory inside the temporary home.
  const auto file = home.path() / "data" / "com.tovik-player.app" / "device_uuid";
  EXPECT_EQ(id["value"], read_text(file));
  // 36 characters is the length of a UUID in its hyphenated text form.
  EXPECT_EQ(id["value"].get<std::string>().size(), 36u);

  const json unknown = page.invoke("no_such_command");
  EXPECT_FALSE(unknown["ok"].get<bool>());
  // An unknown command is answered with ok false and a message that names the command.
  EXPECT_NE(unknown["value"].get<std::string>().find("no_such_command"), std::string::npos);

  // The last script argument is the driver's callback. A rejected fetch reports a string instead
  // of an array, which the check below catches.
  const json assets = page.execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    Promise.all([fetch("/index.html"), fetch("/assets/missing-00000000.js")])
      .then(([doc, missing]) => done([doc.status, doc.headers.get("Content-Security-Policy"),
                                      missing.status]), (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(assets.is_array()) << assets.dump();
  EXPECT_EQ(assets[0], 200);
  const std::string csp = assets[1];
  // Each directive is matched as a substring. The trailing space requires at least one more source
  // after the listed ones.
  for (const char* directive : {"default-src 'self' ipc: http://ipc.localhost ",
                                "connect-src 'self' blob: ipc: http://ipc.localhost ",
                                "script-src 'self' blob: 'unsafe-eval' 'unsafe-inline'",
                                "media-src 'self' blob: ", "img-src 'self' data: blob: "})
    EXPECT_NE(csp.find(directive), std::string::npos) << directive << " in " << csp;
  EXPECT_EQ(assets[2], 404);

  // Two animation frames let the first page paint before the screenshot.
  page.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  page.save_screenshot("program-start");

  // The script's own answer may or may not arrive before the process ends.
  try {
    page.fire("shutdown_app");
  } catch (const std::exception&) {
  }
  // The exit status comes from the recorder, so any failure of the fire call above does not decide
  // the test.
  EXPECT_EQ(run.wait_exit(), "exit 0");
}

// The exit status that the exit recorder wrote for a program started directly.
std::string wait_status(const std::filesystem::path& file) {
  // Polls up to 1200 times at 25 ms, about 30 s. Only the first line counts, and an empty result
  // means the recorder never wrote a status.
  std::string status;
  for (int i = 0; i < 1200 && status.empty(); ++i) {
    std::ifstream in(file);
    std::getline(in, status);
    if (status.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return status;
}

// The environment variable makes setup fail with the text "no disk", which the program must print
// on stderr and answer with exit status 1.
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
  EXPECT_EQ(wait_status(home.path() / "exit-status"), "exit 1");
  EXPECT_NE(read_text(home.path() / "stderr.txt").find("application setup failed: no disk"),
            std::string::npos);
}

TEST(Program, WithoutItsWebExtensionTheProgramDoesNotStart) {
  // A copy of the program with a web-extension directory of its own that lacks the module.
  TempDir home;
  const auto copy = home.path() / "bin" / "tovik-player";
  std::filesystem::create_directories(home.path() / "bin" / "web-extension");
  // The copy sits beside an empty web-extension directory. The expected message shows that the
  // program looks for its module there, next to its own executable.
  std::filesystem::copy_file(TOVIK_PROGRAM, copy);
  Child program({TOVIK_EXIT_RECORDER},
                {{"DISPLAY", display().name()},
                 {"HOME", home.path().string()},
                 {"XDG_DATA_HOME", (home.path() / "data").string()},
                 {"TOVIK_E2E_PROGRAM", copy.string()},
                 {"TOVIK_E2E_STATUS_FILE", (home.path() / "exit-status").string()},
                 {"TOVIK_E2E_STDERR_FILE", (home.path() / "stderr.txt").string()}});
  // A program that cannot find its module ends with status 1 before any window or session exists.
  EXPECT_EQ(wait_status(home.path() / "exit-status"), "exit 1");
  const std::string printed = read_text(home.path() / "stderr.txt");
  EXPECT_NE(printed.find("the web-process extension tovik-web-extension.so is missing (looked in " +
                         (home.path() / "bin" / "web-extension").string() + ")"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace e2e
