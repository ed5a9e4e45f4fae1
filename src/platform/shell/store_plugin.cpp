#include "platform/shell/plugin.h"
namespace shell {
namespace {
class StorePlugin final : public PageModule {
 public:
  std::string_view name() const override { return "store"; }
  void call(PluginCall&& c) override { c.responder->reject("store: not yet"); }
};
}  // namespace
std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }
}  // namespace shell
