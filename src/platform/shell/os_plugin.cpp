// The OS module: facts about the system for the page.
#include <sys/utsname.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>

#include "platform/shell/plugin.h"

namespace shell {
namespace {

// The user's locale as a BCP-47 tag ("zh-CN"), from the variables that the C library reads.
json locale_tag() {
  // Stops at the first variable that is set and non-empty; when all three are unset or empty,
  // `value` may end up holding an empty string, so it is checked again below.
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value && *value) break;
  }
  if (!value || !*value) return nullptr;
  std::string tag(value);
  // Drops the codeset and the modifier, so "zh_CN.UTF-8@pinyin" becomes "zh_CN"; with neither mark
  // present, npos keeps the whole text.
  tag = tag.substr(0, tag.find_first_of(".@"));
  if (tag.empty() || tag == "C" || tag == "POSIX") return nullptr;
  for (auto& c : tag)
    if (c == '_') c = '-';
  return tag;
}

class OsPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "os"; }
  void call(PluginCall&& c) override {
    // Zero-initialised, so every field reads as an empty string if uname fails; it runs on every
    // call, including calls that never read it.
    utsname u{};
    uname(&u);
    const std::string& call = c.call;
    json answer;
    if (call == "platform" || call == "os_type") {
      answer = "linux";
    } else if (call == "arch") {
      answer = std::string(u.machine);
    } else if (call == "family") {
      answer = "unix";
    } else if (call == "version") {
      answer = std::string(u.release);
    } else if (call == "exe_extension") {
      answer = "";
    } else if (call == "locale") {
      answer = locale_tag();
    } else if (call == "hostname") {
      // One byte is kept back and the buffer starts zeroed, so the name stays terminated even when
      // gethostname truncates it.
      char host[256] = {};
      gethostname(host, sizeof host - 1);
      answer = std::string(host);
    } else {
      // Rejects and returns early, so each call gets exactly one answer.
      c.responder->reject(unknown_command("plugin:os|" + call));
      return;
    }
    c.responder->resolve(std::move(answer));
  }
};

}  // namespace

std::unique_ptr<Plugin> os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace shell
