// kvcache_writer DIR: rewrites the key-value cache in DIR in a loop, each round with a longer
// value, until it is killed. Prints "ready" once the first round is written.
#include <cstdio>
#include <string>

#include "kvcache/kvcache.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  for (unsigned long round = 0;; ++round) {
    kvcache::set_kvcache(dir, "round", std::to_string(round));
    kvcache::set_kvcache(dir, "payload", std::string(1000 + round % 5000, static_cast<char>('a' + round % 26)));
    if (round == 0) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
