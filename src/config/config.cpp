/*
 * Keeps the process-wide API configuration behind one mutex and derives configurations for named
 * access points. get_config answers the stored record, or the default built from the main host
 * until set_config has run. config_for_endpoint starts from that record and swaps in the host and
 * protocols that endpoint_host builds by trimming and lower-casing the name and prefixing it to
 * the main host. The UTF-8 decoding, white-space test and lower-casing here serve those name
 * checks; the testing functions override the main host or drop the stored record.
 */
#include "config/config.h"

#include "config/testing.h"
#include "tovik/build_settings.h"

#include <locale.h>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>
#include <wctype.h>

namespace config {

namespace {

// The live record and the test override of the main host. Both are leaked on purpose: commands
// on other threads may still read them while the process runs its exit handlers.
struct Live {
  // std::mutex is not recursive, so no function here may take it while already holding it.
  std::mutex lock;
  std::optional<Config> config;
  std::optional<std::string> main_host_override;
};

Live& live() {
  static Live* l = new Live;
  return *l;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Four decimal numbers of 1 to 3 digits, 0 to 255, no leading zero, single dots between them.
bool is_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    unsigned value = 0;
    // The loop stops after 4 digits, so an over-long part is seen as len 4 and refused without
    // overflowing value.
    while (i < s.size() && is_digit(s[i]) && i - start < 4)
      value = value * 10 + unsigned(s[i++] - '0');
    const std::size_t len = i - start;
    if (len == 0 || len > 3 || value > 255 || (len > 1 && s[start] == '0'))
      return false;
    ++parts;
    if (parts == 4)
      return i == s.size();
    if (i >= s.size() || s[i] != '.')
      return false;
    ++i;
  }
}

// One code point of UTF-8, or nothing for an ill-formed sequence (then one byte is consumed).
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  // Stray continuation bytes and the lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF are refused at once,
  // which also rules out two-byte overlongs.
  if (b0 >= 0xC2 && b0 <= 0xDF)
    len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    len = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    len = 4, cp = b0 & 0x07;
  else {
    ++i;
    return std::nullopt;
  }
  if (i + static_cast<std::size_t>(len) > s.size()) {
    ++i;
    return std::nullopt;
  }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return std::nullopt;
    }
    cp = cp << 6 | (b & 0x3F);
  }
  // E0 80 80, for example, decodes to 0 and is refused here as overlong.
  const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return std::nullopt;
  }
  i += static_cast<std::size_t>(len);
  return cp;
}

// Writes the 1- to 4-byte UTF-8 form, so U+03C2 becomes CF 82.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The C library's Unicode tables, independent of the process locale.
locale_t utf8_locale() {
  // Created once. When C.UTF-8 is not available it stays null, and then non-ASCII letters are
  // neither lowered nor counted as cased.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t simple_lower(char32_t c) {
  // ASCII is lowered by hand without the locale: 'A' (65) becomes 'a' (97).
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr))
    return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

bool is_cased(char32_t c) {
  const locale_t loc = utf8_locale();
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  if (loc == static_cast<locale_t>(nullptr))
    return false;
  return iswupper_l(static_cast<wint_t>(c), loc) || iswlower_l(static_cast<wint_t>(c), loc);
}

