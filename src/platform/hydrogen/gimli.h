// Gimli permutation back ends. Every back end provides the same set of kernels over a 48-byte
// state kept as 12 native 32-bit words (word i is the little-endian reading of state bytes
// 4i..4i+3). The bulk kernels keep the state in registers across a whole run of 16-byte blocks,
// which is where the sponge spends its time.
//
// This header is also compiled into the translation units built with extra instruction sets, so
// it must stay free of inline functions and templates: the linker would otherwise be free to
// pick an AVX-512 copy of them for the whole program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hydro_internal {

inline constexpr std::size_t gimli_WORDS = 12;
inline constexpr std::size_t gimli_BYTES = 48;
inline constexpr std::size_t gimli_RATE = 16;

struct GimliImpl {
  const char* name;
  // Whether this CPU (and its operating system) can run the back end.
  bool (*supported)();
  // P(S, tag): S[47] ^= tag, then the 24 rounds.
  void (*permute)(uint32_t st[gimli_WORDS], uint8_t tag);
  // For each 16-byte block: XOR it into the rate, then P(S, tag).
  void (*absorb)(uint32_t st[gimli_WORDS], const uint8_t* in, std::size_t blocks, uint8_t tag);
  // Duplex encryption, per block: rate ^= in; out = rate; P(S, tag).
  void (*encrypt)(uint32_t st[gimli_WORDS], uint8_t* out, const uint8_t* in, std::size_t blocks,
                  uint8_t tag);
  // Duplex decryption, per block: out = in ^ rate; rate = in; P(S, tag). out may equal in, or
  // trail it; each block is read in full before it is written.
  void (*decrypt)(uint32_t st[gimli_WORDS], uint8_t* out, const uint8_t* in, std::size_t blocks,
                  uint8_t tag);
  // Per block: P(S, tag); out = rate.
  void (*squeeze)(uint32_t st[gimli_WORDS], uint8_t* out, std::size_t blocks, uint8_t tag);
};

// The back ends, each defined in its own translation unit. The x86 ones exist only on x86-64.
extern const GimliImpl gimli_portable;
#if defined(__x86_64__)
extern const GimliImpl gimli_sse2;
extern const GimliImpl gimli_ssse3;
extern const GimliImpl gimli_avx512;

// CPU checks, compiled for the baseline instruction set so they can run anywhere.
bool gimli_cpu_has_ssse3();
bool gimli_cpu_has_avx512();
#endif

} // namespace hydro_internal
