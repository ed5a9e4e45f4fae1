/*
 * Reads a command call's named arguments out of its request and hands out the shared state and
 * application handle, turning each failure into a text the body can reject with. `text` and `i64`
 * both go through `member`, which refuses raw-byte payloads and missing keys. They then check the
 * JSON type and name what was found through `describe`. Error texts all share the "invalid args
 * `key` for command `name`:" prefix built by `argument_error`.
 */
#include "app/command.h"

#include <limits>
#include <stdexcept>

namespace app {

namespace {

// How the JSON reader describes a value it did not expect.
std::string describe(const json& v) {
  // Strings are dumped with the replace handler, so invalid UTF-8 becomes U+FFFD instead of
  // throwing; "ab" gives `string "ab"`, quotes included.
  switch (v.type()) {
  case json::value_t::null:
    return "null";
  case json::value_t::boolean:
    return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  case json::value_t::number_integer:
  case json::value_t::number_unsigned:
    return "integer `" + v.dump() + "`";
  case json::value_t::number_float:
    return "floating point `" + v.dump() + "`";
  case json::value_t::string:
    return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
  case json::value_t::array:
    return "sequence";
  case json::value_t::object:
    return "map";
  default:
    return "value";
  }
}

} // namespace

Call::Call(shell::CommandRequest request, std::shared_ptr<AppState> state, shell::AppHandle* app)
    : request_(std::move(request)), state_(std::move(state)), app_(app) {}

// A missing state is a failure value rather than an exception, so callers such as `with_api`
// answer it as a rejection.
std::expected<std::shared_ptr<AppState>, std::string> Call::state() const {
  if (!state_)
    return std::unexpected("command " + request_.name +
                           " needs the application state, which is not registered");
  return state_;
}

shell::AppHandle& Call::app() const {
  // Unlike `state`, this throws; the header says the thrown call is rejected.
  if (app_ == nullptr)
    throw std::logic_error("no application handle is registered");
  return *app_;
}

namespace {

std::string argument_error(const std::string& command, std::string_view key,
                           const std::string& why) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + why;
}

} // namespace

// The member under `key`, or the argument error.
static std::expected<const json*, std::string> member(const shell::CommandRequest& r,
                                                      std::string_view key) {
  // A raw-byte payload has no keys, so every key fails here.
  if (std::holds_alternative<shell::Bytes>(r.payload))
    return std::unexpected(argument_error(r.name, key,
                                          "command " + r.name + " expected a value for key " +
                                              std::string(key) +
                                              " but the request carried raw bytes"));
  const json& args = std::get<json>(r.payload);
  // A payload that is not an object (array, null, number) is reported as a missing key, the same
  // as an absent member.
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end())
      return &*it;
  }
  return std::unexpected(argument_error(
      r.name, key, "command " + r.name + " missing required key " + std::string(key)));
}

std::expected<std::string, std::string> Call::text(std::string_view key) const {
  auto m = member(request_, key);
  if (!m)
    return std::unexpected(m.error());
  const json& v = **m;
  if (!v.is_string())
    return std::unexpected(
        argument_error(request_.name, key, "invalid type: " + describe(v) + ", expected a string"));
  return v.get<std::string>();
}

std::expected<std::int64_t, std::string> Call::i64(std::string_view key) const {
  auto m = member(request_, key);
  if (!m)
    return std::unexpected(m.error());
  const json& v = **m;
  // `is_number_integer` is also true for unsigned JSON numbers, so those are excluded here and
  // range-checked below: -5 returns -5, while 9223372036854775808 fails as "invalid value".
  if (v.is_number_integer() && !v.is_number_unsigned())
    return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
    return std::unexpected(
        argument_error(request_.name, key, "invalid value: " + describe(v) + ", expected i64"));
  }
  // A fraction part is refused even when it is zero (30.0): the page must send an integer.
  return std::unexpected(
      argument_error(request_.name, key, "invalid type: " + describe(v) + ", expected i64"));
}

} // namespace app
