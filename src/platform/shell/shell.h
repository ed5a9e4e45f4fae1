// The web-view application shell: one GTK window with a WebKit web view, the embedded page
// served under the app scheme, and the command channel between page and core.
//
// This header is the narrow interface that the application layer sees. It includes no GTK or
// WebKit header; everything that does lives in this folder's sources.
#pragma once

#include "platform/shell/channel_wire.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace shell {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Raw bytes of an answer that are already in a sealed shared region: the shell hands the region
// on as it is, without another copy.
struct SealedBytes {
  wire::Fd region;
};

// The rest of an open file as an answer's raw bytes, moved into a new sealed region by the kernel.
// The error tells a file that could not be read from a region that could not be made.
std::expected<SealedBytes, wire::FileCopyError> sealed_bytes_of_file(int fd);

struct Header {
  std::string name;
  std::string value;
};

// The answer channel of one command call. Exactly one of the calls answers it; later calls
// are ignored. Any thread may answer: the answer is carried to the main thread, where the web
// view lives. A responder dropped without an answer rejects the call.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(json value) = 0;
  virtual void resolve_bytes(Bytes bytes) = 0;
  // The same answer from a sealed region. A responder that does not pass regions on reads the
  // bytes out and answers them as raw bytes.
  virtual void resolve_sealed(SealedBytes bytes);
  virtual void reject(json value) = 0;
};

// One command call of the page, as the shell hands it to the command handler.
struct CommandRequest {
  std::string name;
  // A JSON object of named arguments, or the raw bytes of the request body.
  std::variant<json, Bytes> payload;
  std::vector<Header> headers;
  std::shared_ptr<Responder> responder;

  // The value of the first header with this name (names compare without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// The running application, as commands and the setup hook see it.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Asks the event loop to exit with this code; the loop then delivers the exit event to the
  // page-side modules (the store module saves its stores). False when no loop is there any more.
  // Callable from any thread.
  virtual bool request_exit(int code) = 0;
  // Runs the shell's exit clean-up and ends the process at once.
  [[noreturn]] virtual void exit_now(int code) = 0;
  // The process arguments as recorded at start (without the program name), and the program file
  // to start again: the AppImage file when run from one, else the executable recorded at start.
  virtual const std::vector<std::string>& restart_args() const = 0;
  virtual const std::filesystem::path& restart_program() const = 0;
};

// A page-side module (os, http, store, opener); made by the factory functions below. What a
// module does is the shell's own business; the application only hands it to the Builder.
class Plugin {
 public:
  virtual ~Plugin() = default;

 protected:
  Plugin() = default;
};
std::unique_ptr<Plugin> os_plugin();
std::unique_ptr<Plugin> http_plugin();
std::unique_ptr<Plugin> store_plugin();
std::unique_ptr<Plugin> opener_plugin();

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 1200;
  int height = 800;
  bool decorations = true;
};

// One embedded page file: the Brotli stream of its content.
struct Asset {
  std::string_view path;  // from the page root, with a leading slash
  std::span<const std::uint8_t> brotli;
};

// One permitted call of a page-side module, and for http and opener the URL patterns ("*" stands
// for any text) of which one must match.
struct Permission {
  std::string module;
  std::string call;
  std::vector<std::string> url_scopes;
};

// The fixed description of the application, built at start-up on the context thread.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  WindowConfig window;
  std::string csp;  // the document content-security policy, as sent
  std::string capability_window = "main";
  std::vector<Permission> permissions;
  std::span<const Asset> assets;
  std::span<const std::uint8_t> icon_rgba;  // 32 x 32 RGBA
  int icon_size = 32;
};

// The generated context function: the context compiled into the program.
std::expected<Context, std::string> generate_context();

// The command handler: true when the command is one of the program's own (it has answered or
// will answer), false for an unknown name (the shell then rejects the call, naming it).
using InvokeHandler = std::function<bool(CommandRequest&&)>;
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  Builder& plugin(std::unique_ptr<Plugin> p);
  Builder& invoke_handler(InvokeHandler h);
  Builder& setup(SetupHook hook);

  // Builds the application on the calling (main) thread and runs its event loop; answers the
  // loop's exit code. Failures to build answer an error text.
  std::expected<int, std::string> run(Context context);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The user's data directory by the XDG rule: XDG_DATA_HOME when absolute, else the home directory
// (HOME, else the user database) joined with ".local/share". Fails with "unknown path".
std::expected<std::filesystem::path, std::string> user_data_dir();
// The user's cache directory by the same rule: XDG_CACHE_HOME, else the home joined with ".cache".
std::expected<std::filesystem::path, std::string> user_cache_dir();

// The file in which the web engine's media framework keeps its plugin registry: under the user's
// cache directory joined with the identifier. Nothing when the user named one (GST_REGISTRY or
// GST_REGISTRY_1_0) or no cache directory is known; the framework then keeps its own default.
std::optional<std::filesystem::path> media_registry_file(std::string_view identifier);

// Where the application keeps its files, and its web view its own: the data directory (the
// user's data directory joined with the identifier) and the cache directory inside it.
struct AppDirectories {
  std::filesystem::path data;
  std::filesystem::path cache;
};
std::expected<AppDirectories, std::string> app_directories(std::string_view identifier);

}  // namespace shell
