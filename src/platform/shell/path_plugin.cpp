// The path module: joining paths and the user's standard directories.
#include <glib.h>

#include <filesystem>

#include "platform/shell/plugin.h"

namespace shell {
namespace {

// Answers an empty path, not an error, when GLib knows no home directory.
std::filesystem::path home() {
  const char* h = g_get_home_dir();
  return h ? h : "";
}

std::expected<std::filesystem::path, std::string> base_directory(const std::string& name,
                                                                 const std::string& identifier) {
  auto special = [](GUserDirectory d) -> std::expected<std::filesystem::path, std::string> {
    // GLib answers null when the user's directory configuration names no such directory; that
    // becomes the "unknown path" error.
    const char* p = g_get_user_special_dir(d);
    if (!p) return std::unexpected(std::string("unknown path"));
    return std::filesystem::path(p);
  };
  // Both names give the same directory: with XDG_DATA_HOME unset, HOME "/home/u" and identifier
  // "com.x", the answer is "/home/u/.local/share/com.x". An error from user_data_dir is passed on
  // unchanged.
  if (name == "AppData" || name == "AppLocalData") {
    auto data = user_data_dir();
    if (!data) return data;
    return *data / identifier;
  }
  if (name == "AppConfig") return std::filesystem::path(g_get_user_config_dir()) / identifier;
  if (name == "AppCache") return std::filesystem::path(g_get_user_cache_dir()) / identifier;
  // Logs sit under the cache directory, for example "~/.cache/com.x/logs".
  if (name == "AppLog") return std::filesystem::path(g_get_user_cache_dir()) / identifier / "logs";
  if (name == "Home") return home();
  if (name == "Data" || name == "LocalData") return user_data_dir();
  if (name == "Config") return std::filesystem::path(g_get_user_config_dir());
  if (name == "Cache") return std::filesystem::path(g_get_user_cache_dir());
  if (name == "Temp") return std::filesystem::path(g_get_tmp_dir());
  if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
  // Names match exactly and are case-sensitive, so "home" ends up here.
  return std::unexpected("unknown directory " + name);
}

class PathPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "path"; }
  void call(PluginCall&& c) override {
    if (c.call == "join") {
      const auto paths = c.args.find("paths");
      if (paths == c.args.end() || !paths->is_array()) {
        c.responder->reject("plugin:path|join needs an array of texts in \"paths\"");
        return;
      }
      std::filesystem::path joined;
      // Any element that is not text rejects the whole call. An absolute element replaces
      // everything joined before it: ["a", "/b", "c"] gives "/b/c". An empty array answers "".
      for (const auto& p : *paths) {
        if (!p.is_string()) {
          c.responder->reject("plugin:path|join needs an array of texts in \"paths\"");
          return;
        }
        joined /= p.get<std::string>();
      }
      // The joined path is not normalised here, unlike the answer of resolve_directory.
      c.responder->resolve(joined.string());
    } else if (c.call == "resolve_directory") {
      const auto dir = c.args.find("directory");
      if (dir == c.args.end() || !dir->is_string()) {
        c.responder->reject("plugin:path|resolve_directory needs the directory name in \"directory\"");
        return;
      }
      // Reads the identifier through host_, which init sets, so init must run before any call.
      auto base = base_directory(dir->get<std::string>(), host_->context().identifier);
      if (!base) {
        c.responder->reject(base.error());
        return;
      }
      std::filesystem::path result = *base;
      // A missing or non-text "path" is ignored. An absolute one replaces the base directory
      // entirely.
      if (auto sub = c.args.find("path"); sub != c.args.end() && sub->is_string())
        result /= sub->get<std::string>();
      // Normalisation works on the text alone: base "/home/u" with path "../x" gives "/home/x",
      // and the disk is never consulted.
      c.responder->resolve(result.lexically_normal().string());
    } else {
      c.responder->reject(unknown_command("plugin:path|" + c.call));
    }
  }
};

}  // namespace

std::unique_ptr<PageModule> path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace shell
