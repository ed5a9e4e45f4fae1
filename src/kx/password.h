// The password as the service receives it: never the password itself, only its keyed hash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kx {

// 64 lower-case hexadecimal characters: the 32-byte keyed hash of the password's UTF-8 bytes,
// exactly as given (no trimming, no normalisation), under the context and key that the build
// shares with the service. The same password always gives the same text.
std::string hash_password(std::string_view password);

// The same under a given 8-byte context and 32-byte key; the working copy of the key is wiped.
std::string hash_password(std::string_view password, std::span<const char, 8> context,
                          std::span<const std::uint8_t, 32> key);

} // namespace kx
