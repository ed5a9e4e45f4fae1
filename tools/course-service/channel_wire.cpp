#include "course-service/channel_wire.h"

#include "platform/hydrogen/hydrogen.h"
#include "tovik/build_settings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdexcept>

namespace course::wire {
namespace {

std::string lower_hex(const std::uint8_t* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0F];
  }
  return out;
}

void xor_key(std::span<std::uint8_t> p, std::string_view key) {
  if (key.empty())
    return;
  for (std::size_t i = 0; i < p.size(); ++i)
    p[i] ^= static_cast<std::uint8_t>(key[i % key.size()]);
}

} // namespace

void scramble(std::span<std::uint8_t> p, std::string_view packet_key) {
  xor_key(p, packet_key);
  // The chain needs two bytes at least; every packet of the exchange has 48 or more.
  const std::size_t n = p.size();
  if (n < 2)
    return;
  for (std::size_t i = 0; i + 1 < n; ++i)
    p[i] ^= p[i + 1];
  p[n - 1] ^= p[0];
}

void unscramble(std::span<std::uint8_t> b, std::string_view packet_key) {
  const std::size_t n = b.size();
  if (n >= 2) {
    // From the last byte down: the last one's partner is the still chained first byte, every
    // other one's the byte after it, restored the step before.
    b[n - 1] ^= b[0];
    for (std::size_t i = n - 1; i-- > 0;)
      b[i] ^= b[i + 1];
  }
  xor_key(b, packet_key);
}

std::string session_token(const Key& service_rx, const Key& service_tx) {
  std::uint8_t both[64];
  for (std::size_t i = 0; i < 32; ++i) {
    both[i] = service_tx[i];      // the client's rx
    both[32 + i] = service_rx[i]; // the client's tx
  }
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  const int done = EVP_Digest(both, sizeof both, digest, &len, EVP_sha256(), nullptr);
  OPENSSL_cleanse(both, sizeof both);
  if (done != 1 || len != 32)
    throw std::runtime_error("SHA-256 is not available");
  return lower_hex(digest, len);
}

std::string password_hash(std::string_view password) {
  static_assert(sizeof settings::password_hash_context == hydro_hash_CONTEXTBYTES + 1);
  static_assert(sizeof settings::password_hash_key == hydro_hash_KEYBYTES + 1);
  hydro_hash_state state;
  hydro_hash_init(&state, settings::password_hash_context,
                  reinterpret_cast<const std::uint8_t*>(settings::password_hash_key));
  hydro_hash_update(&state, password.data(), password.size());
  std::uint8_t out[hydro_hash_BYTES];
  hydro_hash_final(&state, out, sizeof out);
  hydro_memzero(&state, sizeof state);
  return lower_hex(out, sizeof out);
}

} // namespace course::wire
