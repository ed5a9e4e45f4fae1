// hydro_secretbox: a two-pass Gimli duplex. Pass 1 turns the random IV and the message into a
// synthetic IV, pass 2 encrypts under it and yields the MAC; so a weak or repeated IV only
// reveals whether two messages are equal.
#include "platform/hydrogen/hydrogen_internal.h"
#include "platform/hydrogen/sponge.h"

#include <cstring>

namespace hydro_internal {

// The key enters in two 16-byte halves, each followed by a permutation under the caller's tag.
void absorb_key(const GimliImpl& g, uint32_t* s, const uint8_t key[32], uint8_t tag) {
  xor_state(s, 0, key, 16);
  g.permute(s, tag);
  xor_state(s, 0, key + 16, 16);
  g.permute(s, tag);
}

// Whole blocks go through the back end, then the tail (possibly empty) is padded, so there is
// always one final permutation: with len = 2 * gimli_RATE + 3, two blocks are absorbed and a
// 3-byte tail is padded.
void absorb_message(const GimliImpl& g, uint32_t* s, const uint8_t* m, std::size_t len) {
  const std::size_t blocks = len / gimli_RATE;
  if (blocks != 0)
    g.absorb(s, m, blocks, kTagPayload);
  const std::size_t tail = len % gimli_RATE;
  xor_state(s, 0, m + blocks * gimli_RATE, tail);
  pad(s, tail, kDomainXof);
  g.permute(s, kTagPayload);
}

// Duplex encryption: the plaintext is XORed into the state and the resulting rate bytes are the
// ciphertext, so the state ends up holding the ciphertext, which the MAC then covers.
void encrypt_message(const GimliImpl& g, uint32_t* s, uint8_t* out, const uint8_t* in,
                     std::size_t len) {
  const std::size_t blocks = len / gimli_RATE;
  if (blocks != 0)
    g.encrypt(s, out, in, blocks, kTagPayload);
  const std::size_t done = blocks * gimli_RATE;
  const std::size_t tail = len % gimli_RATE;
  xor_state(s, 0, in + done, tail);
  read_state(s, 0, out + done, tail);
  // The AEAD domain differs from absorb_message's, keeping pass 1 and pass 2 states apart.
  pad(s, tail, kDomainAead);
  g.permute(s, kTagPayload);
}

void decrypt_message(const GimliImpl& g, uint32_t* s, uint8_t* out, const uint8_t* in,
                     std::size_t len) {
  const std::size_t blocks = len / gimli_RATE;
  if (blocks != 0)
    g.decrypt(s, out, in, blocks, kTagPayload);
  const std::size_t done = blocks * gimli_RATE;
  const std::size_t tail = len % gimli_RATE;
  // The ciphertext byte q is read before out is written, so decryption in place (out == in) still
  // works.
  for (std::size_t i = 0; i < tail; ++i) {
    const uint8_t q = in[done + i];
    const uint8_t a = state_byte(s, i);
    out[done + i] = static_cast<uint8_t>(q ^ a);
    // XORing q ^ a into a state byte equal to a leaves q there, the same state encrypt_message
    // reaches.
    xor_state_byte(s, i, static_cast<uint8_t>(q ^ a)); // the state byte becomes q
  }
  pad(s, tail, kDomainAead);
  g.permute(s, kTagPayload);
}

// The key is XORed into the part after the rate, twice with a permutation between; callers read
// the tag from offset gimli_RATE.
void finalize(const GimliImpl& g, uint32_t* s, const uint8_t key[32], uint8_t tag) {
  xor_state(s, gimli_RATE, key, 32);
  g.permute(s, tag);
  xor_state(s, gimli_RATE, key, 32);
  g.permute(s, tag);
}

namespace {

constexpr uint8_t kSetupPrefix[8] = {0x06, 's', 'b', 'x', '2', '5', '6', 0x08};

// SETUP(A, K, C, M, V, ktag) with a 20-byte V.
void setup(const GimliImpl& g, uint32_t* s, const uint8_t key[32], const char ctx[8],
           uint64_t msg_id, const uint8_t v[20], uint8_t key_tag) {
  std::memset(s, 0, gimli_BYTES);
  xor_state(s, 0, kSetupPrefix, 8);
  xor_state(s, 8, reinterpret_cast<const uint8_t*>(ctx), 8);
  g.permute(s, kTagHeader);
  absorb_key(g, s, key, key_tag);
  // The IV's length is absorbed before the IV itself; msg_id enters in the last header block, so a
  // different id gives an unrelated state.
  xor_state_byte(s, 0, secretbox_IVBYTES);
  xor_state(s, 1, v, 15);
  g.permute(s, kTagHeader);
  xor_state(s, 0, v + 15, 5);
  uint8_t id[8];
  store_le64(id, msg_id);
  xor_state(s, 4, id, 8);
  g.permute(s, kTagHeader);
}

} // namespace

int secretbox_encrypt_iv(uint8_t* c, const void* m_, std::size_t mlen, uint64_t msg_id,
                         const char ctx[hydro_secretbox_CONTEXTBYTES],
                         const uint8_t key[hydro_secretbox_KEYBYTES],
                         const uint8_t iv[secretbox_IVBYTES]) {
  const auto* m = static_cast<const uint8_t*>(m_);
  const GimliImpl& g = gimli();
  uint32_t s[gimli_WORDS];
  uint8_t siv[secretbox_SIVBYTES];

  // Pass 1 uses its own key and final tags, so the synthetic IV is never a pass-2 MAC; the same
  // key, ctx, msg_id, IV and message always give the same siv.
  setup(g, s, key, ctx, msg_id, iv, kTagKey0);
  absorb_message(g, s, m, mlen);
  finalize(g, s, key, kTagFinal0);
  read_state(s, gimli_RATE, siv, sizeof siv);

  // The header is written last so that c + 36 == m (encryption in place) works.
  setup(g, s, key, ctx, msg_id, siv, kTagKey);
  // c + 36 receives the ciphertext; the header is written once all of m has been read.
  encrypt_message(g, s, c + hydro_secretbox_HEADERBYTES, m, mlen);
  finalize(g, s, key, kTagFinal);
  std::memcpy(c, siv, sizeof siv);
  read_state(s, gimli_RATE, c + secretbox_SIVBYTES, secretbox_MACBYTES);
  hydro_memzero(s, sizeof s);
  return 0;
}

} // namespace hydro_internal

