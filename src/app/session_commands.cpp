// Session start: `init_kx` and `connect_kx`. Both run on the task runtime's blocking pool, so
// the version gate and the key exchange wait on the network without holding any window thread.
#include <iostream>

#include "app/commands.h"
#include "config/config.h"
#include "kvcache/kvcache.h"
#include "kx/client.h"
#include "kx/kx_ws.h"
#include "updater/updater.h"

namespace app {
namespace {

constexpr char update_required[] = "请更新程序, 否则无法正常使用!";
constexpr char invalid_endpoint[] = "接入点格式无效";

// Version gate, key exchange and the new service object, for the configuration in force.
std::expected<std::shared_ptr<kx::KxApi>, std::string> start_session() {
  auto accepted = updater::check_update();
  if (!accepted) return std::unexpected(accepted.error());
  if (!*accepted) return std::unexpected(update_required);
  auto session = kx::kx_handshake();
  if (!session) return std::unexpected(session.error());
  auto client = kx::new_kx_client(std::move(*session));
  if (!client) return std::unexpected(client.error());
  return std::make_shared<kx::KxApi>(std::move(*client));
}

}  // namespace

Answer cmd_init_kx(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  AppState& s = **state;
  // The access point of the last successful connect_kx, else the main one. The page can write
  // any key of the cache, this one included, so the stored name must pass the check that
  // connect_kx applies to a name; one that fails it counts as missing. Unchecked, a value such as
  // "127.0.0.1:port/kx/ws#" would turn the host built from it into another server's address.
  const auto stored = kvcache::get_kvcache(s.data_dir, "endpoint");
  const std::string endpoint = stored && config::is_valid_endpoint(*stored) ? *stored : "main";
  config::set_config(config::config_for_endpoint(endpoint));

  auto api = start_session();
  // After a failure the previous session stays in use.
  if (!api) return Reject{api.error()};
  std::shared_ptr<kx::KxApi> replaced;
  {
    std::lock_guard g(s.api.lock);
    replaced = std::exchange(s.api.api, std::move(*api));
  }
  return json(nullptr);
}

Answer cmd_connect_kx(Call& call) {
  auto state = call.state();
  if (!state) return Reject{state.error()};
  auto endpoint = call.text("endpoint");
  if (!endpoint) return Reject{endpoint.error()};
  if (!config::is_valid_endpoint(*endpoint)) return Reject{invalid_endpoint};
  AppState& s = **state;

  // From here until the new session stands, commands that need the service find no client.
  std::shared_ptr<kx::KxApi> old;
  {
    std::lock_guard g(s.api.lock);
    old = std::move(s.api.api);
    s.api.api.reset();
  }
  old.reset();

  config::Config cfg = config::config_for_endpoint(*endpoint);
  std::cout << "kx connecting to: " << cfg.host << std::endl;
  // The new access point's configuration stays in force whatever happens next.
  config::set_config(std::move(cfg));
  auto api = start_session();
  if (!api) return Reject{api.error()};

  std::shared_ptr<kx::KxApi> replaced;
  {
    // The one nesting of locks: the key-value cache's own lock is taken inside the slot's.
    std::lock_guard g(s.api.lock);
    replaced = std::exchange(s.api.api, std::move(*api));
    kvcache::set_kvcache(s.data_dir, "endpoint", *endpoint);
  }
  return json(nullptr);
}

}  // namespace app
