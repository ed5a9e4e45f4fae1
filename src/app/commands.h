// The bodies of the program's commands, one function per command of the command table.
//
// Each group lives in its own source file: core_commands.cpp (process and device commands),
// storage_commands.cpp (key-value cache and media cache), session_commands.cpp (init_kx,
// connect_kx), api_commands.cpp (the service operations). A body that is not written yet stands
// in unbuilt_commands.cpp, where it answers like an unknown command.
#pragma once

#include "app/command.h"

namespace app {

// Service API
Answer cmd_login(Call&);
Answer cmd_refresh_login(Call&);
Answer cmd_send_sms_code(Call&);
Answer cmd_login_by_sms(Call&);
Answer cmd_logout(Call&);
Answer cmd_get_user_token(Call&);
Answer cmd_change_password(Call&);
Answer cmd_get_playlist(Call&);
Answer cmd_get_section_res(Call&);
Answer cmd_get_notices(Call&);
Answer cmd_get_transcript(Call&);       // async
Answer cmd_get_surface_m3u8(Call&);     // async
Answer cmd_send_heartbeat(Call&);
Answer cmd_validate_endpoint(Call&);
// Session start
Answer cmd_init_kx(Call&);     // async
Answer cmd_connect_kx(Call&);  // async
// Local storage
Answer cmd_get_kvcache(Call&);
Answer cmd_set_kvcache(Call&);
Answer cmd_check_cache(Call&);
Answer cmd_cache_resource(Call&);
Answer cmd_get_cache(Call&);
Answer cmd_remove_cache(Call&);
Answer cmd_clear_video_cache(Call&);
// Process and device
Answer cmd_get_device_id(Call&);
Answer cmd_reset_device_id(Call&);
Answer cmd_shutdown_app(Call&);
Answer cmd_restart_app(Call&);
Answer cmd_start_download_raw_video(Call&);
Answer cmd_send_interaction_data(Call&);  // async

}  // namespace app
