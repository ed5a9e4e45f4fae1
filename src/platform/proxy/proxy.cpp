/*
 * Reads proxy settings from the environment, parses a proxy address, and decides which hosts
 * bypass the proxy. read_environment collects three strings, and proxy_for picks the https or http
 * one by scheme, asks is_exempt about the host, and only then parses the chosen text with
 * parse_proxy. is_exempt and exempt_entries both split the list with entries_of and trim names
 * with name_entry, so they read each entry alike. Address entries go through read_address and
 * address_matches, and nothing is kept between calls.
 */
#include "platform/proxy/proxy.h"

#include <arpa/inet.h>
#include <array>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace proxy {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i]))
      return false;
  return true;
}

// The first of the variables that is set, even when empty: an empty one says "no proxy" and
// keeps the later ones from being read.
std::optional<std::string> first_set(const Lookup& lookup,
                                     std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (auto value = lookup(name))
      return value;
  return std::nullopt;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

std::expected<std::string, std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two more characters: in "a%4" (size 3) the '%' is at 1 and 1 + 2 >= 3 is
    // refused, while "a%41" passes.
    if (i + 2 >= s.size())
      return std::unexpected("bad escape in the proxy's credentials");
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0)
      return std::unexpected("bad escape in the proxy's credentials");
    // For "%3A", hi is 3 and lo is 10, giving 58, a colon; "%00" yields a NUL byte, which is kept.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// An address of either family in network byte order, with its length in bits.
struct Address {
  std::array<std::uint8_t, 16> bytes{};
  int bits = 0;
};

std::optional<Address> read_address(const std::string& text, int family) {
  Address a;
  a.bits = family == AF_INET ? 32 : 128;
  if (inet_pton(family, text.c_str(), a.bytes.data()) != 1)
    return std::nullopt;
  return a;
}

// Whether `host` lies in the network that `entry` names: an address, or an address, a slash
// and the number of leading bits that count. A prefix of 0 compares the whole address; one
// beyond the address's length matches nothing.
bool address_matches(const Address& host, std::string_view entry, int family) {
  std::string base(entry);
  int bits = host.bits;
  if (const auto slash = base.find('/'); slash != std::string::npos) {
    const std::string count = base.substr(slash + 1);
    base.resize(slash);
    // std::atoi reads a missing or non-numeric count as 0, which, like any count of 0 or below,
    // leaves bits at the address's full length.
    const int n = std::atoi(count.c_str());
    if (n > host.bits)
      return false;
    if (n > 0)
      bits = n;
  }
  // Parsed with the host's own family, so an entry of the other family, or a name, matches
  // nothing.
  const auto network = read_address(base, family);
  if (!network)
    return false;
  const int whole = bits / 8;
  if (std::memcmp(host.bytes.data(), network->bytes.data(), static_cast<std::size_t>(whole)) != 0)
    return false;
  const int rest = bits % 8;
  if (rest == 0)
    return true;
  // The shift is done in int and the cast keeps its low byte: rest 4 gives 0xFF0, which becomes
  // 0xF0.
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (host.bytes[static_cast<std::size_t>(whole)] & mask) ==
         (network->bytes[static_cast<std::size_t>(whole)] & mask);
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// Everything but the characters that stand for themselves in a URL's user information.
std::string percent_encode(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // Only these characters pass through; ':' becomes "%3A" and '@' becomes "%40", so a user or
    // password holding them cannot move where the user information splits.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// The entries of a no_proxy list, split at commas and blanks, empty ones skipped.
std::vector<std::string_view> entries_of(std::string_view no_proxy) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < no_proxy.size()) {
    while (i < no_proxy.size() && (blank(no_proxy[i]) || no_proxy[i] == ','))
      ++i;
    const std::size_t start = i;
    while (i < no_proxy.size() && !blank(no_proxy[i]) && no_proxy[i] != ',')
      ++i;
    if (i > start)
      out.push_back(no_proxy.substr(start, i - start));
  }
  return out;
}

// A name entry as it is compared: one trailing and then one leading dot dropped.
std::string_view name_entry(std::string_view entry) {
  if (entry.ends_with('.'))
    entry.remove_suffix(1);
  if (entry.starts_with('.'))
    entry.remove_prefix(1);
  return entry;
}

} // namespace

std::optional<std::string> process_environment(const char* name) {
  if (const char* value = std::getenv(name))
    return std::string(value);
  return std::nullopt;
}

Environment read_environment(const Lookup& lookup) {
  Environment env;
  // The upper-case HTTP_PROXY is never read: in a CGI program it is a request header
  // ("Proxy:") that any client can set.
  const auto all = first_set(lookup, {"all_proxy", "ALL_PROXY"});
  // http_proxy falls back to all_proxy only when it is unset: with http_proxy="" and
  // all_proxy="p:3128", env.http is "" and http goes direct.
  env.http = first_set(lookup, {"http_proxy"}).value_or(all.value_or(""));
  env.https = first_set(lookup, {"https_proxy", "HTTPS_PROXY"}).value_or(all.value_or(""));
  env.no_proxy = first_set(lookup, {"no_proxy", "NO_PROXY"}).value_or("");
  return env;
}

