// Small text and byte helpers shared by every layer: UTF-8 checks, hexadecimal, Base64, SHA-256.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

using Bytes = std::vector<std::uint8_t>;

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The code point whose well-formed UTF-8 starts at s[i], moving i past it; nothing, with i left
// where it was, when the bytes there are not well-formed UTF-8.
std::optional<char32_t> decode_utf8(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of a code point.
void append_utf8(char32_t cp, std::string& out);

// Lower-case hexadecimal, two digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Accepts upper- and lower-case digits; nothing when the length is odd or a character is not a
// hexadecimal digit.
std::optional<Bytes> from_hex(std::string_view hex);

// Standard alphabet, padded.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: standard alphabet, exact padding, no white space, no non-zero trailing bits.
std::optional<Bytes> base64_decode(std::string_view b64);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
inline std::array<std::uint8_t, 32> sha256(std::string_view s) {
  return sha256(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace text
