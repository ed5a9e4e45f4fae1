// Random numbers: a per-thread Gimli generator seeded from the kernel (getrandom). One kernel
// call per secretbox IV would cost as much as the 64-byte seal it is for, so each thread draws
// its bytes from a buffer the generator refills a few hundred bytes at a time.
//
// Three properties matter more than speed:
// - Fork safety. A child must never repeat its parent's bytes (two processes sealing with the
//   same IV). The state lives in its own page marked MADV_WIPEONFORK, so a child of fork()
//   finds it zeroed, hence unseeded, and seeds itself afresh. Where the kernel lacks that flag
//   the generator falls back to comparing the process id on every call.
// - Backtracking resistance. Bytes already handed out are wiped from the buffer, and every
//   refill ends with a ratchet (the rate zeroed, then a permutation), so the state left in
//   memory cannot be run backwards to bytes drawn before it.
// - No silent failure. A kernel that cannot deliver seed bytes ends the process: key material
//   made of anything else would be a silent disaster.
#include "platform/hydrogen/hydrogen_internal.h"
#include "platform/hydrogen/sponge.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

namespace {

using namespace hydro_internal;

bool fill_from_kernel(void* out, size_t len) {
  auto* p = static_cast<unsigned char*>(out);
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

constexpr std::size_t kBufferBlocks = 16;
constexpr std::size_t kBufferBytes = kBufferBlocks * gimli_RATE;

// Everything in here is zero in a child of fork() when the page is marked MADV_WIPEONFORK.
struct Generator {
  uint32_t state[gimli_WORDS];
  uint8_t buffer[kBufferBytes];
  // Unread bytes are buffer[kBufferBytes - available .. kBufferBytes).
  std::size_t available;
  bool seeded;
  // Only consulted when the page could not be marked MADV_WIPEONFORK.
  pid_t pid;
};

void ratchet(const GimliImpl& g, Generator& gen) {
  std::memset(gen.state, 0, gimli_RATE);
  g.permute(gen.state, kTagPlain);
}

void seed(Generator& gen) {
  uint8_t seed_bytes[gimli_BYTES];
  if (!fill_from_kernel(seed_bytes, sizeof seed_bytes))
    std::abort();
  std::memset(gen.state, 0, sizeof gen.state);
  xor_state(gen.state, 0, seed_bytes, sizeof seed_bytes);
  hydro_memzero(seed_bytes, sizeof seed_bytes);
  const GimliImpl& g = gimli();
  g.permute(gen.state, kTagPlain);
  hydro_memzero(gen.buffer, sizeof gen.buffer);
  gen.available = 0;
  gen.pid = getpid();
  gen.seeded = true;
}

void refill(Generator& gen) {
  const GimliImpl& g = gimli();
  g.squeeze(gen.state, gen.buffer, kBufferBlocks, kTagPlain);
  ratchet(g, gen);
  gen.available = kBufferBytes;
}

// The calling thread's generator page, unmapped (after wiping) when the thread ends.
class GeneratorPage {
public:
  GeneratorPage() {
    const long page = sysconf(_SC_PAGESIZE);
    size_ = page > 0 && static_cast<std::size_t>(page) >= sizeof(Generator)
                ? static_cast<std::size_t>(page)
                : sizeof(Generator);
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      std::abort();
    gen_ = static_cast<Generator*>(p);
    // Keep the generator out of core dumps; losing that is no reason to fail.
    (void)madvise(p, size_, MADV_DONTDUMP);
    wiped_on_fork_ = madvise(p, size_, MADV_WIPEONFORK) == 0;
  }
  ~GeneratorPage() {
    hydro_memzero(gen_, sizeof *gen_);
    munmap(gen_, size_);
  }
  GeneratorPage(const GeneratorPage&) = delete;
  GeneratorPage& operator=(const GeneratorPage&) = delete;

  Generator& ready() {
    Generator& gen = *gen_;
    if (!gen.seeded || (!wiped_on_fork_ && gen.pid != getpid()))
      seed(gen);
    return gen;
  }

private:
  Generator* gen_ = nullptr;
  std::size_t size_ = 0;
  bool wiped_on_fork_ = false;
};

Generator& generator() {
  thread_local GeneratorPage page;
  return page.ready();
}

void draw(void* out, size_t len) {
  Generator& gen = generator();
  auto* p = static_cast<uint8_t*>(out);
  while (len > 0) {
    if (gen.available == 0)
      refill(gen);
    const std::size_t n = len < gen.available ? len : gen.available;
    uint8_t* from = gen.buffer + (kBufferBytes - gen.available);
    std::memcpy(p, from, n);
    hydro_memzero(from, n);
    gen.available -= n;
    p += n;
    len -= n;
  }
}

} // namespace

int hydro_init(void) {
  // The kernel's generator must work; seeding the calling thread's generator proves it.
  unsigned char probe[16];
  const bool ok = fill_from_kernel(probe, sizeof probe);
  hydro_memzero(probe, sizeof probe);
  if (!ok)
    return -1;
  (void)generator();
  return 0;
}

void hydro_random_buf(void* out, size_t out_len) {
  draw(out, out_len);
}

uint32_t hydro_random_u32(void) {
  unsigned char b[4];
  hydro_random_buf(b, sizeof b);
  const uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                     static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  hydro_memzero(b, sizeof b);
  return v;
}

uint32_t hydro_random_uniform(uint32_t upper_bound) {
  if (upper_bound < 2U)
    return 0;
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
  if (len != 0)
    explicit_bzero(pnt, len);
}

bool hydro_equal(const void* b1, const void* b2, size_t len) {
  const auto* a = static_cast<const volatile unsigned char*>(b1);
  const auto* b = static_cast<const volatile unsigned char*>(b2);
  unsigned char d = 0;
  for (size_t i = 0; i < len; ++i)
    d = static_cast<unsigned char>(d | (a[i] ^ b[i]));
  return d == 0;
}
