// Runs the program that TOVIK_E2E_PROGRAM names with this process's arguments and environment,
// and writes how it ended ("exit N" or "signal N") to TOVIK_E2E_STATUS_FILE. WebKitWebDriver
// starts this in place of the program, so that a test can see the program's exit status.
// With TOVIK_E2E_STDERR_FILE the program's standard error goes to that file.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {
pid_t child = -1;
void forward(int sig) {
  if (child > 0) kill(child, sig);
}
}  // namespace

int main(int, char** argv) {
  const char* program = std::getenv("TOVIK_E2E_PROGRAM");
  const char* status_file = std::getenv("TOVIK_E2E_STATUS_FILE");
  if (!program || !status_file) {
    std::fprintf(stderr, "exit-recorder: TOVIK_E2E_PROGRAM and TOVIK_E2E_STATUS_FILE are needed\n");
    return 2;
  }
  child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (const char* err = std::getenv("TOVIK_E2E_STDERR_FILE")) {
      const int fd = open(err, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) dup2(fd, 2);
    }
    argv[0] = const_cast<char*>(program);
    execv(program, argv);
    _exit(127);
  }
  signal(SIGTERM, forward);
  signal(SIGINT, forward);
  signal(SIGHUP, forward);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (FILE* f = std::fopen(status_file, "w")) {
    if (WIFEXITED(status)) std::fprintf(f, "exit %d\n", WEXITSTATUS(status));
    else std::fprintf(f, "signal %d\n", WTERMSIG(status));
    std::fclose(f);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
