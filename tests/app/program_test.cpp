// The real program under a virtual display: the start-up line, the files it makes, and the
// fatal road when the data directory cannot be made.
#include "fakes.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path program = fs::path(TOVIK_BINARY_DIR) / "src" / "tovik-player";

// A child process whose standard output is read through a pipe. Its standard error goes to a
// file, so that a chatty child never blocks on a pipe nobody reads yet.
class Process {
public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          int extra_out_fd = -1, const fs::path& err_file = "/dev/null", const fs::path& cwd = "/")
      : err_file_(err_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (extra_out_fd >= 0)
      posix_spawn_file_actions_adddup2(&fa, extra_out_fd, 3);
    // Libraries under the program may write below a relative XDG_DATA_HOME; keep that in the
    // test's own directory.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<char*> a, e;
    for (auto& s : argv)
      a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    for (auto& s : env)
      e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    out_ = out[0];
    if (rc != 0)
      pid_ = -1;
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    ::close(out_);
  }
  bool started() const { return pid_ > 0; }

  // The next line of standard output, or nothing at its end.
  std::optional<std::string> line() {
    while (true) {
      if (auto nl = out_buf_.find('\n'); nl != std::string::npos) {
        std::string l = out_buf_.substr(0, nl);
        out_buf_.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0)
        return std::nullopt;
      out_buf_.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string rest_of_stdout() {
    std::string all = std::move(out_buf_);
    while (auto l = line())
      all += *l + "\n";
    return all + out_buf_;
  }
  std::string stderr_text() const {
    std::ifstream in(err_file_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  void terminate() { ::kill(pid_, SIGTERM); }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  fs::path err_file_;
  bool exited_ = false;
  std::string out_buf_;
};

// One X server for the program tests, on a display number it picks itself.
class Display {
public:
  static inline std::string name;
  static void start() {
    int fds[2];
    if (::pipe(fds) != 0)
      return;
    xvfb_ =
        std::make_unique<Process>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-nolisten",
                                                           "tcp", "-screen", "0", "1280x1024x24"},
                                  std::vector<std::string>{"PATH=/usr/bin:/bin"}, fds[1]);
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
      number.push_back(c);
    ::close(fds[0]);
    if (!number.empty())
      name = ":" + number;
  }
  static void stop() {
    if (xvfb_ && xvfb_->started()) {
      xvfb_->terminate();
      xvfb_->wait();
    }
    xvfb_.reset();
    name.clear();
  }

private:
  static inline std::unique_ptr<Process> xvfb_;
};

std::vector<std::string> program_env(const std::optional<std::string>& xdg,
                                     const std::string& home) {
  std::vector<std::string> env = {
      "DISPLAY=" + Display::name, "HOME=" + home, "PATH=/usr/bin:/bin", "TOVIK_SKIP_UPDATE=1",
      // Root in a container has no user namespace for the sandbox.
      "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1", "LIBGL_ALWAYS_SOFTWARE=1", "NO_AT_BRIDGE=1"};
  if (xdg)
    env.push_back("XDG_DATA_HOME=" + *xdg);
  return env;
}

class Program : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Display::start(); }
  static void TearDownTestSuite() { Display::stop(); }
  void SetUp() override {
    if (Display::name.empty())
      GTEST_SKIP() << "no X server (Xvfb) could be started";
    ASSERT_TRUE(fs::exists(program)) << program;
  }

  // Runs the program until its setup is done, then runs `while_running`, then ends it; `first`
  // is the start-up line. `extra_env` is added to the program's environment.
  void start_until_ready(const std::optional<std::string>& xdg, const fs::path& data,
                         std::string& first, const std::vector<std::string>& extra_env = {},
                         const std::function<void()>& while_running = {}) {
    auto env = program_env(xdg, (dir.path() / "home").string());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    Process p({program.string()}, env, -1, dir.path() / "stderr", dir.path());
    EXPECT_TRUE(p.started());
    first.clear();
    while (auto l = p.line()) {
      if (l->starts_with("app_data_dir: ")) {
        first = *l;
        break;
      }
    }
    if (first.empty()) {
      const int status = p.wait();
      ADD_FAILURE() << "no start-up line; status " << status << "\n" << p.stderr_text();
      return;
    }
    // The cache directory is the last thing the setup makes.
    for (int i = 0; i < 3000 && !fs::exists(data / "cache"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::is_directory(data / "cache"));
    if (while_running)
      while_running();
    p.terminate();
    p.wait();
  }

  fakes::TempDir dir;
};

