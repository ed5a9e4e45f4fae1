// The body fields of each sealed operation, as the client sends them. A new operation adds its
// row here; the operation's handler may then read its fields without testing them again.
#include "course-service/plain_texts.h"
#include "course-service/request_checks.h"

namespace course {

const std::vector<OperationFields>& operation_fields() {
  using enum FieldKind;
  static const std::vector<OperationFields> table{
      {"/kx/users/login",
       {{"device_id", text},
        {"device_info", json_object_text},
        {"password", password_hash},
        {"username", text},
        {"vendor_id", text}}},
      {plain::path_login_by_sms,
       {{"code", text},
        {"device_id", text},
        {"device_info", json_object_text},
        {"phone", text},
        {"vendor_id", text}}},
      {plain::path_send_sms_code, {{"phone", text}, {"vendor_id", text}}},
      {plain::path_refresh_login,
       {{"device_id", text}, {"device_info", json_object_text}, {"refresh_token", text}}},
      {plain::path_change_password,
       {{"new_password", password_hash}, {"old_password", password_hash}}},
      {plain::path_playlist, {}},
      {plain::path_section_res, {{"section_id", text}}},
      {plain::path_notices, {}},
      {plain::path_transcript, {{"section_id", text}}},
      {plain::path_surface_m3u8, {{"section_id", text}}},
      {plain::path_heartbeat, {{"now", integer}, {"section_id", text}, {"total", integer}}},
  };
  return table;
}

} // namespace course
