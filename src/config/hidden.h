// Texts kept scrambled in the executable and turned into plain text at the moment of use.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "config/hidden_texts.h"
#include "tovik/build_settings.h"

namespace hidden {

namespace detail {
consteval unsigned char hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  throw "hidden table: not a hexadecimal digit";
}
consteval std::array<unsigned char, 64> parse_table(const char (&hex)[129]) {
  std::array<unsigned char, 64> t{};
  for (std::size_t i = 0; i < 64; ++i)
    t[i] = static_cast<unsigned char>(hex_digit(hex[2 * i]) << 4 | hex_digit(hex[2 * i + 1]));
  return t;
}
}  // namespace detail

// The 64-byte scramble table, fixed by the build.
inline constexpr std::array<unsigned char, 64> table = detail::parse_table(settings::hidden_table_hex);

// A text in its stored, scrambled form: exactly N bytes, no terminator.
template <std::size_t N>
struct Hidden {
  std::array<unsigned char, N> bytes;
  constexpr std::span<const unsigned char> span() const { return bytes; }
};

// Byte i of the stored form is byte i of the plain text XOR table[i mod 64]. The transformation
// is its own inverse.
template <std::size_t N>
consteval Hidden<N - 1> scramble(const char (&plain)[N]) {
  Hidden<N - 1> h{};
  for (std::size_t i = 0; i + 1 < N; ++i)
    h.bytes[i] = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ table[i % 64]);
  return h;
}

// Turns stored bytes into the plain text; fails when the result is not valid UTF-8.
std::expected<std::string, std::string> unscramble_str(std::span<const unsigned char> stored);

template <std::size_t N>
std::expected<std::string, std::string> unscramble_str(const Hidden<N>& h) {
  return unscramble_str(h.span());
}

// Every hidden text of the program, by name, with its length checked at compile time.
#define TOVIK_DECLARE_HIDDEN(name, plain, len)                                        \
  static_assert(sizeof(plain) - 1 == (len), "hidden text " #name " has the wrong length"); \
  inline constexpr Hidden<(len)> name = scramble(plain);
TOVIK_HIDDEN_TEXTS(TOVIK_DECLARE_HIDDEN)
#undef TOVIK_DECLARE_HIDDEN

}  // namespace hidden
