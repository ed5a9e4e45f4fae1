// Stand-ins for the shell until the window layer is written: the program links and reports that
// it cannot run.
#include "platform/shell/shell.h"

namespace shell {

class Plugin {};

// Finds a header by name regardless of ASCII case: names of another length are skipped, then each
// byte is compared with bit 0x20 set on both sides, so 'C' (0x43) and 'c' (0x63) match. The first
// matching header's value is returned, and nothing when none matches.
std::optional<std::string_view> CommandRequest::header(std::string_view want) const {
  for (const auto& h : headers) {
    if (h.name.size() != want.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < want.size() && same; ++i)
      same = (h.name[i] | 0x20) == (want[i] | 0x20);
    if (same) return h.value;
  }
  return std::nullopt;
}

// Each factory hands back an empty Plugin with no behaviour of its own.
std::unique_ptr<Plugin> os_plugin() { return std::make_unique<Plugin>(); }
std::unique_ptr<Plugin> http_plugin() { return std::make_unique<Plugin>(); }
std::unique_ptr<Plugin> store_plugin() { return std::make_unique<Plugin>(); }
std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<Plugin>(); }

struct Builder::Impl {};
Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;
// These setters drop what they are given and return the builder, so chained calls still compile.
Builder& Builder::plugin(std::unique_ptr<Plugin>) { return *this; }
Builder& Builder::invoke_handler(InvokeHandler) { return *this; }
Builder& Builder::setup(SetupHook) { return *this; }
// Always fails with this message, so no window is ever shown.
std::expected<int, std::string> Builder::run(Context) {
  return std::unexpected("the window layer is not built");
}

}  // namespace shell
