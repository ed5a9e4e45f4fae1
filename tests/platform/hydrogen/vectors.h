// Shared helpers of the hydrogen tests: the known-answer vectors (read at run time from
// tests/data, never copied into code), hex conversion, and running a check on every Gimli back
// end this CPU supports.
#pragma once

#include "platform/hydrogen/hydrogen_internal.h"
#include "support/known_answers.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace hydrogen_test {

using Bytes = std::vector<uint8_t>;
using json = nlohmann::json;

inline const json& vectors() {
  return support::hydrogen_known_answers();
}

inline Bytes from_hex(const std::string& s) {
  if (s.size() % 2 != 0)
    throw std::invalid_argument("odd hex length");
  const auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9')
      return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
      return static_cast<uint8_t>(c - 'a' + 10);
    throw std::invalid_argument("not lower-case hex");
  };
  Bytes out(s.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(nibble(s[2 * i]) << 4 | nibble(s[2 * i + 1]));
  }
  return out;
}

inline Bytes from_hex(const json& j) {
  return from_hex(j.get<std::string>());
}

inline std::string to_hex(const uint8_t* p, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

inline std::string to_hex(const Bytes& b) {
  return to_hex(b.data(), b.size());
}

// The exact 8 context bytes of an entry.
inline std::array<char, 8> context(const json& entry) {
  const Bytes b = from_hex(entry.at("ctx_hex"));
  if (b.size() != 8)
    throw std::invalid_argument("context is not 8 bytes");
  std::array<char, 8> c{};
  for (std::size_t i = 0; i < 8; ++i)
    c[i] = static_cast<char>(b[i]);
  return c;
}

inline uint64_t decimal_u64(const json& j) {
  return std::stoull(j.get<std::string>());
}

// The 48 bytes of a word state, little-endian words.
inline Bytes state_bytes(const uint32_t* s) {
  Bytes b(48);
  for (std::size_t i = 0; i < 48; ++i)
    b[i] = static_cast<uint8_t>(s[i / 4] >> (8 * (i % 4)));
  return b;
}

inline void load_state(uint32_t* s, const Bytes& b) {
  for (std::size_t i = 0; i < 12; ++i) {
    s[i] = static_cast<uint32_t>(b[4 * i]) | static_cast<uint32_t>(b[4 * i + 1]) << 8 |
           static_cast<uint32_t>(b[4 * i + 2]) << 16 | static_cast<uint32_t>(b[4 * i + 3]) << 24;
  }
}

inline bool all_zero(const void* p, std::size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (b[i] != 0)
      return false;
  }
  return true;
}

// Runs `check` once with each Gimli back end this CPU supports in use, then restores the one
// that was in use.
template <class F> void for_each_backend(F&& check) {
  const hydro_internal::GimliImpl* before = &hydro_internal::gimli();
  for (const hydro_internal::GimliImpl* impl : hydro_internal::gimli_impls()) {
    if (!impl->supported())
      continue;
    hydro_internal::gimli_use(impl);
    SCOPED_TRACE(std::string("gimli back end ") + impl->name);
    check();
  }
  hydro_internal::gimli_use(before);
}

} // namespace hydrogen_test
