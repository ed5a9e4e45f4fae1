// Bodies that are not written yet: each answers like a command the program does not serve.
// A body moves out of this file, one function at a time, when its own source file gets it.
#include "app/commands.h"
#include "app/surface.h"

namespace app {

namespace {
[[maybe_unused]] Answer not_built(Call& call) { return Reject{unknown_command_text(call.command())}; }
}  // namespace

Answer cmd_login(Call& c) { return not_built(c); }
Answer cmd_refresh_login(Call& c) { return not_built(c); }
Answer cmd_send_sms_code(Call& c) { return not_built(c); }
Answer cmd_login_by_sms(Call& c) { return not_built(c); }
Answer cmd_logout(Call& c) { return not_built(c); }
Answer cmd_get_user_token(Call& c) { return not_built(c); }
Answer cmd_change_password(Call& c) { return not_built(c); }
Answer cmd_get_playlist(Call& c) { return not_built(c); }
Answer cmd_get_section_res(Call& c) { return not_built(c); }
Answer cmd_get_notices(Call& c) { return not_built(c); }
Answer cmd_get_transcript(Call& c) { return not_built(c); }
Answer cmd_get_surface_m3u8(Call& c) { return not_built(c); }
Answer cmd_send_heartbeat(Call& c) { return not_built(c); }
Answer cmd_validate_endpoint(Call& c) { return not_built(c); }

}  // namespace app
