/*
 * Every service operation here follows one chain: build a JSON body, send it sealed through the
 * `KxApi`'s client, then read the reply into a record or a failure text. The login family sends
 * with `send_request_raw` and reads "code", "message" and "data" itself in `login_outcome` and
 * `refresh_outcome`, the only functions in this file that call `set_user`. `logout` is the only
 * one that clears the user. The other operations go through `send_as_user`, which checks the login
 * and adds the user token before any request goes out. Paths, some keys and some failure texts are
 * hidden values unscrambled at the moment of use, so each of those steps can fail with the
 * unscrambling's own text.
 */
#include "kx/kx_api.h"

#include "config/config.h"
#include "config/hidden.h"
#include "platform/http/http.h"
#include "platform/text/json_text.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace kx {

namespace {

// The reply's "code" when the reply is an object and "code" a non-negative
// integer.
std::optional<std::uint64_t> reply_code(const Json& reply) {
  // A non-object, a missing "code", a negative number, a float or a string all give nothing.
  // Callers compare the result with 0, so nothing never counts as success; for example, {"code":
  // -1} falls through to the message fallback.
  if (!reply.is_object())
    return std::nullopt;
  auto it = reply.find("code");
  if (it == reply.end())
    return std::nullopt;
  if (it->is_number_unsigned())
    return it->get<std::uint64_t>();
  // A signed integer still counts when it is not negative; the check keeps -1 from wrapping to
  // 2^64-1 in the cast.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return std::nullopt;
}

// Answers a pointer into `v`, good only while `v` is alive and unchanged. It is null for a
// non-object or a missing key, but a JSON null value yields a real pointer, so "data": null passes
// this test and fails later in `text_member`.
const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object())
    return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// The text under `key` when `v` is an object and the value a JSON string.
std::optional<std::string> text_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m == nullptr || !m->is_string())
    return std::nullopt;
  return m->get<std::string>();
}

// The plain form of a hidden failure text; should the build's table be wrong, the failure of
// the unscrambling stands in for it.
template <std::size_t N> std::string hidden_text(const hidden::Hidden<N>& h) {
  // Both branches yield a string, so callers always get some text to report, even when the hidden
  // table cannot be read.
  auto text = hidden::unscramble_str(h);
  return text ? std::move(*text) : std::move(text.error());
}

std::string message_or(const Json& reply, std::string fallback) {
  auto message = text_member(reply, "message");
  return message ? std::move(*message) : std::move(fallback);
}

// Whose login a reply completes, and how a code-0 reply is read.
enum class LoginKind { password_or_sms, sms_code_request };

// The reply rules of the password login, the SMS login and the SMS code
// request.
LoginResult login_outcome(KxApi& api, const std::expected<Json, std::string>& sent,
                          std::string account, LoginKind kind) {
  // A transport or envelope failure from the send passes through unchanged.
  if (!sent)
    return LoginResult::error(sent.error());
  const Json& reply = *sent;
  auto code = reply_code(reply);
  // An absent code makes this comparison false, so such a reply goes to the message fallback at
  // the end.
  if (code == 0u) {
    // The code request succeeds on code 0 without reading "data" and without touching the
    // logged-in user.
    if (kind == LoginKind::sms_code_request)
      return LoginResult::success();
    const Json* data = member(reply, "data");
    if (data == nullptr)
      return LoginResult::error("Failed to get data");
    auto user_token = text_member(*data, "user_token");
    // Only a string "user_token" completes the login; "refresh_token" may be missing and is passed
    // on as nothing.
    if (!user_token)
      return LoginResult::error(hidden_text(hidden::err_no_user_token));
    auto refresh_token = text_member(*data, "refresh_token");
    // `set_user` replaces any current user, so it runs only after every check has passed.
    api.set_user(UserSession{std::move(account), *user_token});
    return LoginResult::success(std::move(*user_token), std::move(refresh_token));
  }
  // Code 2, for any kind of request, asks the caller to choose a vendor: "data.vendors" is read
  // into a list and returned in place of a login, and no user is set.
  if (code == 2u) {
    const Json* data = member(reply, "data");
    if (data == nullptr)
      return LoginResult::error("Failed to get data");
    const Json* vendors = member(*data, "vendors");
    if (vendors == nullptr)
      return LoginResult::error("Failed to get vendors");
    auto list = read_vendor_list(*vendors);
    if (!list)
      return LoginResult::error("Failed to parse vendors");
    return LoginResult::select_vendor(std::move(*list));
  }
  // Any other code, or none, reports the reply's string "message", else "Unknown error".
  return LoginResult::error(message_or(reply, "Unknown error"));
}

