// The routes of the stand-in course service.
//
// Sealed operations are what the client's sealed request client calls: the service opens the
// request with the session of its "X-Kx-Token", hands the handler the request's JSON object and
// its "Authorization" header, and seals whatever JSON value the handler answers (normally an
// envelope: use `ok` and `fail`). Plain routes answer an HTTP request as it is (version check,
// access-point validation, media files).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "course-service/http_server.h"

namespace course {

using json = nlohmann::json;

// What a sealed operation answers: a JSON value to seal, or (for failure tests) a raw HTTP body
// sent unsealed.
struct SealedReply {
  json value;
  std::optional<std::string> raw_body;  // when set, sent as is instead of the sealed value
  // When set, sealed as it is instead of the value's text: a reply that no JSON value of this
  // service could hold (nesting deeper than its own reader would accept, say).
  std::optional<std::string> sealed_text;

  SealedReply(json v) : value(std::move(v)) {}  // NOLINT: a JSON value is the usual reply
  static SealedReply raw(std::string body) {
    SealedReply r(nullptr);
    r.raw_body = std::move(body);
    return r;
  }
  // `depth` arrays nested in one another: what a hostile service could send to end its client.
  static SealedReply nested(std::size_t depth) {
    SealedReply r(nullptr);
    r.sealed_text = std::string(depth, '[') + std::string(depth, ']');
    return r;
  }
};

// The request of a sealed operation as the handler sees it.
struct SealedRequest {
  const json& body;                   // the opened JSON object, "ts_now" included
  const std::string& authorization;   // the "Authorization" header, empty when none was sent
  const std::string& kx_token;        // the session's token
  const Request& http;                // the HTTP request itself (host, headers)
};

using SealedHandler = std::function<SealedReply(const SealedRequest&)>;
using PlainHandler = std::function<Response(const Request&)>;
// A streamed route writes its reply to the connection itself, piece by piece; the connection is
// closed when it returns.
using StreamHandler = std::function<void(const Request&, Stream&)>;

// Envelope helpers.
inline json ok(json data) { return json{{"code", 0}, {"message", "ok"}, {"data", std::move(data)}}; }
inline json fail(std::uint64_t code, std::string message) {
  return json{{"code", code}, {"message", std::move(message)}, {"data", nullptr}};
}

class Router {
 public:
  // A sealed operation at this path (POST). A later registration for the same path replaces
  // the earlier one.
  void sealed(std::string path, SealedHandler handler);
  // A plain route: exact path, or a prefix when `path` ends with "/*".
  void plain(std::string method, std::string path, PlainHandler handler);

  // A streamed route: exact method and path. The service logs its request body as well.
  void streamed(std::string method, std::string path, StreamHandler handler);

  const SealedHandler* find_sealed(const std::string& path) const;
  const StreamHandler* find_streamed(const std::string& method, const std::string& path) const;
  const PlainHandler* find_plain(const std::string& method, const std::string& path) const;

 private:
  std::map<std::string, SealedHandler> sealed_;
  std::map<std::pair<std::string, std::string>, PlainHandler> plain_;
  std::map<std::pair<std::string, std::string>, StreamHandler> streamed_;
};

// The service's API operations and demo data: filled in in api_operations.cpp (and the files
// beside it). Called once at start-up, after the built-in routes, so it may replace them.
void register_api_operations(Router& router);

}  // namespace course
