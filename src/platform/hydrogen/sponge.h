// Byte-level access to a Gimli state held as native words, and the duplex steps shared by the
// secret box and the handshake AEAD. Byte i of the state is byte i mod 4 (least significant
// first) of word i / 4 on every platform.
#pragma once

#include "platform/hydrogen/gimli.h"

#include <cstddef>
#include <cstdint>

namespace hydro_internal {

// Permutation tags (XORed into state byte 47 before a permutation).
inline constexpr uint8_t kTagPlain = 0x00;
inline constexpr uint8_t kTagHeader = 0x01;
inline constexpr uint8_t kTagPayload = 0x02;
inline constexpr uint8_t kTagFinal = 0x08;
inline constexpr uint8_t kTagFinal0 = 0xF8;
inline constexpr uint8_t kTagKey0 = 0xFE;
inline constexpr uint8_t kTagKey = 0xFF;

// Padding domains.
inline constexpr uint8_t kDomainAead = 0x0;
inline constexpr uint8_t kDomainXof = 0xF;

inline uint8_t state_byte(const uint32_t* s, std::size_t i) {
  return static_cast<uint8_t>(s[i / 4] >> (8 * (i % 4)));
}

inline void xor_state_byte(uint32_t* s, std::size_t i, uint8_t b) {
  s[i / 4] ^= static_cast<uint32_t>(b) << (8 * (i % 4));
}

// XOR `n` bytes into the state from byte `pos` on.
inline void xor_state(uint32_t* s, std::size_t pos, const uint8_t* in, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    xor_state_byte(s, pos + i, in[i]);
}

inline void read_state(const uint32_t* s, std::size_t pos, uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    out[i] = state_byte(s, pos + i);
}

inline void pad(uint32_t* s, std::size_t pos, uint8_t domain) {
  xor_state_byte(s, pos, static_cast<uint8_t>((domain << 1) | 1));
  xor_state_byte(s, gimli_RATE - 1, 0x80);
}

inline void store_le64(uint8_t out[8], uint64_t v) {
  for (int i = 0; i < 8; ++i)
    out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// XOR the two halves of a 32-byte key into the rate, each followed by P(S, tag).
void absorb_key(const GimliImpl& g, uint32_t* s, const uint8_t key[32], uint8_t tag);
// ABSORB_MSG: full blocks, then the tail padded in the XOF domain; tag PAYLOAD throughout.
void absorb_message(const GimliImpl& g, uint32_t* s, const uint8_t* m, std::size_t len);
// ENC_MSG / DEC_MSG: duplex over the whole message, tail padded in the AEAD domain. For
// decryption `out` may equal `in`.
void encrypt_message(const GimliImpl& g, uint32_t* s, uint8_t* out, const uint8_t* in,
                     std::size_t len);
void decrypt_message(const GimliImpl& g, uint32_t* s, uint8_t* out, const uint8_t* in,
                     std::size_t len);
// FINALIZE: key into the capacity, P(S, tag), twice.
void finalize(const GimliImpl& g, uint32_t* s, const uint8_t key[32], uint8_t tag);

} // namespace hydro_internal
