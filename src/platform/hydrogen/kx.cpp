// Key pairs and the XX handshake (Noise XX pattern with psk0/psk3 positions). Its symmetric part
// is one evolving transcript hash: every public key, DH result and AEAD output is absorbed into
// it, and each AEAD key is squeezed from it, so a key is never used twice and needs no nonce.
#include "platform/hydrogen/hydrogen_internal.h"
#include "platform/hydrogen/sponge.h"

#include <cstdlib>
#include <cstring>

namespace hydro_internal {
namespace {

constexpr char kKxContext[8] = {'h', 'y', 'd', 'r', 'o', '_', 'k', 'x'};
constexpr uint8_t kProtocolName[24] = {'N', 'o', 'i', 's', 'e', '_', 'X', 'X', 'p', 's', 'k', '0',
                                       '+', 'p', 's', 'k', '3', '_', 'h', 'y', 'd', 'r', 'o', '1'};
constexpr uint8_t kDrbgPrefix[8] = {0x07, 'd', 'r', 'b', 'g', '2', '5', '6'};
constexpr uint8_t kAeadPrefix[8] = {0x06, 'k', 'x', 'x', '2', '5', '6', 0x00};
constexpr uint8_t kNoPsk[hydro_kx_PSKBYTES] = {};
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kKeyBytes = 32;

// DRBG(seed, n) for n = 32: the length is bound into the first block.
void drbg32(uint8_t out[32], const uint8_t seed[hydro_kx_SEEDBYTES]) {
  const GimliImpl& g = gimli();
  uint32_t s[gimli_WORDS] = {};
  uint8_t n[8];
  store_le64(n, 32);
  xor_state(s, 0, kDrbgPrefix, 8);
  xor_state(s, 8, n, 8);
  g.permute(s, kTagHeader);
  xor_state(s, 0, seed, 16);
  g.permute(s, kTagPayload);
  xor_state(s, 0, seed + 16, 16);
  g.permute(s, kTagPayload);
  g.squeeze(s, out, 2, kTagPlain);
  hydro_memzero(s, sizeof s);
}

void complete_keypair(hydro_kx_keypair* kp) {
  // Cannot fail for the base point; a failure here means OpenSSL itself is broken, and a key pair
  // without a public key must not be handed out.
  if (x25519_base(kp->pk, kp->sk) != 0)
    std::abort();
}

// The transcript and its operations. Every function that fails leaves the caller to wipe.
struct Transcript {
  hydro_hash_state* h;

  void init() {
    hydro_hash_init(h, kKxContext, nullptr);
    mix(kProtocolName, sizeof kProtocolName);
    hydro_hash_final(h, nullptr, 0);
  }

  void mix(const uint8_t* x, std::size_t len) { hydro_hash_update(h, x, len); }

  void mix_psk(const uint8_t* psk) { mix(psk != nullptr ? psk : kNoPsk, hydro_kx_PSKBYTES); }

  [[nodiscard]] bool dh(const hydro_kx_keypair& own, const uint8_t peer_pk[32]) {
    uint8_t d[x25519_BYTES];
    const bool ok = x25519(d, own.sk, peer_pk, own.pk) == 0;
    if (ok)
      mix(d, sizeof d);
    hydro_memzero(d, sizeof d);
    return ok;
  }

  // The handshake AEAD state: the kx set-up block, then the key squeezed from the transcript.
  void aead_start(const GimliImpl& g, uint32_t* a, uint8_t key[kKeyBytes]) {
    hydro_hash_final(h, key, kKeyBytes);
    std::memset(a, 0, gimli_BYTES);
    xor_state(a, 0, kAeadPrefix, sizeof kAeadPrefix);
    g.permute(a, kTagHeader);
    absorb_key(g, a, key, kTagKey);
  }

  // c = tag (16) || encrypted p; absorbed into the transcript.
  void enc(uint8_t* c, const uint8_t* p, std::size_t plen) {
    const GimliImpl& g = gimli();
    uint32_t a[gimli_WORDS];
    uint8_t key[kKeyBytes];
    aead_start(g, a, key);
    encrypt_message(g, a, c + kTagBytes, p, plen);
    finalize(g, a, key, kTagFinal);
    read_state(a, gimli_RATE, c, kTagBytes);
    hydro_memzero(a, sizeof a);
    hydro_memzero(key, sizeof key);
    mix(c, kTagBytes + plen);
  }

  // The whole of c enters the transcript before it is checked. On failure p is zeroed.
  [[nodiscard]] bool dec(uint8_t* p, const uint8_t* c, std::size_t clen) {
    const GimliImpl& g = gimli();
    uint32_t a[gimli_WORDS];
    uint8_t key[kKeyBytes];
    uint8_t expected[kTagBytes];
    aead_start(g, a, key);
    mix(c, clen);
    decrypt_message(g, a, p, c + kTagBytes, clen - kTagBytes);
    finalize(g, a, key, kTagFinal);
    read_state(a, gimli_RATE, expected, kTagBytes);
    const bool ok = hydro_equal(expected, c, kTagBytes);
    hydro_memzero(a, sizeof a);
    hydro_memzero(key, sizeof key);
    hydro_memzero(expected, sizeof expected);
    if (!ok && p != nullptr)
      hydro_memzero(p, clen - kTagBytes);
    return ok;
  }

