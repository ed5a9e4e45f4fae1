// The one record of application state that every command shares.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace kx {
class KxApi;
}

namespace app {

struct AppState {
  std::filesystem::path cache_dir;
  std::filesystem::path data_dir;
  std::string device_id;
  std::string device_info;

  // The service client of the current session; empty until a session starts. Held only to take
  // or replace the reference.
  struct ApiSlot {
    std::mutex lock;
    std::shared_ptr<kx::KxApi> api;
  } api;
};

// The shared service client, or the failure "未初始化" while no session exists. (The command
// then answers that failure in its usual form; the program keeps running.)
std::expected<std::shared_ptr<kx::KxApi>, std::string> get_api(AppState& state);

// Writes "fatal_error: " and the message to standard output and ends the process with status 1.
[[noreturn]] void fatal_error(const std::string& message);

}  // namespace app
