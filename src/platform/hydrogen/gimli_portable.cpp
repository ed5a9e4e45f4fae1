// Portable Gimli: plain 32-bit arithmetic, any byte order. The rounds are unrolled by four (one
// full cycle of the swap pattern) so the swaps become renamings instead of moves.
#include "platform/hydrogen/gimli.h"

#include <bit>
#include <cstring>
#include <utility>

namespace hydro_internal {
namespace {

uint32_t load_le32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  if constexpr (std::endian::native == std::endian::big)
    w = std::byteswap(w);
  return w;
}

void store_le32(uint8_t* p, uint32_t w) {
  if constexpr (std::endian::native == std::endian::big)
    w = std::byteswap(w);
  std::memcpy(p, &w, 4);
}

// One SP-box column: (a, b, c) = (row 0, row 1, row 2) of column j.
inline void column(uint32_t& a, uint32_t& b, uint32_t& c) {
  const uint32_t x = std::rotl(a, 24);
  const uint32_t y = std::rotl(b, 9);
  const uint32_t z = c;
  c = x ^ (z << 1) ^ ((y & z) << 2);
  b = y ^ x ^ ((x | z) << 1);
  a = z ^ y ^ ((x & y) << 3);
}

inline void columns(uint32_t s[gimli_WORDS]) {
  column(s[0], s[4], s[8]);
  column(s[1], s[5], s[9]);
  column(s[2], s[6], s[10]);
  column(s[3], s[7], s[11]);
}

void core(uint32_t st[gimli_WORDS]) {
  uint32_t s[gimli_WORDS];
  std::memcpy(s, st, sizeof s);
  for (uint32_t r = 24; r > 0; r -= 4) {
    columns(s); // round r: r mod 4 = 0, small swap and round constant
    std::swap(s[0], s[1]);
    std::swap(s[2], s[3]);
    s[0] ^= 0x9e377900U ^ r;
    columns(s); // round r - 1
    columns(s); // round r - 2: big swap
    std::swap(s[0], s[2]);
    std::swap(s[1], s[3]);
    columns(s); // round r - 3
  }
  std::memcpy(st, s, sizeof s);
}

void permute(uint32_t st[gimli_WORDS], uint8_t tag) {
  st[11] ^= static_cast<uint32_t>(tag) << 24;
  core(st);
}

void absorb(uint32_t st[gimli_WORDS], const uint8_t* in, std::size_t blocks, uint8_t tag) {
  for (; blocks > 0; --blocks, in += gimli_RATE) {
    for (int i = 0; i < 4; ++i)
      st[i] ^= load_le32(in + 4 * i);
    permute(st, tag);
  }
}

void encrypt(uint32_t st[gimli_WORDS], uint8_t* out, const uint8_t* in, std::size_t blocks,
             uint8_t tag) {
  for (; blocks > 0; --blocks, in += gimli_RATE, out += gimli_RATE) {
    for (int i = 0; i < 4; ++i) {
      st[i] ^= load_le32(in + 4 * i);
      store_le32(out + 4 * i, st[i]);
    }
    permute(st, tag);
  }
}

void decrypt(uint32_t st[gimli_WORDS], uint8_t* out, const uint8_t* in, std::size_t blocks,
             uint8_t tag) {
  for (; blocks > 0; --blocks, in += gimli_RATE, out += gimli_RATE) {
    uint32_t q[4];
    for (int i = 0; i < 4; ++i)
      q[i] = load_le32(in + 4 * i);
    for (int i = 0; i < 4; ++i) {
      store_le32(out + 4 * i, q[i] ^ st[i]);
      st[i] = q[i];
    }
    permute(st, tag);
  }
}

void squeeze(uint32_t st[gimli_WORDS], uint8_t* out, std::size_t blocks, uint8_t tag) {
  for (; blocks > 0; --blocks, out += gimli_RATE) {
    permute(st, tag);
    for (int i = 0; i < 4; ++i)
      store_le32(out + 4 * i, st[i]);
  }
}

bool always() {
  return true;
}

} // namespace

const GimliImpl gimli_portable = {"portable", always, permute, absorb, encrypt, decrypt, squeeze};

} // namespace hydro_internal