  // K0 and K1 from the final transcript.
  void split(uint8_t k0[hydro_kx_SESSIONKEYBYTES], uint8_t k1[hydro_kx_SESSIONKEYBYTES]) {
    uint8_t z[kKeyBytes];
    hydro_hash_final(h, z, sizeof z);
    kdf_derive_from_key(k0, hydro_kx_SESSIONKEYBYTES, 0, kKxContext, z);
    kdf_derive_from_key(k1, hydro_kx_SESSIONKEYBYTES, 1, kKxContext, z);
    hydro_memzero(z, sizeof z);
  }
};

// EPH: the ephemeral pair (drawn, or given by a test), its public key mixed in.
void ephemeral(hydro_kx_state* state, Transcript& t, const uint8_t* eph_sk) {
  if (eph_sk != nullptr) {
    std::memcpy(state->eph_kp.sk, eph_sk, hydro_kx_SECRETKEYBYTES);
  } else {
    hydro_random_buf(state->eph_kp.sk, hydro_kx_SECRETKEYBYTES);
  }
  complete_keypair(&state->eph_kp);
  t.mix(state->eph_kp.pk, hydro_kx_PUBLICKEYBYTES);
}

int xx_1(hydro_kx_state* state, uint8_t packet1[hydro_kx_XX_PACKET1BYTES], const uint8_t* psk,
         const uint8_t* eph_sk) {
  if (state == nullptr || packet1 == nullptr)
    return -1;
  hydro_memzero(state, sizeof *state);
  Transcript t{&state->h_st};
  t.init();
  ephemeral(state, t, eph_sk);
  t.mix_psk(psk);
  std::memcpy(packet1, state->eph_kp.pk, hydro_kx_PUBLICKEYBYTES);
  t.enc(packet1 + hydro_kx_PUBLICKEYBYTES, nullptr, 0);
  return 0;
}

// A state that xx_1 / xx_2 did not leave behind (never started, already finished or failed and
// wiped): its ephemeral public key is all zero, which X25519 of the base point never gives.
bool in_progress(const hydro_kx_state* state) {
  uint8_t acc = 0;
  for (uint8_t b : state->eph_kp.pk)
    acc = static_cast<uint8_t>(acc | b);
  return acc != 0;
}

// Failure: nothing of the handshake survives, and no output looks like a result.
int abort_handshake(hydro_kx_state* state, uint8_t* out, std::size_t out_len,
                    hydro_kx_session_keypair* kp = nullptr, uint8_t* peer_pk = nullptr) {
  hydro_memzero(state, sizeof *state);
  if (out != nullptr)
    hydro_memzero(out, out_len);
  if (kp != nullptr)
    hydro_memzero(kp, sizeof *kp);
  if (peer_pk != nullptr)
    hydro_memzero(peer_pk, hydro_kx_PUBLICKEYBYTES);
  return -1;
}

int xx_2(hydro_kx_state* state, uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
         const uint8_t packet1[hydro_kx_XX_PACKET1BYTES], const uint8_t* psk,
         const hydro_kx_keypair* static_kp, const uint8_t* eph_sk) {
  if (state == nullptr || packet2 == nullptr || packet1 == nullptr || static_kp == nullptr) {
    return -1;
  }
  uint8_t p1[hydro_kx_XX_PACKET1BYTES];
  std::memcpy(p1, packet1, sizeof p1);
  const uint8_t* peer_eph_pk = p1;
  hydro_memzero(state, sizeof *state);
  Transcript t{&state->h_st};
  t.init();
  t.mix(peer_eph_pk, hydro_kx_PUBLICKEYBYTES);
  t.mix_psk(psk);
  if (!t.dec(nullptr, p1 + hydro_kx_PUBLICKEYBYTES, kTagBytes)) {
    return abort_handshake(state, packet2, hydro_kx_XX_PACKET2BYTES);
  }
  ephemeral(state, t, eph_sk);
  if (!t.dh(state->eph_kp, peer_eph_pk)) {
    return abort_handshake(state, packet2, hydro_kx_XX_PACKET2BYTES);
  }
  std::memcpy(packet2, state->eph_kp.pk, hydro_kx_PUBLICKEYBYTES);
  t.enc(packet2 + 32, static_kp->pk, hydro_kx_PUBLICKEYBYTES);
  if (!t.dh(*static_kp, peer_eph_pk)) {
    return abort_handshake(state, packet2, hydro_kx_XX_PACKET2BYTES);
  }
  t.enc(packet2 + 80, nullptr, 0);
  return 0;
}

} // namespace

int kx_xx_1_with_ephemeral(hydro_kx_state* state, uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                           const uint8_t psk[hydro_kx_PSKBYTES],
                           const uint8_t eph_sk[hydro_kx_SECRETKEYBYTES]) {
  return eph_sk == nullptr ? -1 : xx_1(state, packet1, psk, eph_sk);
}

int kx_xx_2_with_ephemeral(hydro_kx_state* state, uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
                           const uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                           const uint8_t psk[hydro_kx_PSKBYTES], const hydro_kx_keypair* static_kp,
                           const uint8_t eph_sk[hydro_kx_SECRETKEYBYTES]) {
  return eph_sk == nullptr ? -1 : xx_2(state, packet2, packet1, psk, static_kp, eph_sk);
}

} // namespace hydro_internal

