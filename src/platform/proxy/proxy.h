// The one reading of the proxy that the environment names, shared by every client of the program
// (the HTTP client, the WebSocket client, the page's own requests and the web engine), so that
// all of them pick the same proxy for the same address. The variables are read the way libcurl
// reads them: `https_proxy` (then `HTTPS_PROXY`) for https and wss, only the lower-case
// `http_proxy` for http and ws, then `all_proxy` (then `ALL_PROXY`); a variable that is set but
// empty means no proxy, without falling back to the next. `no_proxy` (then `NO_PROXY`) lists the
// hosts that are reached directly.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

// How a variable is looked up: its value, or nothing when it is not set.
using Lookup = std::function<std::optional<std::string>(const char* name)>;
// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// What the environment says, before any address is asked about.
struct Environment {
  std::string http;     // the proxy for http and ws addresses ("" for none)
  std::string https;    // the proxy for https and wss addresses ("" for none)
  std::string no_proxy; // the list of exempt hosts, as written
};
Environment read_environment(const Lookup& lookup = process_environment);

// An HTTP proxy, which every client reaches by plain TCP and asks for a tunnel with CONNECT.
struct Proxy {
  std::string host; // without brackets
  std::uint16_t port = 0;
  std::string user; // percent-decoded; both empty when the address carries no credentials
  std::string password;
  // The proxy as a URL with its port written out ("http://host:port", brackets around an IPv6
  // address), for the libraries that take one; with the credentials percent-encoded in it when
  // asked for and present.
  std::string url(bool with_credentials = false) const;
};

// Reads a proxy address as libcurl does: an optional "http://" (the only kind this program
// speaks to), optional credentials, the host, an optional port (1080 when none is written), and
// an optional path, which is ignored. Any other kind of proxy (socks5://, https://) is refused.
std::expected<Proxy, std::string> parse_proxy(std::string_view text);

// Whether the no_proxy list exempts a host (brackets around an IPv6 address are allowed). The
// list is split at commas and blanks. "*" as the whole list exempts every host. A name matches
// itself and every name below it ("example.com" and ".example.com" both match "example.com"
// and "www.example.com"), in any letter case, a trailing dot on either side ignored. An IP
// address matches an entry that is the same address, or a network in CIDR notation
// ("10.0.0.0/8"). The port is not looked at, and an entry that carries one matches nothing.
bool is_exempt(std::string_view no_proxy, std::string_view host);

// The entries of a no_proxy list that can match a host, each written in the one form that every
// reader of such lists takes the same way: a name without leading or trailing dot (it matches
// itself and the names below it), an address, or an address with a prefix length of 1 up to
// its length. Entries that match no host (with a port, in brackets, with a wildcard, a
// prefix out of range) are left out; "/0" compares the whole address, so it is dropped from
// the entry. For a library whose own list reader differs on the other forms.
std::vector<std::string> exempt_entries(std::string_view no_proxy);

// The proxy to use for a connection to `host` by `scheme` ("http", "https", "ws" or "wss"):
// nothing for a direct connection, or the text of why the named proxy cannot be used.
std::expected<std::optional<Proxy>, std::string>
proxy_for(std::string_view scheme, std::string_view host, const Environment& env);
inline std::expected<std::optional<Proxy>, std::string> proxy_for(std::string_view scheme,
                                                                  std::string_view host) {
  return proxy_for(scheme, host, read_environment());
}

} // namespace proxy
