// Entry points below the public hydro_* API: the pieces the public functions are built from,
// exposed for known-answer tests and benchmarks. Application code uses hydrogen.h only; the
// functions marked test-only break the security of the handshake if used anywhere else.
#pragma once

#include "platform/hydrogen/gimli.h"
#include "platform/hydrogen/hydrogen.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hydro_internal {

// Gimli back ends --------------------------------------------------------------------------------

// Every back end built into this program, fastest first, whether or not this CPU can run it.
std::span<const GimliImpl* const> gimli_impls();
// The back end in use (chosen on first use: the first supported one of gimli_impls()).
const GimliImpl& gimli();
// Test and benchmark hook: makes `impl` the back end in use if this CPU supports it; returns the
// one in use before. Not synchronised with callers running crypto on other threads.
const GimliImpl* gimli_use(const GimliImpl* impl);

// Building blocks ------------------------------------------------------------------------------

inline constexpr std::size_t secretbox_IVBYTES = 20;
inline constexpr std::size_t secretbox_SIVBYTES = 20;
inline constexpr std::size_t secretbox_MACBYTES = 16;
inline constexpr std::size_t kdf_KEYBYTES = 32;
inline constexpr std::size_t kdf_CONTEXTBYTES = 8;
inline constexpr std::size_t x25519_BYTES = 32;

// Derives `subkey_len` (16..65535) bytes from a 32-byte key, an 8-byte context and an id.
int kdf_derive_from_key(uint8_t* subkey, std::size_t subkey_len, uint64_t subkey_id,
                        const char ctx[kdf_CONTEXTBYTES], const uint8_t key[kdf_KEYBYTES]);

// hydro_secretbox_encrypt with the IV given instead of drawn from the generator. Reusing an IV
// with the same key, context and message id reveals whether two messages are equal.
int secretbox_encrypt_iv(uint8_t* c, const void* m, std::size_t mlen, uint64_t msg_id,
                         const char ctx[hydro_secretbox_CONTEXTBYTES],
                         const uint8_t key[hydro_secretbox_KEYBYTES],
                         const uint8_t iv[secretbox_IVBYTES]);

// X25519 with the library's reading of bit 255 of u. Fails (-1) on an all-zero result.
// own_pk, when given, is sk's public key: it spares OpenSSL computing it (half the cost). It does
// not change the result.
int x25519(uint8_t out[x25519_BYTES], const uint8_t sk[x25519_BYTES],
           const uint8_t pk[x25519_BYTES], const uint8_t* own_pk = nullptr);
// pk = X25519(sk, 9).
int x25519_base(uint8_t pk[x25519_BYTES], const uint8_t sk[x25519_BYTES]);

// Test-only ----------------------------------------------------------------------------------

// hydro_kx_xx_1 / hydro_kx_xx_2 with the ephemeral secret key given instead of drawn from the
// generator (its public key is computed from it), so handshakes can be replayed byte for byte.
// A fixed ephemeral key destroys forward secrecy: tests only.
int kx_xx_1_with_ephemeral(hydro_kx_state* state, uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                           const uint8_t psk[hydro_kx_PSKBYTES],
                           const uint8_t eph_sk[hydro_kx_SECRETKEYBYTES]);
int kx_xx_2_with_ephemeral(hydro_kx_state* state, uint8_t packet2[hydro_kx_XX_PACKET2BYTES],
                           const uint8_t packet1[hydro_kx_XX_PACKET1BYTES],
                           const uint8_t psk[hydro_kx_PSKBYTES], const hydro_kx_keypair* static_kp,
                           const uint8_t eph_sk[hydro_kx_SECRETKEYBYTES]);

} // namespace hydro_internal
