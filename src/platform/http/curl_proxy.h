// The environment's proxy (platform/proxy) applied to one libcurl transfer, for every client of
// the program that uses libcurl.
#pragma once

#include <expected>
#include <string>

typedef void CURL;

namespace http {

// Sets the transfer's proxy, or switches proxy use off, explicitly from the program's own
// reading of the environment, so that libcurl never reads the variables differently from the
// WebSocket client and the web engine. A proxy is always asked for a tunnel (CONNECT), plain
// http included, as the WebSocket client asks, and the proxy's answer to that request never
// reaches the transfer's header and body callbacks: the head they see is the service's. Fails
// when the environment names a proxy that cannot be used.
std::expected<void, std::string> use_environment_proxy(CURL* handle, const std::string& url);

} // namespace http
