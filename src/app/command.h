// What a command body sees of its call, and what it answers.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "platform/shell/shell.h"

namespace app {

using json = nlohmann::json;

// A failed call: the page's promise is rejected with this text.
struct Reject {
  std::string text;
};

// A body's answer: a JSON value (null included), raw bytes (in memory, or already in a sealed
// region), or a rejection. Bodies whose failures are ordinary results (the LoginResult family,
// "success" or an error text) answer them as JSON strings.
using Answer = std::variant<json, shell::Bytes, shell::SealedBytes, Reject>;

// One call of a command, with its arguments taken from the request by key.
class Call {
 public:
  Call(shell::CommandRequest request, std::shared_ptr<AppState> state, shell::AppHandle* app);

  const std::string& command() const { return request_.name; }
  const shell::CommandRequest& request() const { return request_; }

  // The registered AppState; a rejection text when none is registered.
  std::expected<std::shared_ptr<AppState>, std::string> state() const;
  // The application handle (process commands). Throws when none is registered, which rejects
  // the call.
  shell::AppHandle& app() const;

  // Named arguments. The error text names the key and the command and says why (missing, wrong
  // JSON type, raw bytes where a named value was expected, out of the signed 64-bit range).
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::int64_t, std::string> i64(std::string_view key) const;

 private:
  shell::CommandRequest request_;
  std::shared_ptr<AppState> state_;
  shell::AppHandle* app_;
};

// Body of a command. Synchronous bodies run on the command thread, one at a time, in delivery
// order; asynchronous ones on the task runtime, their network work on its blocking pool.
using Body = Answer (*)(Call&);

}  // namespace app