using namespace hydro_internal;

void hydro_kx_keygen(hydro_kx_keypair* static_kp) {
  hydro_random_buf(static_kp->sk, hydro_kx_SECRETKEYBYTES);
  complete_keypair(static_kp);
}

void hydro_kx_keygen_deterministic(hydro_kx_keypair* static_kp,
                                   const uint8_t seed[hydro_kx_SEEDBYTES]) {
  drbg32(static_kp->sk, seed);
  complete_keypair(static_kp);
}

int hydro_kx_xx_1(hydro_kx_state* state, uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES]) {
  return xx_1(state, packet1, psk, nullptr);
}

int hydro_kx_xx_2(hydro_kx_state* state, uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
                  const uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES], const hydro_kx_keypair* static_kp) {
  return xx_2(state, packet2, packet1, psk, static_kp, nullptr);
}

int hydro_kx_xx_3(hydro_kx_state* state, hydro_kx_session_keypair* kp,
                  uint8_t packet3[hydro_kx_XX_PACKET3BYTES],
                  uint8_t peer_static_pk[hydro_kx_PUBLICKEYBYTES],
                  const uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES], const hydro_kx_keypair* static_kp) {
  if (state == nullptr || kp == nullptr || packet3 == nullptr || packet2 == nullptr ||
      static_kp == nullptr) {
    return -1;
  }
  if (!in_progress(state))
    return abort_handshake(state, packet3, hydro_kx_XX_PACKET3BYTES, kp, peer_static_pk);
  uint8_t p2[hydro_kx_XX_PACKET2BYTES];
  std::memcpy(p2, packet2, sizeof p2);
  const uint8_t* peer_eph_pk = p2;
  uint8_t peer_pk[hydro_kx_PUBLICKEYBYTES];
  Transcript t{&state->h_st};
  const auto failed = [&] {
    hydro_memzero(peer_pk, sizeof peer_pk);
    return abort_handshake(state, packet3, hydro_kx_XX_PACKET3BYTES, kp, peer_static_pk);
  };
  t.mix(peer_eph_pk, hydro_kx_PUBLICKEYBYTES);
  if (!t.dh(state->eph_kp, peer_eph_pk))
    return failed();
  if (!t.dec(peer_pk, p2 + 32, kTagBytes + hydro_kx_PUBLICKEYBYTES))
    return failed();
  if (!t.dh(state->eph_kp, peer_pk))
    return failed();
  if (!t.dec(nullptr, p2 + 80, kTagBytes))
    return failed();
  t.enc(packet3, static_kp->pk, hydro_kx_PUBLICKEYBYTES);
  if (!t.dh(*static_kp, peer_eph_pk))
    return failed();
  t.mix_psk(psk);
  t.enc(packet3 + 48, nullptr, 0);
  t.split(kp->rx, kp->tx);
  if (peer_static_pk != nullptr)
    std::memcpy(peer_static_pk, peer_pk, sizeof peer_pk);
  // The ephemeral secret and the transcript have served their purpose.
  hydro_memzero(state, sizeof *state);
  return 0;
}

int hydro_kx_xx_4(hydro_kx_state* state, hydro_kx_session_keypair* kp,
                  uint8_t peer_static_pk[hydro_kx_PUBLICKEYBYTES],
                  const uint8_t packet3[hydro_kx_XX_PACKET3BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES]) {
  if (state == nullptr || kp == nullptr || packet3 == nullptr)
    return -1;
  if (!in_progress(state))
    return abort_handshake(state, nullptr, 0, kp, peer_static_pk);
  uint8_t p3[hydro_kx_XX_PACKET3BYTES];
  std::memcpy(p3, packet3, sizeof p3);
  uint8_t peer_pk[hydro_kx_PUBLICKEYBYTES];
  Transcript t{&state->h_st};
  const auto failed = [&] {
    hydro_memzero(peer_pk, sizeof peer_pk);
    return abort_handshake(state, nullptr, 0, kp, peer_static_pk);
  };
  if (!t.dec(peer_pk, p3, kTagBytes + hydro_kx_PUBLICKEYBYTES))
    return failed();
  if (!t.dh(state->eph_kp, peer_pk))
    return failed();
  t.mix_psk(psk);
  if (!t.dec(nullptr, p3 + 48, kTagBytes))
    return failed();
  t.split(kp->tx, kp->rx);
  if (peer_static_pk != nullptr)
    std::memcpy(peer_static_pk, peer_pk, sizeof peer_pk);
  hydro_memzero(state, sizeof *state);
  return 0;
}
