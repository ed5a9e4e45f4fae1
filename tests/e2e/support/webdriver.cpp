/*
 * Drives the end-to-end tests' processes and browser. Child spawns a process in its own process
 * group and ends the whole group. Display starts Xvfb, learns its display number through a pipe,
 * then starts a window manager on it. Session starts WebKitWebDriver on a free port with that
 * display and waits until /status answers. It then opens one session that launches the program,
 * and every command goes through request as JSON over HTTP with libcurl to /session/<id>/....
 * close deletes the session before stopping the driver.
 */
#include "e2e/support/webdriver.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

// Copies this process's environment and lets the extra entries override it. Entries without '='
// are dropped, and the result is sorted by name because it comes from a std::map.
std::vector<std::string> merged_env(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) all[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// argv and the merged environment become null-terminated char* arrays that must outlive the spawn;
// both strings live until this constructor returns. posix_spawnp searches PATH and returns an
// error number rather than setting errno.
Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             int keep_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envs = merged_env(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of 0 makes the child lead a new group whose id is its pid, so kill(-pid_)
  // reaches it and its descendants.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  (void)keep_fd;
  const int rc = posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// The moved-from Child keeps pid -1, so its destructor and stop do nothing.
Child::Child(Child&& o) noexcept : pid_(o.pid_) { o.pid_ = -1; }
Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = o.pid_;
    o.pid_ = -1;
  }
  return *this;
}
Child::~Child() { stop(); }

// Sends SIGTERM to the group, then checks up to 50 times at 20 ms, about one second, for the child
// to exit. If the group is still running after that, it is killed and reaped with a blocking wait.
// pid_ -1 makes a repeated stop a no-op.
void Child::stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      kill(-pid_, SIGKILL);  // whatever the group left behind
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

Display::Display() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  // The pipe's write end must survive into Xvfb, which writes the display number to it.
  fcntl(fds[1], F_SETFD, 0);
  // Xvfb inherits the pipe's write end because the descriptor's close-on-exec flag is cleared. The
  // Xvfb child is assigned into a default Child, whose stop does nothing.
  server_ = Child({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1600x1200x24",
                   "-nolisten", "tcp", "-noreset"},
                  {});
  // Closing this process's copy of the write end lets the read below see end-of-file if Xvfb exits
  // without writing; otherwise the read would block forever.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
  // The window manager is declared after name_ and server_, so it is destroyed first and ends
  // before the X server does.
  window_manager_ = Child({"openbox", "--sm-disable"}, {{"DISPLAY", name_}});
}

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tovik-e2e-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the directory, failing rather than
  // reusing an existing one.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}
