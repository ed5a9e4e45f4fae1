// Gimli on x86-64 vector registers: the three rows of the state are three 128-bit registers and
// the four columns are their 32-bit lanes, so one round is a handful of vector operations.
//
// Included once per instruction set by gimli_sse2.cpp, gimli_ssse3.cpp and gimli_avx512.cpp, each
// compiled with its own -m flags; everything here has internal linkage so no copy can leak into
// code that runs on a CPU without those instructions.
//
// Two tricks keep the dependency chain through row 0 short:
// - the round constant is XORed into the lane that the coming swap moves to lane 0, off the
//   critical path (it joins z ^ y, which is ready early);
// - the swap itself is left pending and done by the next round, fused with that round's
//   rotation of row 0 into one byte shuffle when SSSE3 is there.
#pragma once

#if !defined(__x86_64__)
#error "gimli_x86.h is for x86-64 only"
#endif

#include "platform/hydrogen/gimli.h"

#include <immintrin.h>

namespace hydro_internal {
namespace {

#define GIMLI_INLINE inline __attribute__((always_inline))

enum Pending { kNone, kSmall, kBig };

template <int N> GIMLI_INLINE __m128i rotl(__m128i v) {
#if defined(__AVX512VL__)
  return _mm_rol_epi32(v, N);
#else
  return _mm_or_si128(_mm_slli_epi32(v, N), _mm_srli_epi32(v, 32 - N));
#endif
}

GIMLI_INLINE __m128i xor3(__m128i a, __m128i b, __m128i c) {
  return _mm_xor_si128(a, _mm_xor_si128(b, c));
}

// rotl(swap(v), 24), where swap is the lane exchange still pending from the previous round.
template <Pending P> GIMLI_INLINE __m128i row0_input(__m128i v) {
#if defined(__SSSE3__)
  if constexpr (P == kNone) {
    return rotl<24>(v);
  } else {
    // Destination byte 4L + k takes source byte 4 * lane(L) + (k + 1) mod 4.
    const __m128i mask = P == kSmall
                             ? _mm_setr_epi8(5, 6, 7, 4, 1, 2, 3, 0, 13, 14, 15, 12, 9, 10, 11, 8)
                             : _mm_setr_epi8(9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6, 7, 4);
    return _mm_shuffle_epi8(v, mask);
  }
#else
  if constexpr (P == kSmall)
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
  if constexpr (P == kBig)
    v = _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
  return rotl<24>(v);
#endif
}

#if defined(__AVX512VL__)
// Three-input logic: f(A, B, C) given as the truth table over A = 0xF0, B = 0xCC, C = 0xAA.
template <int Imm> GIMLI_INLINE __m128i tern(__m128i a, __m128i b, __m128i c) {
  return _mm_ternarylogic_epi32(a, b, c, Imm);
}
constexpr int kXor3 = 0x96;   // A ^ B ^ C
constexpr int kXorAnd = 0x78; // A ^ (B & C)
constexpr int kXorOr = 0x1E;  // A ^ (B | C)

// The shifts are distributed over the AND/OR ((u & v) << n == (u << n) & (v << n)) so that each
// new row is one three-input operation on values two steps deep: three dependent steps per round
// instead of four.
template <Pending P, bool WithConstant>
GIMLI_INLINE void round(__m128i& a, __m128i& b, __m128i& c, __m128i k) {
  const __m128i x = row0_input<P>(a);
  const __m128i y = rotl<9>(b);
  const __m128i z1 = _mm_slli_epi32(c, 1);
  const __m128i z2 = _mm_slli_epi32(c, 2);
  const __m128i zy = WithConstant ? tern<kXor3>(c, y, k) : _mm_xor_si128(c, y);
  const __m128i xz = _mm_xor_si128(x, z1);
  const __m128i yx = _mm_xor_si128(y, x);
  c = tern<kXorAnd>(xz, _mm_slli_epi32(y, 2), z2); // x ^ (z << 1) ^ ((y & z) << 2)
  b = tern<kXorOr>(yx, _mm_slli_epi32(x, 1), z1);  // y ^ x ^ ((x | z) << 1)
  a = tern<kXorAnd>(zy, _mm_slli_epi32(x, 3), _mm_slli_epi32(y, 3)); // z ^ y ^ ((x & y) << 3)
}
#else
template <Pending P, bool WithConstant>
GIMLI_INLINE void round(__m128i& a, __m128i& b, __m128i& c, __m128i k) {
  const __m128i x = row0_input<P>(a);
  const __m128i y = rotl<9>(b);
  const __m128i z = c;
  c = xor3(x, _mm_slli_epi32(z, 1), _mm_slli_epi32(_mm_and_si128(y, z), 2));
  b = xor3(y, x, _mm_slli_epi32(_mm_or_si128(x, z), 1));
  const __m128i t = _mm_slli_epi32(_mm_and_si128(x, y), 3);
  if constexpr (WithConstant) {
    a = _mm_xor_si128(xor3(z, y, k), t);
  } else {
    a = xor3(z, y, t);
  }
}
#endif

GIMLI_INLINE void core(__m128i& a, __m128i& b, __m128i& c) {
  const __m128i none = _mm_setzero_si128();
#pragma GCC unroll 6
  for (int r = 24; r > 0; r -= 4) {
    // Lane 1 now, lane 0 once the small swap of this round is done.
    const __m128i k =
        _mm_set_epi32(0, 0, static_cast<int>(0x9e377900U ^ static_cast<unsigned>(r)), 0);
    round<kNone, true>(a, b, c, k);      // round r: small swap and constant
    round<kSmall, false>(a, b, c, none); // round r - 1
    round<kNone, false>(a, b, c, none);  // round r - 2: big swap
    round<kBig, false>(a, b, c, none);   // round r - 3
  }
}

GIMLI_INLINE __m128i tag_vector(uint8_t tag) {
  return _mm_set_epi32(static_cast<int>(static_cast<uint32_t>(tag) << 24), 0, 0, 0);
}

GIMLI_INLINE __m128i load(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
GIMLI_INLINE void store(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

void permute(uint32_t st[gimli_WORDS], uint8_t tag) {
  __m128i a = load(st), b = load(st + 4), c = _mm_xor_si128(load(st + 8), tag_vector(tag));
  core(a, b, c);
  store(st, a);
  store(st + 4, b);
  store(st + 8, c);
}

// The shared loop of the bulk kernels: per block, `before` sees the rate, then P(S, tag), then
// `after` sees the rate. The state stays in registers throughout.
template <class Before, class After>
GIMLI_INLINE void blocks_loop(uint32_t st[gimli_WORDS], std::size_t blocks, uint8_t tag,
                              Before before, After after) {
  const __m128i t = tag_vector(tag);
  __m128i a = load(st), b = load(st + 4), c = load(st + 8);
  for (std::size_t i = 0; i < blocks; ++i) {
    before(a, i * gimli_RATE);
    c = _mm_xor_si128(c, t);
    core(a, b, c);
    after(a, i * gimli_RATE);
  }
  store(st, a);
  store(st + 4, b);
  store(st + 8, c);
}

#define GIMLI_STEP [&](__m128i & a, std::size_t at) __attribute__((always_inline))
#define GIMLI_NO_STEP [](__m128i&, std::size_t) {}

void absorb(uint32_t st[gimli_WORDS], const uint8_t* in, std::size_t blocks, uint8_t tag) {
  blocks_loop(
      st, blocks, tag, GIMLI_STEP { a = _mm_xor_si128(a, load(in + at)); }, GIMLI_NO_STEP);
}

void encrypt(uint32_t st[gimli_WORDS], uint8_t* out, const uint8_t* in, std::size_t blocks,
             uint8_t tag) {
  blocks_loop(
      st, blocks, tag,
      GIMLI_STEP {
        a = _mm_xor_si128(a, load(in + at));
        store(out + at, a);
      },
      GIMLI_NO_STEP);
}

void decrypt(uint32_t st[gimli_WORDS], uint8_t* out, const uint8_t* in, std::size_t blocks,
             uint8_t tag) {
  blocks_loop(
      st, blocks, tag,
      GIMLI_STEP {
        const __m128i q = load(in + at);
        store(out + at, _mm_xor_si128(a, q));
        a = q;
      },
      GIMLI_NO_STEP);
}

void squeeze(uint32_t st[gimli_WORDS], uint8_t* out, std::size_t blocks, uint8_t tag) {
  blocks_loop(
      st, blocks, tag, GIMLI_NO_STEP, GIMLI_STEP { store(out + at, a); });
}

#undef GIMLI_STEP
#undef GIMLI_NO_STEP
#undef GIMLI_INLINE

} // namespace
} // namespace hydro_internal
