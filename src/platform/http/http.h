// Blocking HTTP client over libcurl. One `Client` is shared by every thread of a session: calls
// may run at once, and connections, name lookups and TLS sessions are reused between them.
// Failures are data: a description text, never an exception.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

using Bytes = std::vector<std::uint8_t>;

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  long status = 0;  // the three digits of the final status line
  Bytes body;
};

struct Error {
  enum class Kind {
    // No response arrived: the request could not be built or sent, the connection, name lookup
    // or TLS failed, the time-out passed before the reply's head was complete, or the reply's
    // status line is not "HTTP/<version> <three digits>".
    no_response,
    // The reply's head arrived, but its body could not be read to its end: the connection
    // ended before its declared length or its last chunk, an HTTP/1.1 reply that keeps its
    // connection gave its body no end at all, or its Content-Length lines differ or are not
    // one decimal number.
    body,
  };
  Kind kind = Kind::no_response;
  std::string message;
};

inline constexpr std::chrono::seconds default_timeout{30};

class Client {
 public:
  // Fails only when libcurl cannot be set up (no TLS layer, out of memory).
  static std::expected<std::shared_ptr<Client>, std::string> create(
      std::chrono::milliseconds timeout = default_timeout);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends a request with exactly the given headers (plus Host and, with a body, Content-Length,
  // which HTTP requires); libcurl's own defaults such as Accept, Content-Type and Expect are
  // suppressed. Header values must not hold control characters other than tab. A pooled
  // connection that holds bytes no request asked for is not used, and a time-out reply (408)
  // on a pooled connection sends the request once more on a new one, within the same time-out.
  std::expected<Response, Error> request(std::string_view method, const std::string& url,
                                         std::span<const Header> headers,
                                         std::span<const std::uint8_t> body);
  std::expected<Response, Error> get(const std::string& url) { return request("GET", url, {}, {}); }
  std::expected<Response, Error> post(const std::string& url, std::span<const Header> headers,
                                      std::span<const std::uint8_t> body) {
    return request("POST", url, headers, body);
  }

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A plain GET with a client made for this call alone (30-second time-out); the status code is
// the caller's to look at or not.
std::expected<Response, Error> http_get(const std::string& url);

}  // namespace http
