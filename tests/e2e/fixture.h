// Shared set-up of the end-to-end tests: one X display per test program, and a session of the
// program under test with a fresh home and data directory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <memory>
#include <thread>
#include <string>

#include "e2e/isolation.h"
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
      std::map<std::string, std::string> env = {})
      : status_file_(home.path() / "exit-status"), stderr_file_(home.path() / "stderr.txt") {
    std::filesystem::remove(status_file_);
    env["HOME"] = home.path().string();
    env["XDG_DATA_HOME"] = (home.path() / "data").string();
    env["XDG_CONFIG_HOME"] = (home.path() / "config").string();
    env["XDG_CACHE_HOME"] = (home.path() / "cache").string();
    env.try_emplace("GST_REGISTRY", kept_media_registry());
    env["TOVIK_E2E_PROGRAM"] = program.string();
    env["TOVIK_E2E_STATUS_FILE"] = status_file_.string();
    env["TOVIK_E2E_STDERR_FILE"] = stderr_file_.string();
    // For sanitizer builds: what system libraries keep to the end is not the program's leak, and
    // what they synchronise where the thread sanitizer cannot see it is not the program's race.
    // Options already set for the test (halt_on_error=1, ...) reach the program as well.
    add_option(env, "LSAN_OPTIONS", "suppressions=" TOVIK_SOURCE_DIR "/tests/e2e/lsan.supp");
    add_option(env, "TSAN_OPTIONS", "suppressions=" TOVIK_SOURCE_DIR "/tests/tsan.supp");
    session_ = std::make_unique<Session>(SessionOptions{display().name(), TOVIK_EXIT_RECORDER, env});
  }
  // Ends the program (if it still runs) and fails the test when the program's sanitizer reported
  // a fault in the meantime: most runs end by a signal, so its exit status cannot tell.
  ~ProgramRun() {
    session_.reset();
    std::ifstream in(stderr_file_);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const char* head : {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:"})
      if (const auto at = text.find(head); at != std::string::npos)
        ADD_FAILURE() << "the program's sanitizer reported:\n" << text.substr(at, 6000);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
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
  // Waits until the program has written `text` to its standard error `times` times (or ten
  // seconds have passed); answers how often it has.
  std::size_t wait_stderr(const std::string& text, std::size_t times = 1) {
    std::size_t seen = 0;
    for (int i = 0; i < 400; ++i) {
      std::ifstream in(stderr_file_);
      const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      seen = 0;
      for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size()))
        ++seen;
      if (seen >= times) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return seen;
  }
  // Waits for the page to have loaded; on the stand-in page, also for its first answers.
  void wait_ready() {
    session_->wait_for(
        "if (location.origin !== 'app://localhost' || document.readyState !== 'complete') return false;"
        "const e = document.getElementById('device-id'); return !e || e.dataset.state !== 'pending';");
  }

 private:
  // Adds a sanitizer option after those the variable holds already (here or in the test's own
  // environment); a later option wins.
  static void add_option(std::map<std::string, std::string>& env, const std::string& name,
                         const std::string& option) {
    std::string value = env.contains(name) ? env[name] : "";
    if (value.empty())
      if (const char* inherited = std::getenv(name.c_str())) value = inherited;
    env[name] = value.empty() ? option : value + ":" + option;
  }
  std::filesystem::path status_file_;
  std::filesystem::path stderr_file_;
  std::unique_ptr<Session> session_;
};

// Loads a path of the page afresh, as a reload of that address: the window loads the page's own
// origin only at its start address and by a reload of the address it shows, so the path is made
// the shown one first (by the page's history, as its router does) and then reloaded.
inline void load_path(Session& page, const std::string& path) {
  page.wait_for("return location.origin === 'app://localhost';");
  page.execute("history.replaceState(null, '', arguments[0]);", nlohmann::json::array({path}));
  page.reload();
}

// The user's default application for web, mail and phone addresses, replaced in a test's home
// by a recorder that writes each address it is handed as a line of a file. Made before the
// program starts, so that the program's look-up finds it.
class DefaultApplication {
 public:
  explicit DefaultApplication(const TempDir& home) : opened_(home.path() / "opened.txt") {
    const auto apps = home.path() / "data" / "applications";
    std::filesystem::create_directories(apps);
    std::filesystem::create_directories(home.path() / "config");
    const auto script = home.path() / "record-open.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> \"" << opened_.string() << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::ofstream(apps / "tovik-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
           "x-scheme-handler/tel;\nNoDisplay=true\n";
    std::ofstream(home.path() / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "x-scheme-handler/http=tovik-recorder.desktop\nx-scheme-handler/https=tovik-recorder.desktop\n"
        << "x-scheme-handler/mailto=tovik-recorder.desktop\nx-scheme-handler/tel=tovik-recorder.desktop\n";
  }
  // The addresses opened so far, once `count` of them have arrived (or after ten seconds).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {
      lines.clear();
      std::ifstream in(opened_);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return lines;
  }
  // Everything opened before `last`: the page opens `last` itself and waits for it, so that
  // whatever was handed over earlier has arrived too.
  std::vector<std::string> opened_before(Session& page, const std::string& last) const {
    page.invoke("plugin:opener|open_url", {{"url", last}});
    for (int i = 0; i < 400; ++i) {
      auto lines = opened(0);
      if (!lines.empty() && lines.back() == last) {
        lines.pop_back();
        return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("the default application never received " + last);
  }

 private:
  std::filesystem::path opened_;
};

}  // namespace e2e