// The common case-ignorable characters: apostrophes, the word-internal punctuation and the
// combining diacritical marks.
bool is_case_ignorable(char32_t c) {
  return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`' || c == 0xAD || c == 0xB7 ||
         c == 0x2019 || (c >= 0x0300 && c <= 0x036F);
}

} // namespace

std::string main_api_host() {
  auto& l = live();
  std::lock_guard g(l.lock);
  if (l.main_host_override)
    return *l.main_host_override;
  return settings::main_api_host;
}

Config default_config() {
  Config c;
  c.host = main_api_host();
  std::tie(c.http_protocol, c.ws_protocol) = protocols_for_host(c.host);
  c.packet_key = settings::packet_key;
  return c;
}

Config get_config() {
  {
    auto& l = live();
    std::lock_guard g(l.lock);
    if (l.config)
      return *l.config;
  }
  // The default is built after the lock is released, because default_config calls main_api_host,
  // which takes the same lock.
  return default_config();
}

void set_config(Config config) {
  auto& l = live();
  // Declared before the guard so that the replaced record is destroyed after the lock is released.
  std::optional<Config> old;
  std::lock_guard g(l.lock);
  old = std::exchange(l.config, std::move(config));
}

std::pair<std::string, std::string> protocols_for_host(std::string_view host) {
  const std::string_view part = host.substr(0, host.find(':'));
  // An IPv6 text always holds a ":", so the part before the first one never is one.
  if (is_ipv4(part))
    return {"http", "ws"};
  return {"https", "wss"};
}

bool is_valid_endpoint(std::string_view endpoint) {
  if (endpoint.empty())
    return false;
  // "main" in any letter case is accepted; every other name needs 1 to 8 ASCII letters or digits,
  // so "eu2" passes while "a-b" or a 9-character name fails.
  if (unicode_lower(endpoint) == "main")
    return true;
  if (endpoint.size() > 8)
    return false;
  for (char c : endpoint)
    if (!is_ascii_alnum(c))
      return false;
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t i = begin;
    const auto cp = decode(s, i);
    if (!cp || !is_white_space(*cp))
      break;
    begin = i;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    // At most three continuation bytes are stepped over, the most a 4-byte sequence holds.
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    std::size_t i = start;
    const auto cp = decode(s, i);
    // An ill-formed tail, a sequence that does not end exactly at end, or any non-space stops the
    // trim.
    if (!cp || i != end || !is_white_space(*cp))
      break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string unicode_lower(std::string_view s) {
  // Decode once so that the final-sigma rule can look at both neighbours.
  struct Unit {
    std::optional<char32_t> cp;
    char raw;
  };
  std::vector<Unit> units;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    auto cp = decode(s, i);
    // raw keeps the first byte, which is all decode consumes for an ill-formed sequence, so such
    // bytes are copied unchanged.
    units.push_back({cp, s[at]});
  }
  auto cased_at = [&](std::size_t k) { return units[k].cp && is_cased(*units[k].cp); };
  auto ignorable_at = [&](std::size_t k) { return units[k].cp && is_case_ignorable(*units[k].cp); };

  std::string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < units.size(); ++k) {
    if (!units[k].cp) {
      out.push_back(units[k].raw);
      continue;
    }
    const char32_t c = *units[k].cp;
    if (c == 0x0130) { // capital I with dot above: "i" and a combining dot above
      out += "i\xCC\x87";
      continue;
    }
    if (c == 0x03A3) { // capital sigma: final form at the end of a word
      std::size_t b = k;
      bool before = false;
      while (b > 0) {
        --b;
        if (ignorable_at(b))
          continue;
        before = cased_at(b);
        break;
      }
      bool after = false;
      for (std::size_t a = k + 1; a < units.size(); ++a) {
        if (ignorable_at(a))
          continue;
        after = cased_at(a);
        break;
      }
      // The final form needs a cased letter before and none after, with ignorables skipped: the
      // last Σ of "ΟΔΟΣ" becomes ς, while a lone Σ becomes σ.
      encode(before && !after ? char32_t{0x03C2} : char32_t{0x03C3}, out);
      continue;
    }
    encode(simple_lower(c), out);
  }
  return out;
}

EndpointHost endpoint_host(std::string_view endpoint) {
  const std::string name = unicode_lower(trim_unicode_space(endpoint));
  EndpointHost e;
  // " EU " gives "eu." followed by the main host, and "Main" gives the main host itself.
  e.host = name == "main" ? main_api_host() : name + "." + main_api_host();
  std::tie(e.http_protocol, e.ws_protocol) = protocols_for_host(e.host);
  return e;
}

Config config_for_endpoint(std::string_view endpoint) {
  Config c = get_config();
  // An empty name leaves the current configuration as it is; otherwise only the host and protocols
  // change, and fields such as packet_key are kept.
  if (endpoint.empty())
    return c;
  auto e = endpoint_host(endpoint);
  c.http_protocol = std::move(e.http_protocol);
  c.ws_protocol = std::move(e.ws_protocol);
  c.host = std::move(e.host);
  return c;
}

namespace testing {

void set_main_api_host(std::string host) {
  auto& l = live();
  std::lock_guard g(l.lock);
  // main_api_host reads the override, so it reaches every later default and endpoint host.
  l.main_host_override = std::move(host);
}

void reset_main_api_host() {
  auto& l = live();
  std::lock_guard g(l.lock);
  l.main_host_override.reset();
}

void clear_config() {
  auto& l = live();
  // As in set_config, the dropped record is destroyed after the lock is released, and get_config
  // then answers the default again.
  std::optional<Config> old;
  std::lock_guard g(l.lock);
  old = std::exchange(l.config, std::nullopt);
}

} // namespace testing

} // namespace config
