// Process entry. Command-line arguments are not read; the shell records them for a restart.
#include "app/run.h"

#include <cstdio>

int main() {
  if (!app::init_crypto_library()) {
    std::fputs("cannot start: the cryptography library failed to initialise (InitError)\n", stderr);
    return 1;
  }
  app::run();
}
