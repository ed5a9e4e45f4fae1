// Base64 and hexadecimal: decoding is strict, so a decoded text is the encoding of its bytes.
#include "fuzz.h"
#include "platform/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  // Re-encoding reproduces the input exactly only because decoding is strict, so any text it
  // accepts must already be the canonical encoding of its bytes.
  if (const auto bytes = text::base64_decode(input))
    fuzz::require(text::base64_encode(*bytes) == input);
  if (const auto bytes = text::from_hex(input)) {
    // Two hex digits per byte, so an odd-length input must decode to nothing.
    fuzz::require(bytes->size() * 2 == input.size());
    fuzz::require(*text::from_hex(text::to_hex(*bytes)) == *bytes);
  }
  // In the other direction, any raw bytes, empty included, must come back unchanged through both
  // encodings.
  const std::span<const std::uint8_t> raw(data, size);
  const auto b64 = text::base64_decode(text::base64_encode(raw));
  fuzz::require(b64 && std::equal(b64->begin(), b64->end(), raw.begin(), raw.end()));
  const auto hex = text::from_hex(text::to_hex(raw));
  fuzz::require(hex && std::equal(hex->begin(), hex->end(), raw.begin(), raw.end()));
  return 0;
}
