// The service's operations: logins, the account, the catalogue, resources,
// notices, transcripts, playlist text, playback heartbeats, and the
// access-point validation.
//
// Each operation takes the shared `KxApi` of the session, sends its sealed
// request through the client and reads the reply into the service's records.
// Failures are texts; which of them the page sees as a result and which as a
// rejected call is the command layer's business.
#pragma once

#include "kx/client.h"
#include "kx/password.h"
#include "kx/records.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace kx {

// What the login requests tell the service about this device.
struct DeviceIdentity {
  std::string device_id;
  std::string device_info; // compact JSON text, sent as one JSON string
};

// ---- Login family: every outcome is a LoginResult
// -------------------------------------------

// Password login; refused while somebody is logged in. The password leaves only
// as its hash.
LoginResult login(KxApi& api, const DeviceIdentity& device, std::string_view username,
                  std::string_view password, std::string_view vendor_id);
// Asks the service to text a code to the phone; leaves the login alone.
LoginResult send_sms_code(KxApi& api, std::string_view phone, std::string_view vendor_id);
// SMS login; refused while somebody is logged in.
LoginResult login_by_sms(KxApi& api, const DeviceIdentity& device, std::string_view phone,
                         std::string_view sms_code, std::string_view vendor_id);
// Logs in again with a refresh token, replacing whoever is logged in.
LoginResult refresh_login(KxApi& api, const DeviceIdentity& device, std::string_view refresh_token);

// ---- Account
// ---------------------------------------------------------------------------------

// Forgets the logged-in user; nothing is sent and the secure channel stays.
void logout(KxApi& api);
// The user token, for the page's own AI requests; "Not logged in" when nobody
// is.
std::expected<std::string, std::string> get_user_token(const KxApi& api);
// Both passwords travel as their hashes; the service decides whether the change
// is accepted.
std::expected<void, std::string> change_password(const KxApi& api, std::string_view old_password,
                                                 std::string_view new_password);

// ---- Catalogue, resources, notices
// -----------------------------------------------------------

// The catalogue of the logged-in user. Prints its progress lines
// ("[get_playlist API] ..."); no line holds any part of the user token.
std::expected<Playlist, std::string> fetch_playlist(const KxApi& api);
// The resource of one section, as the page's JSON text.
std::expected<std::string, std::string> get_section_res(const KxApi& api,
                                                        std::string_view section_id);
// The notices, as the page's JSON array text.
std::expected<std::string, std::string> get_notices(const KxApi& api);

// ---- Transcripts and playlist text (run on the blocking pool)
// --------------------------------

std::expected<Transcript, std::string> fetch_transcript(const KxApi& api,
                                                        std::string_view section_id);
std::expected<std::string, std::string> get_transcript_blocking(std::string_view section_id,
                                                                const KxApi& api);
std::expected<std::string, std::string> get_surface_m3u8_blocking(std::string_view section_id,
                                                                  const KxApi& api);

// ---- Heartbeat and access-point validation
// ---------------------------------------------------

// Reports the playback position; "now" and "total" go out unchanged, negative
// ones included.
std::expected<void, std::string> post_heartbeat(const KxApi& api, std::string_view section_id,
                                                std::int64_t now, std::int64_t total);
// Whether the access point exists, asked of the main host with a plain request.
std::expected<bool, std::string> validate_endpoint(std::string_view endpoint);
// The answer that validation's reply body gives: the "valid" flag, or the failure text.
std::expected<bool, std::string> read_validation_reply(std::string_view body);

// ---- Helpers shared with the command layer
// ---------------------------------------------------

// The first `max_chars` Unicode characters of a UTF-8 text (all of it when
// shorter), never cut inside a character.
std::string_view utf8_prefix(std::string_view s, std::size_t max_chars);

// Writes one line to standard output in one piece, so that lines of different
// threads do not interleave.
void print_line(std::string_view line);

} // namespace kx
