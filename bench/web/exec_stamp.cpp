// Writes the wall-clock time of its start to TOVIK_BENCH_STAMP, then becomes the program that
// TOVIK_BENCH_PROGRAM names (same process, same arguments). WebKitWebDriver starts this in place
// of the program, so that the start-up benchmark knows when the program was executed.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int, char** argv) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const char* program = std::getenv("TOVIK_BENCH_PROGRAM");
  const char* stamp = std::getenv("TOVIK_BENCH_STAMP");
  if (!program || !stamp) {
    std::fprintf(stderr, "exec-stamp: TOVIK_BENCH_PROGRAM and TOVIK_BENCH_STAMP are needed\n");
    return 2;
  }
  if (FILE* f = std::fopen(stamp, "w")) {
    std::fprintf(f, "%ld %lld %ld\n", static_cast<long>(getpid()), static_cast<long long>(now.tv_sec),
                 now.tv_nsec);
    std::fclose(f);
  }
  argv[0] = const_cast<char*>(program);
  execv(program, argv);
  std::perror("exec-stamp: execv");
  return 127;
}
