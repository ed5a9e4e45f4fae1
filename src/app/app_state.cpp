#include "app/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace app {

std::expected<std::shared_ptr<kx::KxApi>, std::string> get_api(AppState& state) {
  std::lock_guard g(state.api.lock);
  // A command that needs the service before a session exists gets a failure it can answer in
  // its own form; ending the whole program for an early click would lose the user's window.
  if (!state.api.api)
    return std::unexpected("未初始化");
  return state.api.api;
}

void fatal_error(const std::string& message) {
  std::cout.flush();
  const std::string line = "fatal_error: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // At once: no exit handler runs, so nothing is saved on this road.
  std::_Exit(1);
}

} // namespace app
