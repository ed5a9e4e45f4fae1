// What an end-to-end test hands its program, and what it leaves when it is ended from outside:
// nothing. A test here runs another test of this program as the test runner would, ends it with
// SIGTERM while its program runs, and looks for every process and temporary file it had.
#include "e2e/demo.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;

struct Process {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string name;  // the kernel's short name: at most 15 characters
  std::string start; // with the number, names one process for good
  char state = '?';
  auto operator<=>(const Process&) const = default;
};

std::optional<Process> process(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos)
    return std::nullopt;
  Process p;
  p.pid = pid;
  p.name = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  rest >> p.state >> p.parent;
  for (int i = 5; i <= 22 && rest >> field; ++i)
    p.start = field; // field 22: the start time
  return p;
}

std::vector<Process> all_processes() {
  std::vector<Process> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos)
      continue;
    if (auto p = process(std::stoi(n)))
      out.push_back(*p);
  }
  return out;
}

// The living processes below `root`, `root` included.
std::vector<Process> descendants(pid_t root) {
  const auto all = all_processes();
  std::set<pid_t> inside{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : all)
      if (p.state != 'Z' && inside.contains(p.parent) && inside.insert(p.pid).second)
        grew = true;
  }
  std::vector<Process> out;
  for (const auto& p : all)
    if (p.state != 'Z' && inside.contains(p.pid))
      out.push_back(p);
  return out;
}

bool alive(const Process& p) {
  const auto now = process(p.pid);
  return now && now->start == p.start && now->state != 'Z';
}

std::string environment_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Children whose parent went away are this test's to reap when it is the first process of its
// namespace.
void reap_orphans() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

TEST(Lifetime, TheProgramAndItsChildrenGetTheSanitizerSuppressions) {
  TempDir home;
  ProgramRun run(TOVIK_SHELL_HOST, home);
  run.wait_ready();
  int seen = 0;
  for (const auto& p : descendants(::getpid())) {
    if (p.name != fs::path(TOVIK_SHELL_HOST).filename().string().substr(0, 15) &&
        !p.name.starts_with("WebKitWebProces"))
      continue;
    ++seen;
    const std::string env = environment_of(p.pid);
    for (const std::string want : {"suppressions=" TOVIK_SOURCE_DIR "/tests/tsan.supp",
                                   "suppressions=" TOVIK_SOURCE_DIR "/tests/e2e/lsan.supp"})
      EXPECT_NE(env.find(want), std::string::npos) << p.name << " lacks " << want;
  }
  EXPECT_GE(seen, 2) << "the program and its web process";
}

std::set<std::string> temporary_files(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with("tovik-"))
      out.insert(e.path().filename().string());
  return out;
}

TEST(Lifetime, ATestEndedBySigtermLeavesNoProcessAndNoFile) {
  const auto earlier = temporary_files("/tmp");
  // Another test of this program, run over and over until it is ended.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> argv{
      self, "--gtest_filter=Demo.LoginThroughTheCommandsReachesTheCatalogueOverTls",
      "--gtest_repeat=-1"};
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t test = -1;
  ASSERT_EQ(posix_spawn(&test, self.c_str(), &quiet, nullptr, args.data(), environ), 0);
  posix_spawn_file_actions_destroy(&quiet);

  // Waits until every kind of process of a test runs at once.
  const std::vector<std::string> kinds{
      "Xvfb",         "openbox",         "WebKitWebDriver", "tovik-exit-reco",
      "tovik-player", "WebKitWebProces", "WebKitNetworkPr", "course-service"};
  std::vector<Process> before;
  std::set<std::string> files;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (;;) {
    before = descendants(test);
    std::set<std::string> running;
    for (const auto& p : before)
      running.insert(p.name);
    bool all = true;
    for (const auto& k : kinds)
      all = all && running.contains(k);
    // What the test keeps in its temporary directory (seen through the root of each of its
    // processes, whichever mount namespace that is).
    files.clear();
    for (const auto& p : before)
      for (const auto& f : temporary_files("/proc/" + std::to_string(p.pid) + "/root/tmp"))
        if (!earlier.contains(f))
          files.insert(f);
    if (all && !files.empty())
      break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the other test never ran its program";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  ASSERT_EQ(::kill(test, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(test, &status, 0), test);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  std::vector<Process> left;
  for (int i = 0; i < 250; ++i) {
    reap_orphans();
    left.clear();
    for (const auto& p : before)
      if (alive(p))
        left.push_back(p);
    if (left.empty())
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (const auto& p : left)
    ADD_FAILURE() << "still running: " << p.name << " (" << p.pid << ")";
  for (const auto& f : files)
    EXPECT_FALSE(fs::exists(fs::path("/tmp") / f)) << f << " was left";
}

} // namespace
} // namespace e2e
