// The transport of the secure channel and the shared service object.
//
// `KxClient` holds one key exchange's keys and token with the HTTP client that the sealed
// requests travel over; nothing changes it after it is made, so any number of threads may send
// through it at once. `KxApi` adds the logged-in user behind its own lock; the `api` slot of
// `AppState` shares one `KxApi` between the commands.
//
// A sealed request: the JSON body gets "ts_now", is serialised compactly with its keys in byte
// order, sealed with `tx` (secretbox, message id 1, the build's context label), Base64-encoded and
// POSTed to the operation's path on the host of the configuration in force at the moment of the
// call, with the headers "X-Kx-Token" and "Authorization" (in that order, nothing else of ours).
// The reply body is Base64, opened with `rx`, and parsed as one JSON value; an empty body is null
// under a success (2xx) status, and under any other the request's failure (`empty_reply_failure`).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kx/kx_ws.h"

namespace http {
class Client;
}

namespace kx {

using json = nlohmann::json;

struct KxClient {
  KxSession session;
  std::shared_ptr<http::Client> http_client;  // 30-second time-out per request
};

// Creates the HTTP client beside the session. Fails only when the TLS layer cannot be set up.
std::expected<KxClient, std::string> new_kx_client(KxSession session);

// The logged-in user; in memory only.
struct UserSession {
  std::string account;
  std::string user_token;
};

inline constexpr char not_logged_in[] = "Not logged in";

class KxApi {
 public:
  explicit KxApi(KxClient client) : client_(std::move(client)) {}
  KxApi(const KxApi&) = delete;
  KxApi& operator=(const KxApi&) = delete;

  const KxClient& client() const { return client_; }

  // Each accessor takes the user lock once and lets it go before returning; none is ever held
  // across a network call.
  bool is_logged_in() const;
  std::expected<std::string, std::string> current_user_token() const;  // or "Not logged in"
  std::expected<std::string, std::string> current_account() const;     // or "Not logged in"
  // For the login operations (replace the user on success) and logout (forget it).
  void set_user(UserSession user);
  void clear_user();

 private:
  KxClient client_;
  mutable std::mutex user_lock_;
  std::optional<UserSession> user_;
};

inline bool is_logged_in(const KxApi& api) { return api.is_logged_in(); }
inline std::expected<std::string, std::string> current_user_token(const KxApi& api) {
  return api.current_user_token();
}
inline std::expected<std::string, std::string> current_account(const KxApi& api) {
  return api.current_account();
}

// The sealed request, unwrapped: the envelope's "data" (null included), or its "message" when
// "code" is not 0, or the failure text of the step that failed. `body` must be an object (or
// nothing: an empty object); `user_token` nothing sends an empty "Authorization".
std::expected<json, std::string> send_request(const KxClient& client, std::string_view path,
                                              std::optional<json> body = std::nullopt,
                                              std::optional<std::string> user_token = std::nullopt);

// The same request, answering the whole opened reply unexamined (the login family reads "code",
// "message" and "data" itself).
std::expected<json, std::string> send_request_raw(const KxClient& client, std::string_view path,
                                                  std::optional<json> body = std::nullopt,
                                                  std::optional<std::string> user_token = std::nullopt);

// The failure text of an empty reply body under a status other than success, which names it.
std::string empty_reply_failure(long status);

// {"code": unsigned, "message": text, "data": any}: "data" when "code" is 0, the message (or a
// default text) when it is not, a failure text for anything else.
std::expected<json, std::string> read_envelope(const json& reply);

// The steps of the sealed request, open for tests and for the stand-in service.
namespace detail {
// hydro_random_u32() XOR the low 32 bits of the wall clock's whole seconds since the epoch.
std::uint32_t ts_now();
// The body with "ts_now" set (replacing the caller's), as compact JSON with sorted keys.
std::expected<std::string, std::string> plain_body(std::optional<json> body, std::uint32_t ts);
// Seals the plain body with `tx` and answers its Base64 text.
std::expected<std::string, std::string> seal_body(const KxSession& session, std::string_view plain);
// An HTTP reply body to its JSON value: empty is null; else strict Base64, opened with `rx`,
// UTF-8, one JSON value.
std::expected<json, std::string> open_reply(const KxSession& session, std::span<const std::uint8_t> body);
}  // namespace detail

}  // namespace kx
