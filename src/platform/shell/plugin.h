// The shell's page-side modules, as the shell itself sees them. Internal to the shell; free of
// GTK headers so that the routing and the capability check can be tested without a window.
#pragma once

#include "platform/shell/shell.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace shell {

namespace wire {
struct Call;
}

// The command request of a call that the channel delivered: its bytes, or its JSON arguments
// (none: an empty object). Arguments that are not one JSON value are refused with a text.
std::expected<CommandRequest, std::string> command_request(wire::Call&& call);

// One call of a page-side module: `plugin:<module>|<call>` with a JSON object of arguments.
struct PluginCall {
  std::string call;
  json args;
  std::shared_ptr<Responder> responder;
};

// The last press of a mouse button in the web view, for moving the window from the page.
struct ButtonPress {
  unsigned button = 0;
  std::uint32_t time = 0;
};

// What the shell offers its modules. Everything here is used on the main thread only.
class PluginHost {
public:
  virtual ~PluginHost() = default;
  virtual const Context& context() const = 0;
  virtual AppHandle& app() = 0;
  // The main window, or null before it exists.
  virtual GtkWindow* window() const = 0;
  virtual std::optional<ButtonPress> last_button_press() const = 0;
  // Registers a page listener for an event name; answers its id.
  virtual std::uint64_t listen(std::string event) = 0;
  // Sends an event to the page's listeners of that name (none listening: nothing is sent).
  virtual void emit(std::string_view event, const json& payload) = 0;
};

class PageModule : public Plugin {
public:
  virtual std::string_view name() const = 0;
  // Runs once on the main thread before the window exists.
  virtual std::expected<void, std::string> init(PluginHost& host) {
    host_ = &host;
    return {};
  }
  // A script put into every page at document start, or empty.
  virtual std::string page_script() const { return {}; }
  // Handles one call on the main thread; answers through the responder, now or later.
  virtual void call(PluginCall&& c) = 0;
  // The event loop ended normally (not on a fatal exit or a restart).
  virtual void on_exit() {}

protected:
  PluginHost* host_ = nullptr;
};

// The built-in modules that every application has.
std::unique_ptr<PageModule> window_plugin();
std::unique_ptr<PageModule> path_plugin();

// The embedded file that an app:// request path names: unescaped, from the root, and the page's
// document for a path without an extension (the page's history routes).
std::string asset_path(const char* raw_path);

// The file of the store the page names `name`, inside the application's data directory `dir`,
// or the refusal text. Only the text is looked at: a name that climbs out of the directory, or
// names a file of the core there ("kvcache", "device_uuid", the media cache...), is refused.
std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& dir,
                                                                  std::string_view name);

// The store module's file `name` in the data directory `data_dir`, which several instances of
// the program may share. The file is reached beneath the directory without following a
// symbolic link: a link on the way or in the file's place is refused, and nothing is made,
// locked or renamed for a refused name. Reading answers its entries: a missing file is an empty
// store; a file that is not a JSON object is kept aside beside it (its name followed by
// ".damaged-" and the time) and the store starts empty; a file that cannot be read is refused
// with a text naming the store.
std::expected<json, std::string> read_store_file(const std::filesystem::path& data_dir,
                                                 std::string_view name);

// Writes the entries as the whole content of the file, whatever it held.
std::expected<void, std::string> write_store_file(const std::filesystem::path& data_dir,
                                                  std::string_view name, const json& entries);

// A store's changes since its file was read: first every key removed when `cleared`, then each
// key set to its value, or removed when it has none.
struct StoreChanges {
  bool cleared = false;
  std::map<std::string, std::optional<json>> values;
};
// Applies the changes to the file as it is now and writes it whole, all under a lock that every
// instance takes for its own read and write; answers the entries written.
std::expected<json, std::string> save_store_changes(const std::filesystem::path& data_dir,
                                                    std::string_view name,
                                                    const StoreChanges& changes);

// A request of the http module as the page's arguments to fetch describe it, checked before
// anything is sent: an HTTP method in capitals, an http or https address, headers as [name,
// value] pairs of texts, and a body of text or of byte values.
struct FetchRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};
std::expected<FetchRequest, std::string> fetch_request(const json& args);

// The arguments of the window module's calls that take any, read before the window is touched:
// set_fullscreen's flag, set_size's size (1 to 100000 pixels each way) and monitor_from_point's
// point, given in physical pixels and answered in logical ones of the window's scale.
struct WindowSize {
  int width = 0;
  int height = 0;
};
struct WindowPoint {
  int x = 0;
  int y = 0;
};
std::expected<bool, std::string> window_flag_argument(const json& args);
std::expected<WindowSize, std::string> window_size_argument(const json& args);
std::expected<WindowPoint, std::string> window_point_argument(const json& args, int scale);

// The address the opener module's open_url hands to the default application.
std::expected<std::string, std::string> open_url_argument(const json& args);

// True when `url` matches the scope pattern, where "*" stands for any text. A pattern with "://"
// is matched part by part against the parsed URL (scheme, host, port, path and query), so that a
// wildcard in the host cannot reach into the path; a URL with user information never matches
// such a pattern. A pattern without a path allows every path.
bool url_matches(std::string_view pattern, std::string_view url);

// Null when the context's capability allows the call from this window, else the refusal text,
// which begins "not allowed: ".
std::optional<std::string> refusal(const Context& context, std::string_view window,
                                   std::string_view module, std::string_view call,
                                   const json& args);

// Routes `plugin:` commands to the modules after the capability check.
class PluginRouter {
public:
  explicit PluginRouter(const Context& context) : context_(context) {}
  void add(std::unique_ptr<PageModule> p) { plugins_.push_back(std::move(p)); }
  std::vector<std::unique_ptr<PageModule>>& plugins() { return plugins_; }
  PageModule* find(std::string_view module) const;
  // `name` is the whole command name, beginning "plugin:".
  void dispatch(CommandRequest&& request);

private:
  const Context& context_;
  std::vector<std::unique_ptr<PageModule>> plugins_;
};

// The text of a rejected call for an unknown command.
std::string unknown_command(std::string_view name);

} // namespace shell