std::string Proxy::url(bool with_credentials) const {
  // parse_proxy cuts an unbracketed host at its first colon, so a host it produced that holds a
  // colon is an IPv6 address.
  const bool v6 = host.find(':') != std::string::npos;
  std::string credentials;
  if (with_credentials && (!user.empty() || !password.empty()))
    credentials = percent_encode(user) + ":" + percent_encode(password) + "@";
  return "http://" + credentials + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::expected<Proxy, std::string> parse_proxy(std::string_view text) {
  if (const auto sep = text.find("://"); sep != std::string_view::npos) {
    const std::string_view scheme = text.substr(0, sep);
    if (!iequals(scheme, "http"))
      return std::unexpected("the proxy's kind \"" + std::string(scheme) + "\" is not supported");
    text.remove_prefix(sep + 3);
  }
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  Proxy p;
  // The last '@' ends the credentials, so "u:p@ss@host" gives host "host" and user information
  // "u:p@ss".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // The first ':' splits them: "u:a:b" gives user "u" and password "a:b"; with no ':' the
    // password is empty.
    const auto colon = info.find(':');
    auto user = percent_decode(info.substr(0, colon));
    auto password = percent_decode(colon == std::string_view::npos ? "" : info.substr(colon + 1));
    if (!user || !password)
      return std::unexpected(user ? password.error() : user.error());
    p.user = std::move(*user);
    p.password = std::move(*password);
  }
  std::string_view port_text;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return std::unexpected("the proxy's address is unclosed");
    // For "[::1]:8080" close is 4, the host is "::1" and the port text "8080"; "[::1]" alone keeps
    // the default port.
    p.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':')
      return std::unexpected("the proxy's address has junk after its host");
    if (!after.empty())
      port_text = after.substr(1);
    if (!read_address(p.host, AF_INET6))
      return std::unexpected("the proxy's IPv6 address is bad");
  } else {
    // Cut at the first colon: an unbracketed "fe80::1" gives host "fe80" and port text ":1", which
    // is refused as not a number.
    const auto colon = authority.find(':');
    p.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos)
      port_text = authority.substr(colon + 1);
  }
  if (p.host.empty())
    return std::unexpected("the proxy's address has no host");
  // url() writes the host as it stands, so control bytes, blanks, DEL and these URL delimiters are
  // refused here.
  for (const unsigned char c : p.host)
    if (c <= 0x20 || c == 0x7f || c == '\\' || c == '@' || c == '[' || c == ']')
      return std::unexpected("the proxy's host holds a character no host name has");
  p.port = 1080;
  if (!port_text.empty()) {
    unsigned long port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9')
        return std::unexpected("the proxy's port is not a number");
      port = port * 10 + static_cast<unsigned long>(c - '0');
      // Checked after each digit, so a long digit string is refused before the value can overflow;
      // "0080" reads as 80 and "65536" is refused.
      if (port > 65535)
        return std::unexpected("the proxy's port is out of range");
    }
    if (port == 0)
      return std::unexpected("the proxy's port is out of range");
    p.port = static_cast<std::uint16_t>(port);
  }
  return p;
}

bool is_exempt(std::string_view no_proxy, std::string_view host) {
  if (no_proxy.empty() || host.empty())
    return false;
  // Only a list that is exactly "*" exempts everything; a "*" among other entries is compared as a
  // plain name.
  if (no_proxy == "*")
    return true;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  const std::string host_text(host);
  int family = 0;
  std::optional<Address> address;
  // IPv4 is tried before IPv6; a host that is neither is a name and loses one trailing dot, so
  // "example.com." is compared as "example.com".
  if ((address = read_address(host_text, AF_INET)))
    family = AF_INET;
  else if ((address = read_address(host_text, AF_INET6)))
    family = AF_INET6;
  else if (host.ends_with('.'))
    host.remove_suffix(1);

  for (std::string_view entry : entries_of(no_proxy)) {
    if (family != 0) {
      if (address_matches(*address, entry, family))
        return true;
      continue;
    }
    entry = name_entry(entry);
    if (entry.empty())
      continue;
    if (entry.size() == host.size() && iequals(entry, host))
      return true;
    if (entry.size() < host.size() && host[host.size() - entry.size() - 1] == '.' &&
        iequals(entry, host.substr(host.size() - entry.size())))
      return true;
  }
  return false;
}

std::vector<std::string> exempt_entries(std::string_view no_proxy) {
  std::vector<std::string> out;
  for (const std::string_view entry : entries_of(no_proxy)) {
    std::string base(entry.substr(0, entry.find('/')));
    const std::string_view prefix =
        base.size() < entry.size() ? entry.substr(base.size() + 1) : std::string_view{};
    const int family = read_address(base, AF_INET)    ? AF_INET
                       : read_address(base, AF_INET6) ? AF_INET6
                                                      : 0;
    if (family != 0) {
      const int n = std::atoi(std::string(prefix).c_str());
      if (n > (family == AF_INET ? 32 : 128))
        continue;
      out.push_back(n > 0 ? base + "/" + std::to_string(n) : base);
      continue;
    }
    const std::string_view name = name_entry(entry);
    // A name that no host can have: a port, brackets, a wildcard, another dot at an end.
    if (name.empty() || name.find_first_of(":[]*/") != std::string_view::npos ||
        name.starts_with('.') || name.ends_with('.'))
      continue;
    out.emplace_back(name);
  }
  return out;
}

std::expected<std::optional<Proxy>, std::string>
proxy_for(std::string_view scheme, std::string_view host, const Environment& env) {
  const bool secure = iequals(scheme, "https") || iequals(scheme, "wss");
  const std::string& named = secure ? env.https : env.http;
  // The exemption is checked before the text is parsed, so a malformed proxy variable is reported
  // only for hosts that would go through it.
  if (named.empty() || is_exempt(env.no_proxy, host))
    return std::optional<Proxy>();
  auto p = parse_proxy(named);
  if (!p)
    return std::unexpected(p.error());
  return std::optional<Proxy>(std::move(*p));
}

} // namespace proxy
