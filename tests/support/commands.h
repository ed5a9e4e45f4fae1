// Calls the program's commands through the command surface, as the shell would.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/surface.h"
#include "support/fake_responder.h"
#include "support/test_files.h"

namespace testsupport {

// A registered AppState over a fresh data directory.
class AppFixture {
 public:
  // The cache directory is made inside the temporary data directory before register_state, so the
  // state is complete when it is registered.
  AppFixture() : state(std::make_shared<app::AppState>()) {
    state->data_dir = dir.path();
    state->cache_dir = dir.path() / "cache";
    std::filesystem::create_directory(state->cache_dir);
    state->device_id = "00000000-0000-4000-8000-000000000000";
    state->device_info = "{}";
    app::register_state(state);
  }
  // Registers nullptr in place of this state, so no later call reaches a fixture whose directory
  // is about to go.
  ~AppFixture() { app::register_state(nullptr); }

  Outcome call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
               std::vector<shell::Header> headers = {}) {
    return send(name, std::move(args), std::move(headers));
  }
  Outcome call_raw(const std::string& name, shell::Bytes body, std::vector<shell::Header> headers = {}) {
    return send(name, std::move(body), std::move(headers));
  }

  // Copies the pointer under the slot's lock, so the test keeps it after the lock is released.
  std::shared_ptr<kx::KxApi> slot() {
    std::lock_guard g(state->api.lock);
    return state->api.api;
  }

  // Declared before state, so the directory is destroyed only after the state is released.
  TempDir dir;
  std::shared_ptr<app::AppState> state;

 private:
  Outcome send(const std::string& name, std::variant<nlohmann::json, shell::Bytes> payload,
               std::vector<shell::Header> headers) {
    auto responder = std::make_shared<FakeResponder>();
    shell::CommandRequest req{name, std::move(payload), std::move(headers), responder};
    // An unknown command is answered at once, without waiting on the responder.
    if (!app::dispatch_command(std::move(req))) return Rejected{"(unknown command)"};
    return responder->wait();
  }
};

inline bool is_null_answer(const Outcome& o) {
  const auto* r = std::get_if<Resolved>(&o);
  return r && r->value.is_null();
}
// A rejection whose value is not a string also gives "(not rejected)".
inline std::string rejection(const Outcome& o) {
  const auto* r = std::get_if<Rejected>(&o);
  return r && r->value.is_string() ? r->value.get<std::string>() : std::string("(not rejected)");
}

}  // namespace testsupport