// The reply rules of a token refresh: only code 0 succeeds, and the keys of
// "data" are hidden.
LoginResult refresh_outcome(KxApi& api, const std::expected<Json, std::string>& sent) {
  if (!sent)
    return LoginResult::error(sent.error());
  const Json& reply = *sent;
  // Unlike `login_outcome`, code 2 here is a plain failure.
  if (reply_code(reply) != 0u)
    return LoginResult::error(message_or(reply, "Refresh failed"));
  const Json* data = member(reply, "data");
  if (data == nullptr)
    return LoginResult::error("Failed to get data");
  // All three keys are unscrambled before any is checked; the first failure is reported in the
  // order token, refresh, account.
  auto token_key = hidden::unscramble_str(hidden::key_refresh_user_token);
  auto refresh_key = hidden::unscramble_str(hidden::key_refresh_refresh_token);
  auto account_key = hidden::unscramble_str(hidden::key_refresh_account);
  if (!token_key)
    return LoginResult::error(token_key.error());
  if (!refresh_key)
    return LoginResult::error(refresh_key.error());
  if (!account_key)
    return LoginResult::error(account_key.error());
  auto user_token = text_member(*data, *token_key);
  if (!user_token)
    return LoginResult::error(hidden_text(hidden::err_no_user_token));
  auto refresh_token = text_member(*data, *refresh_key);
  // A missing or non-string account is stored as an empty string rather than failing the refresh.
  auto account = text_member(*data, *account_key).value_or("");
  api.set_user(UserSession{std::move(account), *user_token});
  return LoginResult::success(std::move(*user_token), std::move(refresh_token));
}

// The refusal of a second login, or nothing when nobody is logged in.
std::optional<LoginResult> refuse_while_logged_in(const KxApi& api) {
  // Used by `login` and `login_by_sms`; `refresh_login` and `send_sms_code` skip this refusal.
  if (!api.is_logged_in())
    return std::nullopt;
  return LoginResult::error(hidden_text(hidden::err_already_logged_in));
}

// A sealed request that needs the logged-in user: "Not logged in" without a
// request when nobody is, else the reply's "data" or the client's failure text.
template <std::size_t N>
std::expected<Json, std::string> send_as_user(const KxApi& api, const hidden::Hidden<N>& path,
                                              std::optional<Json> body = std::nullopt) {
  if (!api.is_logged_in())
    return std::unexpected(not_logged_in);
  // A logout between the two looks is answered like no login at all.
  auto token = api.current_user_token();
  if (!token)
    return std::unexpected(token.error());
  // The path is unscrambled on each call, and a failure here is reported before any request is
  // made.
  auto plain_path = hidden::unscramble_str(path);
  if (!plain_path)
    return std::unexpected(plain_path.error());
  // `send_request` unwraps the envelope, so callers get "data" (null included) or the service's
  // message when "code" is not 0.
  return send_request(api.client(), *plain_path, std::move(body), std::move(*token));
}

Json section_body(std::string_view section_id) {
  // The one-key body shared by the section resource, transcript and playlist-text requests.
  return Json{{"section_id", std::string(section_id)}};
}

// Reads a record from "data", or answers the operation's own hidden failure
// text.
template <Record R, std::size_t N>
std::expected<R, std::string> read_or(const Json& data, const hidden::Hidden<N>& failure) {
  // The record's own parse error is dropped; the caller sees only the operation's hidden failure
  // text.
  auto record = read_record<R>(data);
  if (record)
    return std::move(*record);
  return std::unexpected(hidden_text(failure));
}