TempDir::~TempDir() {
  // TOVIK_E2E_KEEP=1 keeps what a run left behind (the program's stderr.txt, its data) to look at.
  if (const char* keep = std::getenv("TOVIK_E2E_KEEP"); keep && *keep == '1') return;
  // The error_code form of remove_all keeps the destructor from throwing.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path artifact_dir() {
  std::filesystem::path dir = std::filesystem::path(TOVIK_BINARY_DIR) / "tests" / "e2e" / "artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

namespace {

// libcurl write callback. Returning size * n tells libcurl that everything was taken; any other
// count aborts the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// EVP_DecodeBlock counts padding as zero bytes, so one byte is removed for each trailing '='. An
// 8-character input ending in "==" gives n = 6 in a 9-byte buffer, resized to 4.
std::vector<std::uint8_t> base64_decode(const std::string& text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) throw std::runtime_error("bad Base64");
  std::size_t size = static_cast<std::size_t>(n);
  if (text.size() >= 1 && text[text.size() - 1] == '=') --size;
  if (text.size() >= 2 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

}  // namespace

// With status given, a transport failure answers null with *status -1, and a non-200 answer is
// returned rather than thrown. Without status, both of these throw. A body that is not JSON always
// throws.
json Session::request(const std::string& method, const std::string& path, const json& body,
                      long* status) {
  CURL* curl = curl_easy_init();
  std::string response;
  const std::string url = base_ + path;
  const std::string payload = body.is_null() ? std::string() : body.dump();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Only POST sends the body. A null body dumps to an empty string, which is why POST commands
  // without arguments pass json::object().
  if (method == "POST") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  const CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (status) *status = code;
  if (rc != CURLE_OK) {
    if (status) {
      *status = -1;
      return nullptr;
    }
    throw std::runtime_error(std::string("WebDriver request failed: ") + curl_easy_strerror(rc));
  }
  json j = json::parse(response, nullptr, false);
  if (j.is_discarded()) throw std::runtime_error("WebDriver answered no JSON: " + response);
  if (code != 200 && !status)
    throw std::runtime_error("WebDriver " + method + " " + path + ": " + j.dump());
  return j;
}

Session::Session(const SessionOptions& options) {
  const int port = free_port();
  auto env = options.env;
  env["DISPLAY"] = options.display;
  // The program lets WebKitWebDriver drive its window only when this is set.
  env["TOVIK_AUTOMATION"] = "1";
  env["NO_AT_BRIDGE"] = "1";
  env["GTK_A11Y"] = "none";
  driver_ = Child({"WebKitWebDriver", "--port=" + std::to_string(port), "--host=127.0.0.1"}, env);
  base_ = "http://127.0.0.1:" + std::to_string(port);
  long status = 0;
  // Retries for up to 200 attempts 25 ms apart, about five seconds. Until the driver listens, each
  // failure sets status to -1 instead of throwing.
  for (int i = 0; i < 200; ++i) {
    request("GET", "/status", nullptr, &status);
    if (status == 200) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (status != 200) throw std::runtime_error("WebKitWebDriver did not come up");
  // A script or a page load is given as long as the test runner gives the whole test: on a
  // loaded machine, and in the sanitizers' builds, the driver's 30 seconds for a script are not
  // enough, and a test waits on events, never on a clock.
  const json caps = {
      {"capabilities",
       {{"alwaysMatch",
         {{"webkitgtk:browserOptions",
           {{"binary", options.program.string()}, {"args", json::array()}}},
          {"timeouts", {{"script", 1'500'000}, {"pageLoad", 1'500'000}}}}}}}};
  const json answer = request("POST", "/session", caps);
  id_ = answer.at("value").at("sessionId").get<std::string>();
}

// close may throw from request; the exception is swallowed because a destructor must not throw.
Session::~Session() {
  try {
    close();
  } catch (...) {
  }
}

// An empty id means no session is open or it was already closed. status is passed so that a
// failing DELETE does not throw, and clearing id_ makes a second close a no-op.
void Session::close() {
  if (id_.empty()) return;
  long status = 0;
  request("DELETE", "/session/" + id_, nullptr, &status);
  id_.clear();
  driver_.stop();
}

void Session::navigate(const std::string& url) {
  request("POST", "/session/" + id_ + "/url", {{"url", url}});
}

void Session::reload() { request("POST", "/session/" + id_ + "/refresh", json::object()); }

json Session::execute(const std::string& script, const json& args) {
  return request("POST", "/session/" + id_ + "/execute/sync", {{"script", script}, {"args", args}})
      .at("value");
}

json Session::execute_async(const std::string& script, const json& args) {
  return request("POST", "/session/" + id_ + "/execute/async", {{"script", script}, {"args", args}})
      .at("value");
}

// One pointer move followed by a down and up pair per click, so clicks = 2 sends five steps, a
// double click. The DELETE releases any input state the actions left held.
void Session::click_at(int x, int y, int clicks) {
  json steps = json::array({{{"type", "pointerMove"}, {"origin", "viewport"}, {"x", x}, {"y", y}, {"duration", 0}}});
  for (int i = 0; i < clicks; ++i) {
    steps.push_back({{"type", "pointerDown"}, {"button", 0}});
    steps.push_back({{"type", "pointerUp"}, {"button", 0}});
  }
  const json source = {{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", steps}};
  request("POST", "/session/" + id_ + "/actions", {{"actions", json::array({source})}});
  request("DELETE", "/session/" + id_ + "/actions");
}

void Session::press_key(const std::string& key) {
  const json steps = json::array({{{"type", "keyDown"}, {"value", key}}, {{"type", "keyUp"}, {"value", key}}});
  const json source = {{"type", "key"}, {"id", "keyboard"}, {"actions", steps}};
  request("POST", "/session/" + id_ + "/actions", {{"actions", json::array({source})}});
  request("DELETE", "/session/" + id_ + "/actions");
}

// The script receives name, args and the driver's callback as arguments. A string answer is parsed
// as JSON, with an empty string giving null and unparsable text kept as text; any other answer is
// turned into an array of byte values. A thrown error gives ok false with status 0.
json Session::invoke(const std::string& name, const json& args) {
  return execute_async(R"JS(
    const [name, args, done] = arguments;
    try {
      window.__TOVIK_CHANNEL__.call(name, JSON.stringify(args),
        [["Content-Type", "application/json"]], (status, answer) => {
          const bytes = typeof answer !== "string";
          let value = bytes ? Array.from(new Uint8Array(answer)) : answer;
          if (!bytes) { try { value = answer === "" ? null : JSON.parse(answer); } catch {} }
          done({ ok: status === 200, status, value,
                 type: bytes ? "application/octet-stream" : "application/json" });
        });
    } catch (e) {
      done({ ok: false, status: 0, value: String(e) });
    }
  )JS",
                       json::array({name, args}));
}

void Session::fire(const std::string& name) {
  // A sync script with an empty callback and swallowed errors, so this returns as soon as the call
  // has started.
  execute(R"JS(
    try {
      window.__TOVIK_CHANNEL__.call(arguments[0], "{}", [["Content-Type", "application/json"]],
                                    () => {});
    } catch {}
  )JS",
          json::array({name}));
}

// Runs the script at least once and checks the deadline only after an unsatisfied attempt, polling
// every 50 ms.
json Session::wait_for(const std::string& script, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    json v = execute(script);
    if (!v.is_null() && v != false) return v;
    if (std::chrono::steady_clock::now() > end)
      throw std::runtime_error("the page never satisfied: " + script);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<std::uint8_t> Session::screenshot() {
  // The driver answers the PNG as Base64 in "value".
  return base64_decode(request("GET", "/session/" + id_ + "/screenshot").at("value").get<std::string>());
}

void Session::save_screenshot(const std::string& name) {
  const auto png = screenshot();
  std::ofstream out(artifact_dir() / (name + ".png"), std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace e2e
