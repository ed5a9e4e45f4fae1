// The program's commands. The table is fixed at compile time; a name is found by its length
// first and then by comparing whole names within that length.
#include "app/commands.h"
#include "app/surface.h"

#include <array>

namespace app {

namespace {

// Names for the third column of each row, so the table reads as sync or async per command.
constexpr bool sync = false;
constexpr bool async = true;

// The size 29 must equal the row count; `command_table` exposes these rows and `find_command`
// reaches them only through `index`.
constexpr std::array<CommandEntry, 29> table{{
    {"login", cmd_login, sync},
    {"refresh_login", cmd_refresh_login, sync},
    {"send_sms_code", cmd_send_sms_code, sync},
    {"login_by_sms", cmd_login_by_sms, sync},
    {"logout", cmd_logout, sync},
    {"get_user_token", cmd_get_user_token, sync},
    {"change_password", cmd_change_password, sync},
    {"get_playlist", cmd_get_playlist, sync},
    {"get_section_res", cmd_get_section_res, sync},
    {"get_notices", cmd_get_notices, sync},
    {"get_transcript", cmd_get_transcript, async},
    {"get_surface_m3u8", cmd_get_surface_m3u8, async},
    {"send_heartbeat", cmd_send_heartbeat, sync},
    {"validate_endpoint", cmd_validate_endpoint, sync},
    {"init_kx", cmd_init_kx, async},
    {"connect_kx", cmd_connect_kx, async},
    {"get_kvcache", cmd_get_kvcache, sync},
    {"set_kvcache", cmd_set_kvcache, sync},
    {"check_cache", cmd_check_cache, sync},
    {"cache_resource", cmd_cache_resource, sync},
    {"get_cache", cmd_get_cache, sync},
    {"remove_cache", cmd_remove_cache, sync},
    {"clear_video_cache", cmd_clear_video_cache, sync},
    {"get_device_id", cmd_get_device_id, sync},
    {"reset_device_id", cmd_reset_device_id, sync},
    {"shutdown_app", cmd_shutdown_app, sync},
    {"restart_app", cmd_restart_app, sync},
    {"start_download_raw_video", cmd_start_download_raw_video, sync},
    {"send_interaction_data", cmd_send_interaction_data, async},
}};

// Computed at compile time; with these rows it is 24, the length of "start_download_raw_video".
constexpr std::size_t max_name = [] {
  std::size_t m = 0;
  for (const auto& e : table)
    m = e.name.size() > m ? e.name.size() : m;
  return m;
}();

// The rows ordered by name length, and where each length's rows begin: rows of length n are
// by_length[first[n]] up to by_length[first[n + 1]].
struct LengthIndex {
  std::array<const CommandEntry*, table.size()> by_length{};
  // Two slots beyond `max_name`, so `first[n + 1]` exists even for n equal to `max_name`.
  std::array<std::size_t, max_name + 2> first{};
};

// A counting sort done once per length: rows of equal length keep table order. With these rows
// nothing is shorter than 5, so first[0] to first[5] are all 0, and "login" alone has length 5,
// making first[6] equal to 1.
constexpr LengthIndex index = [] {
  LengthIndex ix;
  std::size_t k = 0;
  for (std::size_t len = 0; len <= max_name; ++len) {
    ix.first[len] = k;
    for (const auto& e : table)
      if (e.name.size() == len)
        ix.by_length[k++] = &e;
  }
  // End marker for the longest length's range; the assert below checks that it counts every row.
  ix.first[max_name + 1] = k;
  return ix;
}();

static_assert(index.first[max_name + 1] == table.size());
// Renaming a command to under 5 or over 24 bytes fails the build here.
static_assert(max_name == 24 && index.first[5] == 0, "names are 5 to 24 bytes long");

constexpr bool names_are_unique() {
  for (std::size_t i = 0; i < table.size(); ++i)
    for (std::size_t j = i + 1; j < table.size(); ++j)
      if (table[i].name == table[j].name)
        return false;
  return true;
}
// `find_command` returns the first match, so a duplicate name would leave its later row
// unreachable; the build refuses that.
static_assert(names_are_unique());

} // namespace

const CommandEntry* find_command(std::string_view name) {
  // Without this guard, `name.size() + 1` could index past the end of `first`.
  if (name.size() > max_name)
    return nullptr;
  // Only same-length rows are compared: "logout" checks just the length-6 range.
  for (std::size_t i = index.first[name.size()]; i < index.first[name.size() + 1]; ++i)
    if (index.by_length[i]->name == name)
      return index.by_length[i];
  return nullptr;
}

// A view of the static table, valid for the whole run.
std::span<const CommandEntry> command_table() {
  return table;
}

} // namespace app