using namespace hydro_internal;

// A fresh random IV for each call, wiped once used.
int hydro_secretbox_encrypt(uint8_t* c, const void* m_, size_t mlen, uint64_t msg_id,
                            const char ctx[hydro_secretbox_CONTEXTBYTES],
                            const uint8_t key[hydro_secretbox_KEYBYTES]) {
  uint8_t iv[secretbox_IVBYTES];
  hydro_random_buf(iv, sizeof iv);
  const int rc = secretbox_encrypt_iv(c, m_, mlen, msg_id, ctx, key, iv);
  hydro_memzero(iv, sizeof iv);
  return rc;
}

int hydro_secretbox_decrypt(void* m_, const uint8_t* c, size_t clen, uint64_t msg_id,
                            const char ctx[hydro_secretbox_CONTEXTBYTES],
                            const uint8_t key[hydro_secretbox_KEYBYTES]) {
  // A 36-byte box carries an empty message, and only its MAC is checked.
  if (clen < hydro_secretbox_HEADERBYTES)
    return -1;
  auto* m = static_cast<uint8_t*>(m_);
  const std::size_t mlen = clen - hydro_secretbox_HEADERBYTES;
  const GimliImpl& g = gimli();
  uint8_t siv[secretbox_SIVBYTES];
  uint8_t mac[secretbox_MACBYTES];
  uint8_t expected[secretbox_MACBYTES];
  // Copied first: m may overlap c.
  std::memcpy(siv, c, sizeof siv);
  std::memcpy(mac, c + secretbox_SIVBYTES, sizeof mac);

  uint32_t s[gimli_WORDS];
  // Only pass 2 is rerun, keyed by the received synthetic IV; the MAC check alone decides
  // acceptance.
  setup(g, s, key, ctx, msg_id, siv, kTagKey);
  decrypt_message(g, s, m, c + hydro_secretbox_HEADERBYTES, mlen);
  finalize(g, s, key, kTagFinal);
  read_state(s, gimli_RATE, expected, sizeof expected);
  hydro_memzero(s, sizeof s);
  const bool ok = hydro_equal(expected, mac, sizeof mac);
  hydro_memzero(expected, sizeof expected);
  if (!ok) {
    // Unauthenticated plaintext never leaves this function.
    hydro_memzero(m, mlen);
    return -1;
  }
  return 0;
}
