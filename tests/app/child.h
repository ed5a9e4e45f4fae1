// Runs a piece of the program in a child process, for the roads that end the process.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace child {

struct Outcome {
  int exit_code = -1; // -1 when the child did not exit normally
  std::string out;    // what it wrote to standard output
};

inline Outcome run(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {};
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    body();
    std::fflush(stdout);
    ::_exit(77); // the body was meant to end the process itself
  }
  ::close(fds[1]);
  Outcome o;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
    o.out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    o.exit_code = WEXITSTATUS(status);
  return o;
}

} // namespace child
