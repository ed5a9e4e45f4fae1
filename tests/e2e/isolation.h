// Every end-to-end test process lives in namespaces of its own, entered before main runs (each
// test case is its own process):
//
// - a network namespace: its loopback interface, so that every test can use the build's fixed
//   main API port;
// - a mount namespace: the test can change what the web engine reads from the system without
//   changing the machine, and its /tmp is a file system of its own that goes when the last process
//   of the test ends, with every file the test, the X server or the program left in it;
// - a process namespace: the test runs as its first process, so every process it starts (the X
//   server, the window manager, the WebDriver, the program and its web and network processes, the
//   stand-in service) and everything they start is killed by the kernel when the test ends, on
//   any road. The process that the test runner started stays outside and waits for the test; when
//   it is ended, by any signal, SIGKILL included, the test is killed with it.
//
// With TOVIK_E2E_KEEP=1 the test's /tmp is the machine's, so that what a run leaves there can be
// looked at afterwards.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e::detail {

inline bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A new network namespace with its loopback interface up (127.0.0.1 and ::1). Root gets one
// directly; anyone else through a user namespace that maps them to root inside it.
inline bool isolate_network() {
  if (::unshare(CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
      std::perror("e2e: no network namespace of its own");
      return false;
    }
    write_file("/proc/self/setgroups", "deny");
    write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
  ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  ::close(s);
  if (!ok)
    std::perror("e2e: loopback interface not up");
  return ok;
}

inline const bool network_isolated = isolate_network();

inline bool isolate_mounts() {
  if (!network_isolated)
    return false;
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    std::perror("e2e: no mount namespace of its own");
    return false;
  }
  return true;
}

inline const bool mounts_isolated = isolate_mounts();

// The process that the test runner started: it waits for the test, passes on how it ended, and
// kills it when it is asked to end itself. It never returns.
inline volatile std::sig_atomic_t ending_signal = 0;
[[noreturn]] inline void wait_for_test(pid_t test) {
  sigset_t watched, others;
  ::sigemptyset(&watched);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
    ::sigaddset(&watched, sig);
  ::sigprocmask(SIG_BLOCK, &watched, &others);
  struct sigaction note {};
  note.sa_handler = [](int sig) {
    if (sig != SIGCHLD)
      ending_signal = sig;
  };
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
    ::sigaction(sig, &note, nullptr);
  int status = 0;
  // Signals are let in only while it sleeps, so none is missed between a look and the sleep.
  while (::waitpid(test, &status, WNOHANG) != test) {
    if (ending_signal != 0)
      ::kill(test, SIGKILL);
    ::sigsuspend(&others);
  }
  if (ending_signal != 0 || WIFSIGNALED(status)) {
    const int sig = ending_signal != 0 ? ending_signal : WTERMSIG(status);
    ::signal(sig, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &others, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(WEXITSTATUS(status));
}

// The test's own /tmp, a file system that lives as long as its mount namespace. A source or build
// tree that itself lies under /tmp (a fresh clone) is mounted back at its own path.
inline void own_temporary_directory() {
  if (const char* keep = std::getenv("TOVIK_E2E_KEEP"); keep && *keep == '1')
    return;
  const int old_tmp = ::open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (old_tmp < 0 ||
      ::mount("tovik-e2e-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    std::perror("e2e: no temporary directory of its own");
    if (old_tmp >= 0)
      ::close(old_tmp);
    return;
  }
  for (const std::filesystem::path tree : {TOVIK_SOURCE_DIR, TOVIK_BINARY_DIR}) {
    const auto below = tree.lexically_relative("/tmp");
    if (below.empty() || *below.begin() == "..")
      continue;
    std::error_code ec;
    std::filesystem::create_directories(tree, ec);
    const std::string from = "/proc/self/fd/" + std::to_string(old_tmp) + "/" + below.string();
    if (::mount(from.c_str(), tree.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      std::perror(("e2e: " + tree.string() + " not reachable").c_str());
  }
  ::close(old_tmp);
  ::setenv("TMPDIR", "/tmp", 1);
}

inline bool isolate_processes() {
  if (!mounts_isolated)
    return false;
  if (::unshare(CLONE_NEWPID) != 0) {
    std::perror("e2e: no process namespace of its own");
    return false;
  }
  // The test notices through this pipe whether the waiting process ended before it could ask to
  // be killed with it.
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0)
    return false;
  std::fflush(nullptr);
  const pid_t test = ::fork();
  if (test < 0) {
    std::perror("e2e: the test cannot start");
    std::_Exit(1);
  }
  if (test > 0) {
    ::close(alive[0]);
    wait_for_test(test);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::close(alive[1]);
  pollfd gone{alive[0], POLLIN, 0};
  if (::poll(&gone, 1, 0) != 0)
    std::_Exit(1);
  ::close(alive[0]);
  // A /proc of this namespace, so that process numbers read there are the ones the processes
  // of the test see.
  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
    std::perror("e2e: no /proc of its own");
  // The X server compiles its keyboard map into a file named after the map, not the display, in
  // one directory of the machine; tests starting their servers at once would write it at once.
  if (::access("/var/lib/xkb", W_OK) == 0 &&
      ::mount("tovik-e2e-xkb", "/var/lib/xkb", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    std::perror("e2e: no keyboard map directory of its own");
  own_temporary_directory();
  return true;
}

inline const bool processes_isolated = isolate_processes();

} // namespace e2e::detail
