// The access-point text: the validity rule, the host it names and the Unicode helpers beneath
// them (trimming white space, lower-casing).
#include "config/config.h"
#include "fuzz.h"
#include "platform/text/text.h"

namespace {

bool ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The first and last code points of a text, when they are well formed.
std::optional<char32_t> first_code_point(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? std::nullopt : text::decode_utf8(s, i);
}
std::optional<char32_t> last_code_point(std::string_view s) {
  for (std::size_t back = 1; back <= 4 && back <= s.size(); ++back) {
    std::size_t i = s.size() - back;
    if (auto cp = text::decode_utf8(s, i); cp && i == s.size())
      return cp;
  }
  return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  config::set_config(config::default_config());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::text_of(data, size);
  static const std::string main_host = config::main_api_host();

  // Trimming answers a piece of the text that neither begins nor ends with white space, and
  // trimming it again changes nothing.
  const auto trimmed = config::trim_unicode_space(input);
  fuzz::require(trimmed.data() >= input.data() &&
                trimmed.data() + trimmed.size() <= input.data() + input.size());
  fuzz::require(config::trim_unicode_space(trimmed) == trimmed);
  if (const auto cp = first_code_point(trimmed))
    fuzz::require(!is_white_space(*cp));
  if (const auto cp = last_code_point(trimmed))
    fuzz::require(!is_white_space(*cp));

  // Lower-casing keeps well-formed text well formed, leaves ASCII other than capitals alone and
  // is done after one pass.
  const std::string lower = config::unicode_lower(input);
  if (text::is_valid_utf8(input)) {
    fuzz::require(text::is_valid_utf8(lower));
    fuzz::require(config::unicode_lower(lower) == lower);
  }
  bool ascii = true;
  for (char c : input)
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    fuzz::require(lower.size() == input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const char c = input[i];
      fuzz::require(lower[i] == (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c));
    }
  }

  // A valid access point is "main" in any case or up to eight ASCII letters and digits, and it
  // names the main host or a host directly beneath it: nothing of it can reach another host.
  const bool valid = config::is_valid_endpoint(input);
  bool short_alnum = !input.empty() && input.size() <= 8;
  for (char c : input)
    short_alnum = short_alnum && ascii_alnum(c);
  fuzz::require(valid == (short_alnum || lower == "main"));
  const auto host = config::endpoint_host(input);
  fuzz::require(host.http_protocol == (host.ws_protocol == "ws" ? "http" : "https"));
  if (valid) {
    if (lower == "main")
      fuzz::require(host.host == main_host);
    else
      fuzz::require(host.host == lower + "." + main_host);
    const auto c = config::config_for_endpoint(input);
    fuzz::require(c.host == host.host && c.http_protocol == host.http_protocol &&
                  c.packet_key == config::get_config().packet_key);
  }
  return 0;
}
