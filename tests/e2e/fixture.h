// Shared set-up of the end-to-end tests: one X display per test program, and a session of the
// program under test with a fresh home and data directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <string>

#include "e2e/support/webdriver.h"

namespace e2e {

inline Display& display() {
  static Display d;
  return d;
}

// The media framework's plugin registry that every program run of this build shares, as a
// returning user's machine keeps one: each run has a fresh home, and without it every first
// video would wait seconds for the framework to build a new registry. A test that wants the
// program's own choice passes GST_REGISTRY empty.
inline std::string kept_media_registry() {
  const std::filesystem::path dir = std::filesystem::path(TOVIK_BINARY_DIR) / "tests" / "e2e";
  std::filesystem::create_directories(dir);
  return (dir / "gstreamer-registry.bin").string();
}

// One run of a program, with the directories it writes to kept across runs of the same test.
class ProgramRun {
 public:
  ProgramRun(const std::filesystem::path& program, const TempDir& home,
      std::map<std::string, std::string> env = {}) : status_file_(home.path() / "exit-status") {
    std::filesystem::remove(status_file_);
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home.path() / "data").string();
    env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
    env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
    env.try_emplace("GST_REGISTRY", kept_media_registry());
    env["TOVIK_E2E_PROGRAM"] = program.string();
    env["TOVIK_E2E_STATUS_FILE"] = status_file_.string();
    env["TOVIK_E2E_STDERR_FILE"] = (home.path() / "stderr.txt").string();
    // For sanitizer builds: what system libraries keep to the end is not the program's leak.
    env["LSAN_OPTIONS"] = "suppressions=" TOVIK_SOURCE_DIR "/tests/e2e/lsan.supp";
    env["TSAN_OPTIONS"] = "suppressions=" TOVIK_SOURCE_DIR "/tests/tsan.supp";
    session_ = std::make_unique<Session>(SessionOptions{display().name(), TOVIK_EXIT_RECORDER, env});
  }
  Session& page() { return *session_; }
  // Waits until the program has ended; answers "exit N" or "signal N".
  std::string wait_exit() {
    for (int i = 0; i < 1200; ++i) {
      std::ifstream in(status_file_);
      std::string line;
      if (std::getline(in, line) && !line.empty()) return line;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "still running";
  }
  // Waits for the page to have loaded; on the stand-in page, also for its first answers.
  void wait_ready() {
    session_->wait_for(
        "if (location.origin !== 'app://localhost' || document.readyState !== 'complete') return false;"
        "const e = document.getElementById('device-id'); return !e || e.dataset.state !== 'pending';");
  }

 private:
  std::filesystem::path status_file_;
  std::unique_ptr<Session> session_;
};

}  // namespace e2e
