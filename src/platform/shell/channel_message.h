// Reading the command channel's messages (channel_wire.h describes them) on the side that
// receives them: the call in the UI process, the reply in the web-process extension. Each side
// takes the other's message as it comes: a wrong form, a missing or unsealed region is refused
// with a text before anything in it is used. Needs GLib and GIO only, so that the extension can
// use it too; header-only for the same reason.
#pragma once

#include "platform/shell/channel_wire.h"

#include <expected>
#include <gio/gunixfdlist.h>
#include <glib.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace shell::wire {

// A call as the UI process reads it out of the extension's message.
struct Call {
  std::string name;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string arguments; // the JSON text; empty for none, and when the call carries bytes
  std::optional<std::vector<std::uint8_t>> bytes;
};

inline constexpr char unknown_call[] = "a command call in an unknown form";
inline constexpr char bytes_missing[] = "the call's bytes did not arrive";
inline constexpr char unknown_reply[] = "the command channel answered in an unknown form";
inline constexpr char answer_bytes_missing[] = "cannot receive the answer's bytes";

// The descriptor of the message's first region, when it has one; an error when the list names a
// region that cannot be taken.
inline std::expected<std::optional<Fd>, std::string> first_region(GUnixFDList* fds,
                                                                  const char* missing) {
  if (!fds || g_unix_fd_list_get_length(fds) <= 0)
    return std::optional<Fd>();
  Fd fd(g_unix_fd_list_get(fds, 0, nullptr));
  if (!fd)
    return std::unexpected(std::string(missing));
  return std::optional<Fd>(std::move(fd));
}

inline std::expected<Call, std::string> read_call(GVariant* params, GUnixFDList* fds) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(call_format)))
    return std::unexpected(std::string(unknown_call));
  const char* name = nullptr;
  GVariantIter* headers = nullptr;
  const char* arguments = nullptr;
  g_variant_get(params, "(&sa(ss)&s)", &name, &headers, &arguments);
  Call call;
  call.name = name;
  call.arguments = arguments;
  const char* header_name = nullptr;
  const char* header_value = nullptr;
  while (g_variant_iter_next(headers, "(&s&s)", &header_name, &header_value))
    call.headers.emplace_back(header_name, header_value);
  g_variant_iter_free(headers);
  auto region = first_region(fds, bytes_missing);
  if (!region)
    return std::unexpected(region.error());
  if (*region) {
    auto bytes = read_region((*region)->get());
    if (!bytes)
      return std::unexpected(bytes.error());
    call.bytes = std::move(*bytes);
    call.arguments.clear();
  }
  return call;
}

// A reply as the extension reads it: the status, the JSON answer text, and the region of a raw
// byte answer (whose size the extension checks when it takes the bytes).
struct Answer {
  std::uint32_t status = 0;
  std::string text;
  std::optional<Fd> region;
};

inline std::expected<Answer, std::string> read_answer(GVariant* params, GUnixFDList* fds) {
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE(reply_format)))
    return std::unexpected(std::string(unknown_reply));
  guint32 status = 0;
  const char* text = nullptr;
  g_variant_get(params, "(u&s)", &status, &text);
  Answer answer;
  answer.status = status;
  answer.text = text;
  auto region = first_region(fds, answer_bytes_missing);
  if (!region)
    return std::unexpected(region.error());
  answer.region = std::move(*region);
  return answer;
}

} // namespace shell::wire
