// X25519 through OpenSSL's EVP interface, with two adjustments that make it the key exchange's
// X25519: bit 255 of a peer value is part of the number (not masked as RFC 7748 does), and an
// all-zero result is an error.
#include "platform/hydrogen/hydrogen_internal.h"

#include <cstring>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace hydro_internal {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// OpenSSL keeps the raw private bytes as given and clamps them at each use, as the key exchange
// expects; it wipes them when the key is freed. Importing a private key alone makes OpenSSL
// compute its public key, a full scalar multiplication; when the caller already holds the public
// key it is imported alongside (the shared secret depends on the private key only).
Pkey private_key(const uint8_t sk[x25519_BYTES], const uint8_t* own_pk) {
  if (own_pk == nullptr) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, sk, x25519_BYTES));
  }
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1)
    return nullptr;
  uint8_t priv[x25519_BYTES];
  uint8_t pub[x25519_BYTES];
  std::memcpy(priv, sk, sizeof priv);
  std::memcpy(pub, own_pk, sizeof pub);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, priv, sizeof priv),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub),
      OSSL_PARAM_construct_end(),
  };
  EVP_PKEY* key = nullptr;
  const int rc = EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params);
  hydro_memzero(priv, sizeof priv);
  if (rc != 1) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return Pkey(key);
}

// u with bit 255 set stands for (u - 2^255 + 19) mod p; below 2^255 OpenSSL reduces mod p itself.
void peer_value(uint8_t out[x25519_BYTES], const uint8_t u[x25519_BYTES]) {
  std::memcpy(out, u, x25519_BYTES);
  if ((out[31] & 0x80) == 0)
    return;
  out[31] &= 0x7F;
  // Add 19; if that reaches 2^255 (it can only reach up to 2^255 + 18), subtract p, which is
  // clearing bit 255 again and adding 19 once more.
  for (int round = 0; round < 2; ++round) {
    unsigned carry = 19;
    for (std::size_t i = 0; i < x25519_BYTES && carry != 0; ++i) {
      carry += out[i];
      out[i] = static_cast<uint8_t>(carry);
      carry >>= 8;
    }
    if ((out[31] & 0x80) == 0)
      return;
    out[31] &= 0x7F;
  }
}

bool all_zero(const uint8_t* p, std::size_t n) {
  uint8_t acc = 0;
  for (std::size_t i = 0; i < n; ++i)
    acc = static_cast<uint8_t>(acc | p[i]);
  return acc == 0;
}

int fail() {
  // Leave nothing in this thread's OpenSSL error queue for unrelated code (TLS) to trip over.
  ERR_clear_error();
  return -1;
}

} // namespace

int x25519(uint8_t out[x25519_BYTES], const uint8_t sk[x25519_BYTES],
           const uint8_t pk[x25519_BYTES], const uint8_t* own_pk) {
  uint8_t u[x25519_BYTES];
  peer_value(u, pk);
  Pkey own = private_key(sk, own_pk);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u, sizeof u));
  if (!own || !peer)
    return fail();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
  std::size_t len = x25519_BYTES;
  // No peer validation step: the library checks nothing but the all-zero result either.
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
      EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1 ||
      EVP_PKEY_derive(ctx.get(), out, &len) != 1 || len != x25519_BYTES) {
    hydro_memzero(out, x25519_BYTES);
    return fail();
  }
  if (all_zero(out, x25519_BYTES))
    return fail();
  return 0;
}

int x25519_base(uint8_t pk[x25519_BYTES], const uint8_t sk[x25519_BYTES]) {
  Pkey own = private_key(sk, nullptr);
  std::size_t len = x25519_BYTES;
  if (!own || EVP_PKEY_get_raw_public_key(own.get(), pk, &len) != 1 || len != x25519_BYTES) {
    return fail();
  }
  return all_zero(pk, x25519_BYTES) ? fail() : 0;
}

} // namespace hydro_internal
