// A small WebDriver client for the end-to-end tests: an X server of its own (Xvfb), a
// WebKitWebDriver on a free port, and sessions that drive the program's real window.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

using json = nlohmann::json;

// A child process in its own process group; ended (SIGTERM, then SIGKILL) when destroyed.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        int keep_fd = -1);
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  ~Child();
  pid_t pid() const { return pid_; }
  void stop();

 private:
  pid_t pid_ = -1;
};

// An Xvfb display for one group of tests, with a window manager so that maximizing,
// minimizing and full screen behave as on a desktop.
class Display {
 public:
  Display();
  const std::string& name() const { return name_; }

 private:
  Child server_;
  std::string name_;
  Child window_manager_;
};

// A free TCP port on 127.0.0.1 at the moment of asking.
int free_port();

// A directory removed with its contents when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct SessionOptions {
  std::string display;
  std::filesystem::path program;  // the program that WebKitWebDriver starts
  std::map<std::string, std::string> env;
};

// One WebKitWebDriver with one session: the program's window.
class Session {
 public:
  explicit Session(const SessionOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Loads an address in the window and waits until its document has loaded. A navigation must
  // be started this way, not by a script: a script that navigates can unload its document
  // before the driver has the script's answer, which then fails.
  void navigate(const std::string& url);
  // Loads the current document afresh, as `navigate` does.
  void reload();
  // Runs a script in the page and answers its value.
  json execute(const std::string& script, const json& args = json::array());
  // Runs a script whose last argument is the callback that ends it.
  json execute_async(const std::string& script, const json& args = json::array());
  // Real input: presses and releases the primary button `clicks` times at a point of the page
  // (CSS pixels from the viewport's top left), as the window system would deliver it.
  void click_at(int x, int y, int clicks = 1);
  // Real input: presses and releases one key on the focused window; `key` is a character or a
  // WebDriver key code ("\uE00D" Space, "\uE012" to "\uE015" the arrow keys).
  void press_key(const std::string& key);
  // Calls a command as the page does; answers {ok, status, value}.
  json invoke(const std::string& name, const json& args = json::object());
  // Starts a command with no arguments without waiting for its answer (which may never come,
  // for example when the program ends on it).
  void fire(const std::string& name);
  // Polls a script until it answers something other than null or false.
  json wait_for(const std::string& script, std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::vector<std::uint8_t> screenshot();
  void save_screenshot(const std::string& name);
  // Ends the session (the driver ends the program if it still runs).
  void close();

 private:
  json request(const std::string& method, const std::string& path, const json& body = nullptr,
               long* status = nullptr);
  Child driver_;
  std::string base_;
  std::string id_;
};

// Where the tests keep what they leave for people to look at (screenshots).
std::filesystem::path artifact_dir();

}  // namespace e2e
