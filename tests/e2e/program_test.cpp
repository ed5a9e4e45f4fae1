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

TEST(Program, PlaceholderShowsTheDeviceIdAndShutdownEndsWithZero) {
  TempDir home;
  ProgramRun run(TOVIK_PROGRAM, home);
  run.wait_ready();
  Session& page = run.page();
  const std::string shown =
      page.execute("return document.getElementById('device-id').textContent;").get<std::string>();
  const auto file = home.path() / "data" / "com.tovik-player.app" / "device_uuid";
  EXPECT_EQ(shown, read_text(file));
  EXPECT_EQ(shown.size(), 36u);

  const json unknown = page.execute(
      "const e = document.getElementById('unknown-command'); return [e.dataset.state, e.textContent];");
  EXPECT_EQ(unknown[0], "rejected");
  EXPECT_NE(unknown[1].get<std::string>().find("no_such_command"), std::string::npos);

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
  page.save_screenshot("program-placeholder");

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

}  // namespace
}  // namespace e2e
