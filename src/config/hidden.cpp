/*
 * Undoes the compile-time scramble by XOR with the build's 64-byte table, then rejects any result
 * that is not valid UTF-8.
 */
#include "config/hidden.h"

#include "platform/text/text.h"

namespace hidden {

std::expected<std::string, std::string> unscramble_str(std::span<const unsigned char> stored) {
  std::string plain(stored.size(), '\0');
  // The table repeats every 64 bytes, so stored byte 70 is XORed with table[6].
  for (std::size_t i = 0; i < stored.size(); ++i)
    plain[i] = static_cast<char>(stored[i] ^ table[i % 64]);
  if (!text::is_valid_utf8(plain)) return std::unexpected("hidden text is not valid UTF-8");
  return plain;
}

}  // namespace hidden