TEST_F(Program, StartsPrintsItsDataDirectoryAndKeepsItsIdentifier) {
  const fs::path xdg = dir.path() / "x";
  const fs::path data = xdg / "com.tovik-player.app";
  std::string line;
  start_until_ready(xdg.string(), data, line);
  if (line.empty())
    return;
  EXPECT_EQ(line, "app_data_dir: \"" + data.string() + "\"");
  std::ifstream in(data / "device_uuid");
  std::string id((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;

  start_until_ready(xdg.string(), data, line);
  std::ifstream again(data / "device_uuid");
  std::string id2((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  EXPECT_EQ(id2, id);
}

TEST_F(Program, ARelativeXdgDataHomeFallsBackToHome) {
  const fs::path data = dir.path() / "home" / ".local/share/com.tovik-player.app";
  std::string line;
  start_until_ready("relative/data", data, line);
  if (line.empty())
    return;
  EXPECT_EQ(line, "app_data_dir: \"" + data.string() + "\"");
  EXPECT_TRUE(fs::exists(data / "device_uuid"));
  EXPECT_FALSE(fs::exists(dir.path() / "relative/data/com.tovik-player.app/device_uuid"));
}

TEST_F(Program, ADataDirectoryThatCannotBeMadeIsFatal) {
  std::ofstream(dir.path() / "file") << "x";
  const fs::path xdg = dir.path() / "file" / "sub";
  Process p({program.string()}, program_env(xdg.string(), (dir.path() / "home").string()), -1,
            dir.path() / "stderr", dir.path());
  ASSERT_TRUE(p.started());
  const std::string out = p.rest_of_stdout();
  const int status = p.wait();
  EXPECT_EQ(status, 1) << p.stderr_text();
  EXPECT_NE(out.find("app_data_dir: \"" + (xdg / "com.tovik-player.app").string() + "\"\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("fatal_error: " + std::string(std::strerror(ENOTDIR)) + "\n"),
            std::string::npos)
      << out;
  EXPECT_FALSE(fs::exists(dir.path() / "home" / ".local"));
}

// Writes that were killed leave temporary files; the next start removes them, and only them.
TEST_F(Program, StartUpRemovesTheTemporaryFilesOfKilledWrites) {
  const fs::path xdg = dir.path() / "x";
  const fs::path data = xdg / "com.tovik-player.app";
  // No "cache" yet: the setup makes it last, after the clean-up.
  fs::create_directories(data / "stores");
  const std::vector<fs::path> stale = {data / ".kvcache.tmp-0123456789ab",
                                       data / ".device_uuid.tmp-a1b2c3d4e5f6",
                                       data / "stores/.settings.json.tmp-00000000ffff"};
  for (const auto& f : stale)
    std::ofstream(f) << "half";
  std::ofstream(data / "kvcache") << "{}";
  std::ofstream(data / "notes.tmp-0123456789ab") << "not ours";
  std::string line;
  start_until_ready(xdg.string(), data, line);
  if (line.empty())
    return;
  for (const auto& f : stale)
    EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(data / "kvcache"));
  EXPECT_TRUE(fs::exists(data / "notes.tmp-0123456789ab"));
  EXPECT_TRUE(fs::exists(data / "device_uuid"));
}

// The web view keeps its own files in the program's data directory, whatever the working
// directory; a relative XDG_DATA_HOME makes it write nothing there.
TEST_F(Program, TheWebViewKeepsItsDataInTheDataDirectory) {
  const fs::path data = dir.path() / "home" / ".local/share/com.tovik-player.app";
  std::string line;
  start_until_ready("relative/data", data, line, {}, [&] {
    // The engine's network side makes its storage salt once the page has loaded.
    for (int i = 0; i < 1500 && !fs::exists(data / "storage/salt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  if (line.empty())
    return;
  EXPECT_TRUE(fs::exists(data / "storage/salt"));
  EXPECT_FALSE(fs::exists(dir.path() / "relative"))
      << "the web view wrote below the working directory";
}

// Only a run started for automation may open the engine's remote inspector.
TEST_F(Program, InspectorVariablesOpenNoServerWithoutAutomation) {
  const auto free_port = [] {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  };
  const auto listening = [](uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  };
  const uint16_t http = free_port();
  const uint16_t plain = free_port();
  const fs::path xdg = dir.path() / "x";
  const fs::path data = xdg / "com.tovik-player.app";
  std::string line;
  bool http_open = false;
  bool plain_open = false;
  start_until_ready(xdg.string(), data, line,
                    {"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(http),
                     "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + std::to_string(plain)},
                    [&] {
                      // The engine opens its servers with its first web context, which exists
                      // before the setup hook runs.
                      http_open = listening(http);
                      plain_open = listening(plain);
                    });
  if (line.empty())
    return;
  EXPECT_FALSE(http_open);
  EXPECT_FALSE(plain_open);
}

} // namespace
