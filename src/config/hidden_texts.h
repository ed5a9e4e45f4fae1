// The plain values of the texts that the client keeps only in scrambled form. The client never
// uses these literals at run time: `hidden.h` scrambles them at compile time, so the plain form
// does not reach the executable. The stand-in course service uses them as they are.
#pragma once

// X(name, plain text, length in bytes)
#define TOVIK_HIDDEN_TEXTS(X)                                                         \
  /* sealed request client */                                                         \
  X(err_serialize_body, "Failed to serialize body", 24)                               \
  X(err_tx_key_length, "Transmit key length invalid..", 29)                           \
  X(err_send_request, "Failed to send request", 22)                                   \
  X(err_invalid_base64, "Invalid base64 reply.", 21)                                  \
  X(err_rx_key_length, "Receive key length invalid...", 29)                           \
  X(err_open_reply, "Failed to decrypt body", 22)                                     \
  X(err_reply_not_utf8, "Opened reply is not valid UTF-8.", 32)                       \
  X(err_envelope_code, "Invalid reply code", 18)                                      \
  X(err_envelope_data, "Reply has no data.", 18)                                      \
  X(err_envelope_message, "Unknown service error", 21)                                \
  /* login family */                                                                  \
  X(path_login_by_sms, "/kx/users/login-by-sms", 22)                                  \
  X(path_send_sms_code, "/kx/users/send-sms-code", 23)                                \
  X(path_refresh_login, "/kx/users/refresh", 17)                                      \
  X(err_already_logged_in, "User already logged in.", 23)                             \
  X(err_no_user_token, "Missing user token.", 19)                                     \
  X(key_refresh_user_token, "user_token", 10)                                         \
  X(key_refresh_refresh_token, "refresh_token", 13)                                   \
  X(key_refresh_account, "username", 8)                                               \
  /* account, catalogue, notices, transcripts, heartbeat */                           \
  X(path_change_password, "/kx/users/change-password-v01", 29)                        \
  X(path_playlist, "/kx/courses/playlists", 21)                                       \
  X(path_section_res, "/kx/sections/res", 16)                                         \
  X(err_parse_resource, "Failed to parse resource", 24)                               \
  X(path_notices, "/kx/notices/list-v1", 19)                                          \
  X(err_parse_notices, "Failed to parse notice list", 27)                             \
  X(path_transcript, "/kx/sections/transcript-v01", 27)                               \
  X(path_surface_m3u8, "/kx/sections/surface-m3u8-v01", 29)                           \
  X(err_parse_transcript, "Failed to parse transcript", 26)                           \
  X(err_parse_surface_m3u8, "Failed to parse surface playlist data", 37)              \
  X(path_heartbeat, "/kx/sections/heartbeat", 22)