std::string dump_payload(const Json& v) {
  // Compact output, with invalid UTF-8 replaced instead of raising an exception, so logging an odd
  // reply cannot throw.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace

// ---- Login family
// ----------------------------------------------------------------------------

LoginResult login(KxApi& api, const DeviceIdentity& device, std::string_view username,
                  std::string_view password, std::string_view vendor_id) {
  // The refusal comes before the password is hashed or any request is sent.
  if (auto refusal = refuse_while_logged_in(api))
    return *refusal;
  Json body{{"username", std::string(username)},
            {"password", hash_password(password)},
            {"vendor_id", std::string(vendor_id)},
            {"device_id", device.device_id},
            {"device_info", device.device_info}};
  // The only operation here with a plain path; no user token is sent.
  auto reply = send_request_raw(api.client(), "/kx/users/login", std::move(body));
  // On success the username becomes the session's account.
  return login_outcome(api, reply, std::string(username), LoginKind::password_or_sms);
}

LoginResult send_sms_code(KxApi& api, std::string_view phone, std::string_view vendor_id) {
  auto path = hidden::unscramble_str(hidden::path_send_sms_code);
  if (!path)
    return LoginResult::error(path.error());
  Json body{{"phone", std::string(phone)}, {"vendor_id", std::string(vendor_id)}};
  // Sent without a user token whether or not somebody is logged in.
  auto reply = send_request_raw(api.client(), *path, std::move(body));
  // The phone is passed as the account but never stored, because the code-request kind never
  // reaches `set_user`.
  return login_outcome(api, reply, std::string(phone), LoginKind::sms_code_request);
}

LoginResult login_by_sms(KxApi& api, const DeviceIdentity& device, std::string_view phone,
                         std::string_view sms_code, std::string_view vendor_id) {
  if (auto refusal = refuse_while_logged_in(api))
    return *refusal;
  auto path = hidden::unscramble_str(hidden::path_login_by_sms);
  if (!path)
    return LoginResult::error(path.error());
  Json body{{"phone", std::string(phone)},
            {"code", std::string(sms_code)},
            {"vendor_id", std::string(vendor_id)},
            {"device_id", device.device_id},
            {"device_info", device.device_info}};
  auto reply = send_request_raw(api.client(), *path, std::move(body));
  return login_outcome(api, reply, std::string(phone), LoginKind::password_or_sms);
}

LoginResult refresh_login(KxApi& api, const DeviceIdentity& device,
                          std::string_view refresh_token) {
  auto path = hidden::unscramble_str(hidden::path_refresh_login);
  if (!path)
    return LoginResult::error(path.error());
  Json body{{"refresh_token", std::string(refresh_token)},
            {"device_id", device.device_id},
            {"device_info", device.device_info}};
  // With no refusal check, a successful refresh replaces whoever is logged in.
  return refresh_outcome(api, send_request_raw(api.client(), *path, std::move(body)));
}

// ---- Account
// ---------------------------------------------------------------------------------

void logout(KxApi& api) {
  // Purely local: the service is not told, and a later request simply answers "Not logged in".
  api.clear_user();
}

std::expected<std::string, std::string> get_user_token(const KxApi& api) {
  return api.current_user_token();
}

std::expected<void, std::string> change_password(const KxApi& api, std::string_view old_password,
                                                 std::string_view new_password) {
  // Checked here as well as in `send_as_user`, so neither password is hashed when nobody is logged
  // in.
  if (!api.is_logged_in())
    return std::unexpected(not_logged_in);
  Json body{{"old_password", hash_password(old_password)},
            {"new_password", hash_password(new_password)}};
  auto sent = send_as_user(api, hidden::path_change_password, std::move(body));
  if (!sent)
    return std::unexpected(sent.error());
  // Whatever "data" the service answers is discarded.
  return {};
}

// ---- Catalogue, resources, notices
// -----------------------------------------------------------

std::expected<Playlist, std::string> fetch_playlist(const KxApi& api) {
  print_line("[get_playlist API] checking login status");
  if (!api.is_logged_in()) {
    print_line("[get_playlist API] not logged in");
    return std::unexpected(not_logged_in);
  }
  print_line("[get_playlist API] sending catalogue request");
  auto data = send_as_user(api, hidden::path_playlist);
  if (!data) {
    print_line("[get_playlist API] request failed: " + data.error());
    return std::unexpected(data.error());
  }
  // Dumped once and reused for both the preview line and the parse-error line.
  std::string payload = dump_payload(*data);
  // The preview is capped at 200 characters without splitting a multi-byte character.
  print_line("[get_playlist API] response received: " + std::string(utf8_prefix(payload, 200)));
  auto playlist = read_record<Playlist>(*data);
  if (!playlist) {
    print_line("[get_playlist API] parse error: " + playlist.error() + ", response: " + payload);
    // The parse detail reaches only the log; the caller gets a fixed text.
    return std::unexpected("Failed to parse playlist");
  }
  print_line("[get_playlist API] parsed successfully, courses: " +
             std::to_string(playlist->courses.size()) +
             ", playlist items: " + std::to_string(playlist->playlist.size()));
  return playlist;
}

std::expected<std::string, std::string> get_section_res(const KxApi& api,
                                                        std::string_view section_id) {
  auto data = send_as_user(api, hidden::path_section_res, section_body(section_id));
  if (!data)
    return std::unexpected(data.error());
  auto resource = read_or<ResourceItem>(*data, hidden::err_parse_resource);
  if (!resource)
    return std::unexpected(resource.error());
  // The reply is read into a `ResourceItem` and written back as text, rather than passing "data"
  // through as it came.
  return write_record(*resource);
}

std::expected<std::string, std::string> get_notices(const KxApi& api) {
  auto data = send_as_user(api, hidden::path_notices);
  if (!data)
    return std::unexpected(data.error());
  auto list = read_or<NoticeList>(*data, hidden::err_parse_notices);
  if (!list)
    return std::unexpected(list.error());
  // Only the `notices` member of the list is written, as an array.
  return write_record_list(list->notices);
}

// ---- Transcripts and playlist text
// -----------------------------------------------------------

std::expected<Transcript, std::string> fetch_transcript(const KxApi& api,
                                                        std::string_view section_id) {
  auto data = send_as_user(api, hidden::path_transcript, section_body(section_id));
  if (!data)
    return std::unexpected(data.error());
  // `read_or`'s answer is returned as it is, with its hidden failure text.
  return read_or<Transcript>(*data, hidden::err_parse_transcript);
}

std::expected<std::string, std::string> get_transcript_blocking(std::string_view section_id,
                                                                const KxApi& api) {
  auto transcript = fetch_transcript(api, section_id);
  if (!transcript)
    return std::unexpected(transcript.error());
  // Adds only serialisation to `fetch_transcript`; the section id comes first in this signature.
  return write_record(*transcript);
}

std::expected<std::string, std::string> get_surface_m3u8_blocking(std::string_view section_id,
                                                                  const KxApi& api) {
  auto data = send_as_user(api, hidden::path_surface_m3u8, section_body(section_id));
  if (!data)
    return std::unexpected(data.error());
  auto record = read_or<SurfaceM3u8Response>(*data, hidden::err_parse_surface_m3u8);
  if (!record)
    return std::unexpected(record.error());
  return write_record(*record);
}

// ---- Heartbeat and access-point validation
// ---------------------------------------------------

std::expected<void, std::string> post_heartbeat(const KxApi& api, std::string_view section_id,
                                                std::int64_t now, std::int64_t total) {
  Json body{{"section_id", std::string(section_id)}, {"now", now}, {"total", total}};
  auto sent = send_as_user(api, hidden::path_heartbeat, std::move(body));
  if (!sent)
    return std::unexpected(sent.error());
  // Any "data" in the reply is ignored; only the failure text matters.
  return {};
}

std::expected<bool, std::string> validate_endpoint(std::string_view endpoint) {
  // A malformed endpoint is rejected before any request is made.
  if (!config::is_valid_endpoint(endpoint))
    return std::unexpected("接入点格式无效");
  // ASCII-only lowercasing, so "MAIN" and "Main" also answer true without a request.
  std::string lower(endpoint);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  if (lower == "main")
    return true;

  // Always the main host: the access point asked about may not exist, so its
  // own host cannot be the one that answers.
  config::Config main = config::default_config();
  std::string url = main.http_protocol + "://" + main.host +
                    "/public/validate-endpoint?endpoint=" + std::string(endpoint);
  // A plain GET, not sealed; every failure of the call collapses into one network-error text.
  auto response = http::http_get(url);
  if (!response)
    return std::unexpected("验证接入点失败: 网络错误");

  const auto& body = response->body;
  // The reply bytes are viewed as characters without a copy; `response` stays alive across the
  // call.
  return read_validation_reply(
      std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

// Traced: {"code":0,"data":{"valid":true}} gives true, {"code":0,"data":{"valid":"yes"}} gives
// false, {"code":3,"message":"x"} gives a failure naming x, and a missing code gives the format
// failure.
std::expected<bool, std::string> read_validation_reply(std::string_view body) {
  const auto parsed = text::parse_json(body);
  if (!parsed)
    return std::unexpected("验证接入点失败: 解析响应错误");
  const Json& reply = *parsed;
  auto code = reply_code(reply);
  if (!code)
    return std::unexpected("验证接入点失败: 响应格式错误");
  if (*code != 0)
    return std::unexpected("验证接入点失败: " + message_or(reply, "未知错误"));
  const Json* data = member(reply, "data");
  const Json* valid = data == nullptr ? nullptr : member(*data, "valid");
  // Missing "data", a missing "valid" or a non-boolean value all answer false rather than a
  // failure.
  return valid != nullptr && valid->is_boolean() && valid->get<bool>();
}

// ---- Helpers
// ---------------------------------------------------------------------------------

std::string_view utf8_prefix(std::string_view s, std::size_t max_chars) {
  // Counts characters by their lead bytes and stops at the lead byte of the first character past
  // the limit. Example: "héllo" with limit 2 counts h and the lead byte 0xC3, skips 0xA9, and
  // stops at the first l, answering "hé" (3 bytes). A limit of 0 answers an empty view.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Every byte that is not a continuation byte starts a character.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max_chars)
        return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

void print_line(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  // One fwrite is one locked stdio operation, so the line reaches the stream
  // whole.
  std::fwrite(out.data(), 1, out.size(), stdout);
  // Flushed on each line so progress appears at once, even when stdout is buffered.
  std::fflush(stdout);
}

} // namespace kx
