// Process and device commands.
#include "app/commands.h"
#include "app/setup.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace app {

Answer cmd_get_device_id(Call& call) {
  auto state = call.state();
  if (!state)
    return Reject{state.error()};
  return json((*state)->device_id);
}

// Called for every media segment the player loads; it must stay this cheap.
Answer cmd_start_download_raw_video(Call& call) {
  auto state = call.state();
  if (!state)
    return Reject{state.error()};
  return json(nullptr);
}

Answer cmd_send_interaction_data(Call& call) {
  auto state = call.state();
  if (!state)
    return Reject{state.error()};
  // The content is neither read nor kept: only its kind is checked.
  if (auto data = call.text("data"); !data)
    return Reject{data.error()};
  return json("success");
}

Answer cmd_shutdown_app(Call& call) {
  shell::AppHandle& app = call.app();
  if (!app.request_exit(0))
    app.exit_now(0);
  return json(nullptr);
}

Answer cmd_restart_app(Call& call) {
  shell::AppHandle& app = call.app();
  const std::string program = app.restart_program().string();
  std::vector<std::string> args;
  args.push_back(program);
  for (const auto& a : app.restart_args())
    args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  // The new instance is not waited for, and a program that cannot be started changes nothing:
  // this process ends either way.
  if (!program.empty()) {
    pid_t pid = 0;
    (void)posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  }
  app.exit_now(0);
  return json(nullptr); // not reached: exit_now ends the process
}

Answer cmd_reset_device_id(Call& call) {
  (void)call;
  // Resolved afresh rather than from AppState, like every start resolves it.
  const auto dir = app_data_dir();
  if (!dir)
    return Reject{dir.error()};
  const auto path = *dir / "device_uuid";
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return json("success");
  if (::unlink(path.c_str()) != 0)
    return Reject{std::strerror(errno)};
  // AppState keeps the identifier of this run; the next start makes a new one.
  return json("success");
}

} // namespace app
