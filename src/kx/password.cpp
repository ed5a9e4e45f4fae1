/*
 * Hashes a password with libhydrogen's keyed generic hash and returns it as hex; the one-argument
 * overload supplies the build's context and key to the general one.
 */
#include "kx/password.h"

#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"
#include "tovik/build_settings.h"

#include <array>
#include <cstring>

namespace kx {

std::string hash_password(std::string_view password, std::span<const char, 8> context,
                          std::span<const std::uint8_t, 32> key) {
  std::array<std::uint8_t, hydro_hash_KEYBYTES> key_copy{};
  std::memcpy(key_copy.data(), key.data(), key_copy.size());
  hydro_hash_state state;
  hydro_hash_init(&state, context.data(), key_copy.data());
  hydro_hash_update(&state, password.data(), password.size());
  std::array<std::uint8_t, hydro_hash_BYTES> out{};
  hydro_hash_final(&state, out.data(), out.size());
  // Both the key copy and the hash state are zeroed before returning, so neither outlives the
  // call.
  hydro_memzero(key_copy.data(), key_copy.size());
  hydro_memzero(&state, sizeof state);
  return text::to_hex(out);
}

std::string hash_password(std::string_view password) {
  // The settings are literal arrays whose size counts a closing null, so 8 context characters and
  // 32 key bytes give 9 and 33; the spans take only the first 8 and 32.
  static_assert(sizeof(settings::password_hash_context) == hydro_hash_CONTEXTBYTES + 1);
  static_assert(sizeof(settings::password_hash_key) == hydro_hash_KEYBYTES + 1);
  return hash_password(password, std::span<const char, 8>(settings::password_hash_context, 8),
                       std::span<const std::uint8_t, 32>(
                           reinterpret_cast<const std::uint8_t*>(settings::password_hash_key), 32));
}

} // namespace kx
