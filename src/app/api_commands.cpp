// The bodies of the service commands: take the arguments, take the session's KxApi, run the
// operation, and answer in the command's own form. A failure is either an ordinary result (the
// LoginResult family, the "success"-or-text commands, the JSON-or-text commands) or a rejected
// call (get_user_token, get_transcript, get_surface_m3u8, validate_endpoint); that holds also
// for the failure of a command sent before any session exists.
#include "app/app_state.h"
#include "app/commands.h"
#include "kx/kx_api.h"

#include <expected>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace app {

namespace {

using Args = std::vector<std::string>;

kx::DeviceIdentity device_of(const AppState& state) {
  return {state.device_id, state.device_info};
}

Answer text_answer(std::string text) {
  return json(std::move(text));
}

Answer login_answer(const kx::LoginResult& result) {
  return json(kx::write_login_result(result));
}

// The forms in which a command answers a failure that comes before its operation runs.
Answer as_login_error(std::string text) {
  return login_answer(kx::LoginResult::error(text));
}
Answer as_text(std::string text) {
  return text_answer(std::move(text));
}
Answer as_rejection(std::string text) {
  return Reject{std::move(text)};
}

// "success", or the failure text as the result.
Answer success_or_text(const std::expected<void, std::string>& done) {
  return text_answer(done ? std::string("success") : done.error());
}

// The JSON text, or the failure text as the result.
Answer json_or_text(const std::expected<std::string, std::string>& done) {
  return text_answer(done ? *done : done.error());
}

// The JSON text, or the call rejected with the failure text.
Answer json_or_reject(const std::expected<std::string, std::string>& done) {
  if (!done)
    return Reject{done.error()};
  return text_answer(*done);
}

// The common road of a service command: the state and the text arguments in the table's order
// (the first that cannot be taken rejects the call), then the session's KxApi (its absence
// answered in the command's failure form), then the operation.
template <class Run>
Answer with_api(Call& call, std::initializer_list<const char*> keys, Answer (*failure)(std::string),
                Run run) {
  auto state = call.state();
  if (!state)
    return Reject{state.error()};
  Args args;
  for (const char* key : keys) {
    auto value = call.text(key);
    if (!value)
      return Reject{value.error()};
    args.push_back(std::move(*value));
  }
  auto api = get_api(**state);
  if (!api)
    return failure(api.error());
  return run(**state, **api, args);
}

} // namespace

// ---- Login family ----------------------------------------------------------------------------

Answer cmd_login(Call& call) {
  return with_api(call, {"username", "password", "vendorId"}, as_login_error,
                  [](AppState& s, kx::KxApi& api, const Args& a) {
                    return login_answer(kx::login(api, device_of(s), a[0], a[1], a[2]));
                  });
}

Answer cmd_refresh_login(Call& call) {
  return with_api(call, {"refreshToken"}, as_login_error,
                  [](AppState& s, kx::KxApi& api, const Args& a) {
                    return login_answer(kx::refresh_login(api, device_of(s), a[0]));
                  });
}

Answer cmd_send_sms_code(Call& call) {
  return with_api(call, {"phone", "vendorId"}, as_login_error,
                  [](AppState&, kx::KxApi& api, const Args& a) {
                    return login_answer(kx::send_sms_code(api, a[0], a[1]));
                  });
}

Answer cmd_login_by_sms(Call& call) {
  return with_api(call, {"phone", "smsCode", "vendorId"}, as_login_error,
                  [](AppState& s, kx::KxApi& api, const Args& a) {
                    return login_answer(kx::login_by_sms(api, device_of(s), a[0], a[1], a[2]));
                  });
}

// ---- Account ---------------------------------------------------------------------------------

Answer cmd_logout(Call& call) {
  return with_api(call, {}, as_text, [](AppState&, kx::KxApi& api, const Args&) {
    kx::logout(api);
    return text_answer("success");
  });
}

Answer cmd_get_user_token(Call& call) {
  return with_api(call, {}, as_rejection, [](AppState&, kx::KxApi& api, const Args&) {
    return json_or_reject(kx::get_user_token(api));
  });
}

Answer cmd_change_password(Call& call) {
  return with_api(call, {"oldPassword", "newPassword"}, as_text,
                  [](AppState&, kx::KxApi& api, const Args& a) {
                    return success_or_text(kx::change_password(api, a[0], a[1]));
                  });
}

// ---- Catalogue, resources, notices -----------------------------------------------------------

Answer cmd_get_playlist(Call& call) {
  auto state = call.state();
  if (!state)
    return Reject{state.error()};
  kx::print_line("[get_playlist] called");
  auto written = [&]() -> std::expected<std::string, std::string> {
    auto api = get_api(**state);
    if (!api)
      return std::unexpected(api.error());
    auto playlist = kx::fetch_playlist(**api);
    if (!playlist)
      return std::unexpected(playlist.error());
    kx::print_line("[get_playlist] success, courses count: " +
                   std::to_string(playlist->courses.size()));
    return kx::write_record(*playlist);
  }();
  if (!written)
    kx::print_line("[get_playlist] error: " + written.error());
  return json_or_text(written);
}

Answer cmd_get_section_res(Call& call) {
  return with_api(call, {"sectionId"}, as_text, [](AppState&, kx::KxApi& api, const Args& a) {
    return json_or_text(kx::get_section_res(api, a[0]));
  });
}

Answer cmd_get_notices(Call& call) {
  return with_api(call, {}, as_text, [](AppState&, kx::KxApi& api, const Args&) {
    return json_or_text(kx::get_notices(api));
  });
}

// ---- Transcripts and playlist text (asynchronous: the command surface runs these bodies on
// the runtime's pool for blocking work, off the command thread) -------------------------------

Answer cmd_get_transcript(Call& call) {
  return with_api(call, {"sectionId"}, as_rejection, [](AppState&, kx::KxApi& api, const Args& a) {
    return json_or_reject(kx::get_transcript_blocking(a[0], api));
  });
}

Answer cmd_get_surface_m3u8(Call& call) {
  return with_api(call, {"sectionId"}, as_rejection, [](AppState&, kx::KxApi& api, const Args& a) {
    return json_or_reject(kx::get_surface_m3u8_blocking(a[0], api));
  });
}

// ---- Heartbeat and access-point validation ---------------------------------------------------

Answer cmd_send_heartbeat(Call& call) {
  auto state = call.state();
  if (!state)
    return Reject{state.error()};
  auto section_id = call.text("sectionId");
  if (!section_id)
    return Reject{section_id.error()};
  auto now = call.i64("now");
  if (!now)
    return Reject{now.error()};
  auto total = call.i64("total");
  if (!total)
    return Reject{total.error()};
  auto api = get_api(**state);
  if (!api)
    return as_text(api.error());
  return success_or_text(kx::post_heartbeat(**api, *section_id, *now, *total));
}

Answer cmd_validate_endpoint(Call& call) {
  auto endpoint = call.text("endpoint");
  if (!endpoint)
    return Reject{endpoint.error()};
  auto valid = kx::validate_endpoint(*endpoint);
  if (!valid)
    return Reject{valid.error()};
  return json(*valid);
}

} // namespace app
