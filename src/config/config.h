// The live configuration of the service connection and the rules of access points.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace config {

// Where the service is and how to reach it. `http_protocol` and `ws_protocol` are always the
// pair that `protocols_for_host` gives for `host`.
struct Config {
  std::string http_protocol;
  std::string ws_protocol;
  std::string host;
  std::string packet_key;

  bool operator==(const Config&) const = default;
};

// A copy of the live configuration; the defaults when none is stored (they are not stored).
Config get_config();
// Replaces the live configuration whole.
void set_config(Config config);
// The built-in defaults: the main API host with its schemes and the built-in packet key.
Config default_config();

// The host of the service's main API. Every rule that means "the main host" asks this one
// accessor, so that tests can move the whole program to another port (config/testing.h).
std::string main_api_host();

// ("http", "ws") when the host (before any ":") is an IPv4 address, else ("https", "wss").
std::pair<std::string, std::string> protocols_for_host(std::string_view host);

// "main" in any letter case, or 1 to 8 ASCII letters and digits. Nothing is trimmed.
bool is_valid_endpoint(std::string_view endpoint);

struct EndpointHost {
  std::string http_protocol;
  std::string ws_protocol;
  std::string host;
};

// The host of an access point: the name trimmed of white space and lower-cased; "main" is the
// main API host, any other name is that name, a dot and the main API host.
EndpointHost endpoint_host(std::string_view endpoint);

// The live configuration with the host and schemes of the access point (unchanged for an empty
// name). Nothing is stored.
Config config_for_endpoint(std::string_view endpoint);

// Unicode text helpers of the access-point rules (UTF-8 in, UTF-8 out).
// Trims every White_Space character from both ends.
std::string_view trim_unicode_space(std::string_view s);
// Lower-cases the text: ASCII directly, every other letter through the C library's Unicode case
// tables, plus the two context-free and context rules that the simple tables miss (capital I
// with dot above, final sigma). Invalid UTF-8 bytes are kept as they are.
std::string unicode_lower(std::string_view s);

} // namespace config
