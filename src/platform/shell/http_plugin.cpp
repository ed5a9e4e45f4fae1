#include "platform/shell/plugin.h"
namespace shell {
namespace {
class HttpPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "http"; }
  void call(PluginCall&& c) override { c.responder->reject("http: not yet"); }
};
}  // namespace
std::unique_ptr<Plugin> http_plugin() { return std::make_unique<HttpPlugin>(); }
}  // namespace shell
