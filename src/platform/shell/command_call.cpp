// A call that the command channel delivered, as the command request the shell routes.
#include "platform/shell/channel_message.h"
#include "platform/shell/plugin.h"
#include "platform/text/json_text.h"

namespace shell {

// Moves the call's name and headers into the request, then fills the payload from exactly one
// source: the bytes, an empty object, or the parsed arguments.
std::expected<CommandRequest, std::string> command_request(wire::Call&& call) {
  CommandRequest command;
  command.name = std::move(call.name);
  for (auto& [name, value] : call.headers)
    command.headers.push_back({std::move(name), std::move(value)});
  // Raw bytes take precedence; read_call has already cleared the arguments of a call that carries
  // them.
  if (call.bytes) {
    command.payload = std::move(*call.bytes);
  } else if (call.arguments.empty()) {
    command.payload = json::object();
  } else {
    auto parsed = text::parse_json(call.arguments);
    if (!parsed)
      return std::unexpected("the arguments of " + command.name + " are not valid JSON: " +
                             parsed.error());
    command.payload = std::move(*parsed);
  }
  return command;
}

} // namespace shell
