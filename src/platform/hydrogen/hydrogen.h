// libhydrogen-compatible primitives: the subset the secure channel uses, with libhydrogen's names
// and calling conventions (sizes as constants, 0 or -1 results, caller-owned buffers).
#pragma once

#include <cstddef>
#include <cstdint>

// Initialisation and random numbers
int hydro_init(void);
// Bytes come from a per-thread buffered Gimli generator seeded by getrandom; the process aborts
// rather than return bytes when the kernel cannot seed it.
void hydro_random_buf(void* out, size_t out_len);
// Four random bytes combined little-endian, so b[0] is the low byte.
uint32_t hydro_random_u32(void);
// Returns 0 when upper_bound is 0 or 1; otherwise rejection-samples, e.g. upper_bound 3 gives min
// = 2^32 mod 3 = 1, so only r = 0 is redrawn.
uint32_t hydro_random_uniform(uint32_t upper_bound);

// Memory
void hydro_memzero(void* pnt, size_t len);
// Compares all len bytes whatever their contents and returns true when they match; len 0 gives
// true.
bool hydro_equal(const void* b1, const void* b2, size_t len);

// Generic hash
#define hydro_hash_BYTES 32
#define hydro_hash_BYTES_MAX 65535
#define hydro_hash_BYTES_MIN 16
#define hydro_hash_CONTEXTBYTES 8
#define hydro_hash_KEYBYTES 32

struct hydro_hash_state {
  uint32_t state[12];
  uint8_t buf_off;
  uint8_t align[3];
};

// The handshake transcript calls this with a null key.
int hydro_hash_init(hydro_hash_state* state, const char ctx[hydro_hash_CONTEXTBYTES],
                    const uint8_t key[hydro_hash_KEYBYTES]);
int hydro_hash_update(hydro_hash_state* state, const void* in_, size_t in_len);
int hydro_hash_final(hydro_hash_state* state, uint8_t* out, size_t out_len);
int hydro_hash_hash(uint8_t* out, size_t out_len, const void* in_, size_t in_len,
                    const char ctx[hydro_hash_CONTEXTBYTES], const uint8_t key[hydro_hash_KEYBYTES]);

// Secret box
#define hydro_secretbox_CONTEXTBYTES 8
// A 20-byte synthetic IV followed by a 16-byte MAC, so a 64-byte message seals to 100 bytes.
#define hydro_secretbox_HEADERBYTES (20 + 16)
#define hydro_secretbox_KEYBYTES 32

// c must hold mlen + 36 bytes, and c + 36 may equal m; decryption must use the same msg_id, ctx
// and key.
int hydro_secretbox_encrypt(uint8_t* c, const void* m_, size_t mlen, uint64_t msg_id,
                            const char ctx[hydro_secretbox_CONTEXTBYTES],
                            const uint8_t key[hydro_secretbox_KEYBYTES]);
// Returns -1 if clen is below 36 or the MAC does not match, leaving m zeroed in the second case; m
// may overlap c.
int hydro_secretbox_decrypt(void* m_, const uint8_t* c, size_t clen, uint64_t msg_id,
                            const char ctx[hydro_secretbox_CONTEXTBYTES],
                            const uint8_t key[hydro_secretbox_KEYBYTES]);

// Key exchange
#define hydro_kx_SESSIONKEYBYTES 32
#define hydro_kx_PUBLICKEYBYTES 32
#define hydro_kx_SECRETKEYBYTES 32
#define hydro_kx_PSKBYTES 32
#define hydro_kx_SEEDBYTES 32
// Packet 1 is the ephemeral public key plus the tag of an empty encryption; packet 2 adds an
// encrypted static key and a second tag (96 bytes); packet 3 is an encrypted static key and a tag
// (64 bytes).
#define hydro_kx_XX_PACKET1BYTES (32 + 16)
#define hydro_kx_XX_PACKET2BYTES (32 + 32 + 16 + 16)
#define hydro_kx_XX_PACKET3BYTES (32 + 16 + 16)

struct hydro_kx_keypair {
  uint8_t pk[hydro_kx_PUBLICKEYBYTES];
  uint8_t sk[hydro_kx_SECRETKEYBYTES];
};

struct hydro_kx_session_keypair {
  uint8_t rx[hydro_kx_SESSIONKEYBYTES];
  uint8_t tx[hydro_kx_SESSIONKEYBYTES];
};

// An all-zero eph_kp.pk marks a state that is not mid-handshake; steps 3 and 4 refuse such a
// state, and every finish or failure wipes it.
struct hydro_kx_state {
  hydro_kx_keypair eph_kp;
  hydro_hash_state h_st;
};

// Aborts the process if the public key cannot be computed.
void hydro_kx_keygen(hydro_kx_keypair* static_kp);
void hydro_kx_keygen_deterministic(hydro_kx_keypair* static_kp,
                                   const uint8_t seed[hydro_kx_SEEDBYTES]);

// Call order is xx_1 (initiator), xx_2 (responder), xx_3 (initiator), xx_4 (responder); both sides
// must pass the same psk, and a null psk is taken as all zeros.
int hydro_kx_xx_1(hydro_kx_state* state, uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES]);
int hydro_kx_xx_2(hydro_kx_state* state, uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
                  const uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES], const hydro_kx_keypair* static_kp);
// On any failure the state, packet3, kp and peer_static_pk (if given) are zeroed; the initiator's
// rx equals the responder's tx and vice versa.
int hydro_kx_xx_3(hydro_kx_state* state, hydro_kx_session_keypair* kp,
                  uint8_t packet3[hydro_kx_XX_PACKET3BYTES],
                  uint8_t peer_static_pk[hydro_kx_PUBLICKEYBYTES],
                  const uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES], const hydro_kx_keypair* static_kp);
int hydro_kx_xx_4(hydro_kx_state* state, hydro_kx_session_keypair* kp,
                  uint8_t peer_static_pk[hydro_kx_PUBLICKEYBYTES],
                  const uint8_t packet3[hydro_kx_XX_PACKET3BYTES],
                  const uint8_t psk[hydro_kx_PSKBYTES]);
