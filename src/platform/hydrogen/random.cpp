// Random numbers come straight from the kernel (getrandom), which is safe across fork() and
// needs no per-thread state; nothing on the wire depends on which generator made the bytes.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hydrogen/hydrogen.h"

namespace {

bool fill_random(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int hydro_init(void) {
  unsigned char probe[16];
  const bool ok = fill_random(probe, sizeof probe);
  hydro_memzero(probe, sizeof probe);
  return ok ? 0 : -1;
}

void hydro_random_buf(void* out, size_t out_len) {
  // A generator that cannot deliver is not something a caller can recover from: key material
  // made of anything else would be a silent disaster.
  if (!fill_random(out, out_len)) std::abort();
}

uint32_t hydro_random_u32(void) {
  unsigned char b[4];
  hydro_random_buf(b, sizeof b);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint32_t hydro_random_uniform(uint32_t upper_bound) {
  if (upper_bound < 2U) return 0;
  // Rejection sampling: drop the values below 2^32 mod upper_bound so every residue is equally
  // likely.
  const uint32_t min = (1U + ~upper_bound) % upper_bound;
  uint32_t r;
  do {
    r = hydro_random_u32();
  } while (r < min);
  return r % upper_bound;
}

void hydro_memzero(void* pnt, size_t len) {
  if (len != 0) explicit_bzero(pnt, len);
}

bool hydro_equal(const void* b1, const void* b2, size_t len) {
  const auto* a = static_cast<const volatile unsigned char*>(b1);
  const auto* b = static_cast<const volatile unsigned char*>(b2);
  unsigned char d = 0;
  for (size_t i = 0; i < len; ++i) d = static_cast<unsigned char>(d | (a[i] ^ b[i]));
  return d == 0;
}
