// Child processes that run at the same moment, as instances of the program sharing files do.
#pragma once

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// Runs `body(0)` to `body(count - 1)`, each in a forked child of its own; the children wait at
// one gate so that they start together. Answers whether every child's body answered true.
inline bool in_processes_at_once(int count, const std::function<bool(int)>& body) {
  int gate[2];
  if (::pipe(gate) != 0)
    return false;
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char open;
      if (::read(gate[0], &open, 1) != 1)
        std::_Exit(2);
      std::_Exit(body(i) ? 0 : 1);
    }
    if (pid > 0)
      children.push_back(pid);
  }
  ::close(gate[0]);
  // One byte for each child opens the gate for all of them in one write.
  const std::string opening(children.size(), 'g');
  bool all =
      static_cast<int>(children.size()) == count &&
      ::write(gate[1], opening.data(), opening.size()) == static_cast<ssize_t>(opening.size());
  ::close(gate[1]);
  for (const pid_t pid : children) {
    int status = 0;
    all = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && all;
  }
  return all;
}

} // namespace testsupport
