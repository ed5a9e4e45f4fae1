// The opener module: addresses the page hands to the user's default application.
#include <gio/gio.h>

#include "platform/shell/gobject.h"
#include "platform/shell/plugin.h"

namespace shell {
namespace {

// Links that leave the page for another site, a mail or a phone application go to the default
// application instead of replacing the page. A click the page has already handled (it cancelled
// the click's default action) is the page's: it decides what its links do, modifiers or not.
constexpr char click_script[] = R"JS((() => {
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.target instanceof Element ? e.target.closest("a") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(link.href, window.location.href); } catch { return; }
    if (url.origin === window.location.origin) return;
    if (!["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) return;
    e.preventDefault();
    try {
      window.__TOVIK_CHANNEL__.call("plugin:opener|open_url", JSON.stringify({ url: url.href }),
        [["Content-Type", "application/json"]], () => {});
    } catch {}
  });
})();)JS";

class OpenerPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "opener"; }
  std::string page_script() const override { return click_script; }
  void call(PluginCall&& c) override {
    if (c.call != "open_url") {
      c.responder->reject(unknown_command("plugin:opener|" + c.call));
      return;
    }
    const auto url = open_url_argument(c.args);
    if (!url) {
      c.responder->reject(url.error());
      return;
    }
    GErrorHolder error;
    if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, error.out())) {
      c.responder->reject(std::string("cannot open the address: ") + error.message());
      return;
    }
    c.responder->resolve(nullptr);
  }
};

}  // namespace

std::expected<std::string, std::string> open_url_argument(const json& a) {
  // Naming a program would let the page start any program on the system.
  if (auto with = a.find("with"); with != a.end() && !with->is_null())
    return std::unexpected(std::string("not allowed: opening with a named application"));
  const auto url = a.find("url");
  if (url == a.end() || !url->is_string())
    return std::unexpected(std::string("open_url needs the address as a text \"url\""));
  return url->get<std::string>();
}

std::unique_ptr<Plugin> opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace shell
