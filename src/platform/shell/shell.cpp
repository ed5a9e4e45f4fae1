// The application shell: the GTK window with its web view, the app scheme that serves the
// embedded page, the command channel (user messages from our web-process extension, raw bytes in
// shared memory) and the event loop.
#include <brotli/decode.h>
#include <gio/gunixfdlist.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/shell/channel_message.h"
#include "platform/shell/gobject.h"
#include "platform/shell/plugin.h"
#include "platform/proxy/proxy.h"
#include "platform/text/json_text.h"

namespace shell {
namespace {

// A job handed to the main loop from another thread goes through GLib's own locks, futexes of a
// library built without the thread sanitizer, so the sanitizer cannot see that the sending
// thread's writes happen before the main thread reads the job. In the sanitizer's build the
// hand-over is declared to it; elsewhere these are nothing.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_release(void* addr);
extern "C" void __tsan_acquire(void* addr);
void handed_over(void* job) { __tsan_release(job); }
void taken_over(void* job) { __tsan_acquire(job); }
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

constexpr char app_origin[] = "app://localhost";
constexpr char app_root[] = "app://localhost/";
constexpr char extension_file[] = "tovik-web-extension.so";

// ---------------------------------------------------------------------------------------------
// Answers to scheme requests

struct Reply {
  guint status = 200;
  std::string content_type = "application/json";
  Bytes body;
  std::vector<Header> headers;
};

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// JSON text for the page; text that is not valid UTF-8 is mended instead of failing the answer.
std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Reply text_reply(guint status, std::string_view text) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = to_bytes(text);
  return r;
}

void finish(WebKitURISchemeRequest* request, Reply&& reply) {
  auto* owned = new Bytes(std::move(reply.body));
  const auto size = static_cast<gint64>(owned->size());
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), reply.status,
                                        soup_status_get_phrase(reply.status));
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  // Setting headers replaces all of them, Content-Type included, so it is set here again.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  for (const auto& h : reply.headers)
    soup_message_headers_append(headers, h.name.c_str(), h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void Responder::resolve_sealed(SealedBytes bytes) {
  auto read = wire::read_region(bytes.region.get());
  if (read)
    resolve_bytes(std::move(*read));
  else
    reject(json(read.error()));
}

std::expected<SealedBytes, wire::FileCopyError> sealed_bytes_of_file(int fd) {
  auto region = wire::region_of_file(fd);
  if (!region)
    return std::unexpected(std::move(region.error()));
  return SealedBytes{std::move(*region)};
}

namespace {

// The answer channel of one command call: a reply to the extension's user message. WebKit objects
// live on the main thread, so an answer from any other thread is carried there; raw bytes are put
// into their shared region first, on the answering thread. The first answer wins, and dropping
// the responder unanswered rejects the call so that the page's promise never hangs.
class MessageResponder final : public Responder {
 public:
  explicit MessageResponder(WebKitUserMessage* message)
      : message_(GRef<WebKitUserMessage>::ref(message)) {}
  ~MessageResponder() override {
    if (message_) send(500, dump("the command ended without an answer"), {});
  }
  void resolve(json value) override { send(200, dump(value), {}); }
  void resolve_bytes(Bytes bytes) override {
    if (!pending()) return;
    auto region = wire::region_of(bytes);
    if (!region) {
      send(500, dump(region.error()), {});
      return;
    }
    send(200, {}, std::move(*region));
  }
  void resolve_sealed(SealedBytes bytes) override { send(200, {}, std::move(bytes.region)); }
  void reject(json value) override { send(400, dump(value), {}); }

  // Answers a call on the main thread, where the message came in.
  static void reply(WebKitUserMessage* message, guint status, const std::string& text,
                    wire::Fd region) {
    GVariant* params = g_variant_new(wire::reply_format, status, text.c_str());
    WebKitUserMessage* answer;
    if (region) {
      const int fd = region.release();
      GRef<GUnixFDList> fds(g_unix_fd_list_new_from_array(&fd, 1));
      answer = webkit_user_message_new_with_fd_list(wire::call_message, params, fds.get());
    } else {
      answer = webkit_user_message_new(wire::call_message, params);
    }
    webkit_user_message_send_reply(message, answer);
  }

 private:
  struct Pending {
    GRef<WebKitUserMessage> message;
    guint status;
    std::string text;
    wire::Fd region;
  };

  bool pending() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(message_);
  }

  void send(guint status, std::string text, wire::Fd region) {
    auto job = std::make_unique<Pending>();
    {
      std::lock_guard lock(mutex_);
      if (!message_) return;
      job->message = std::move(message_);
    }
    job->status = status;
    job->text = std::move(text);
    job->region = std::move(region);
    handed_over(job.get());
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          taken_over(p);
          auto* j = static_cast<Pending*>(p);
          reply(j->message.get(), j->status, j->text, std::move(j->region));
          return G_SOURCE_REMOVE;
        },
        job.release(), [](gpointer p) {
          taken_over(p);
          delete static_cast<Pending*>(p);
        });
  }

  std::mutex mutex_;
  GRef<WebKitUserMessage> message_;
};

// The directory that holds the web-process extension: a "web-extension" directory next to the
// executable when there is one (a packaged program, which never reaches into a build tree), else
// the build's own. WebKit loads every module it finds there, so the directory holds nothing else.
std::expected<std::filesystem::path, std::string> extension_dir(const std::filesystem::path& exe) {
  std::error_code ec;
  std::filesystem::path dir = TOVIK_WEB_EXTENSION_DIR;
  if (!exe.empty() && std::filesystem::is_directory(exe.parent_path() / "web-extension", ec))
    dir = exe.parent_path() / "web-extension";
  if (std::filesystem::is_regular_file(dir / extension_file, ec)) return dir;
  return std::unexpected(std::string("the web-process extension ") + extension_file +
                         " is missing (looked in " + dir.string() + ")");
}

// ---------------------------------------------------------------------------------------------
// Embedded assets

std::string_view content_type_for(std::string_view path) {
  static const std::map<std::string_view, std::string_view> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
  };
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string ext(path.substr(dot));
    for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    if (auto it = types.find(ext); it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

bool has_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  return path.find('.', slash == std::string_view::npos ? 0 : slash) != std::string_view::npos;
}

std::optional<Bytes> brotli_decompress(std::span<const std::uint8_t> in) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  Bytes out;
  std::uint8_t buffer[64 * 1024];
  std::size_t available_in = in.size();
  const std::uint8_t* next_in = in.data();
  BrotliDecoderResult result;
  do {
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.insert(out.end(), buffer, next_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string unescape(const char* s) {
  GChars decoded(g_uri_unescape_string(s, nullptr));
  if (!decoded.get()) return {};
  return decoded.get();
}

bool is_app_address(std::string_view uri) { return uri == app_origin || uri.starts_with(app_root); }

// The page's own links and frames stay in the window; everything else is not loaded here.
bool is_own_page(std::string_view uri) {
  return is_app_address(uri) || uri == "about:blank" ||
         uri == "about:srcdoc" || uri.starts_with("blob:app://localhost/");
}

// The page's router moves between its screens by history navigation, which loads nothing; the
// document itself is loaded only at the start address and again by a reload of the address the
// window shows. Any other load of an address of the page's own origin (a link, a script, a frame
// of the page's own) would show a file of the page, or a "not found" answer, in place of the
// program, with its title bar and menu gone: it is dropped. The line on standard error names no
// address, since an address can carry what was typed into the page.
bool drops_own_load(WebKitNavigationAction* action, std::string_view target, std::string_view start,
                    const char* shown) {
  if (!is_app_address(target) || target == start)
    return false;
  if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
      shown && target == shown)
    return false;
  std::fprintf(stderr, "shell: dropped a load of the page's own origin that is neither its start "
                       "nor a reload\n");
  return true;
}

// The engine's own context menu offers to go back, forward or reload, to open, download or copy
// a link, an image or a video, to open any of them in a new window and to inspect the page: each
// of them navigates the window, writes a file or opens another window. What stays is what a
// desktop program offers on text, and the engine's spelling entries of a text field.
bool kept_menu_action(WebKitContextMenuAction action) {
  switch (action) {
  case WEBKIT_CONTEXT_MENU_ACTION_COPY:
  case WEBKIT_CONTEXT_MENU_ACTION_CUT:
  case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
  case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
  case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
  case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
  case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
  case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
  case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    return true;
  default:
    return false;
  }
}

// Leaves only the kept entries, with a separator only between two groups of them; answers
// whether anything is left to show.
bool trim_context_menu(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> items;
  for (GList* i = webkit_context_menu_get_items(menu); i != nullptr; i = i->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(i->data));
  WebKitContextMenuItem* separator = nullptr;
  bool any = false;
  for (auto* item : items) {
    if (webkit_context_menu_item_is_separator(item)) {
      // A separator stays only between two kept entries: the first after the last kept entry.
      if (!any || separator)
        webkit_context_menu_remove(menu, item);
      else
        separator = item;
      continue;
    }
    if (kept_menu_action(webkit_context_menu_item_get_stock_action(item))) {
      any = true;
      separator = nullptr;
    } else {
      webkit_context_menu_remove(menu, item);
    }
  }
  if (separator)
    webkit_context_menu_remove(menu, separator);
  return any;
}

// A form sends what was typed into it in its address or body. Whatever the page holds, that
// never goes to another application: a submission that would leave the page is dropped. The
// line on standard error names no address, since the address carries what was typed.
bool drops_form_submission(WebKitNavigationAction* action, std::string_view target) {
  const auto kind = webkit_navigation_action_get_navigation_type(action);
  if (kind != WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED &&
      kind != WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED)
    return false;
  if (is_own_page(target)) return false;
  std::fprintf(stderr, "shell: dropped a form submission that would leave the page\n");
  return true;
}

// Only addresses that a browser or a mail or phone application handles are passed on; a file
// or any other local address from the page is not opened.
void open_external(const std::string& uri) {
  const bool handed_on = uri.starts_with("http://") || uri.starts_with("https://") ||
                         uri.starts_with("mailto:") || uri.starts_with("tel:");
  if (!handed_on) {
    std::fprintf(stderr, "shell: not opening an address of this kind\n");
    return;
  }
  GErrorHolder error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out()))
    std::fprintf(stderr, "shell: cannot open the address: %s\n", error.message());
}

// Moving the window from the page: a primary-button press on the background of an element that
// carries data-tovik-drag-region starts a move once the pointer has travelled a few pixels.
// Waiting for the movement keeps clicks and double-clicks whole for the page's own handlers.
constexpr char drag_script[] = R"JS((() => {
  let press = null;
  const start = () => {
    try {
      window.__TOVIK_CHANNEL__.call("plugin:window|start_dragging", "{}",
        [["Content-Type", "application/json"]], () => {});
    } catch {}
  };
  window.addEventListener("mousedown", (e) => {
    press = null;
    if (e.button !== 0 || e.detail > 1) return;
    const t = e.target;
    if (t instanceof Element && t.hasAttribute("data-tovik-drag-region"))
      press = { x: e.screenX, y: e.screenY };
  }, true);
  window.addEventListener("mousemove", (e) => {
    if (!press) return;
    if ((e.buttons & 1) === 0) { press = null; return; }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 4) return;
    press = null;
    start();
  }, true);
  window.addEventListener("mouseup", () => { press = null; }, true);
})();)JS";

std::vector<std::string> recorded_args() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// Removes every WEBKIT_INSPECTOR_* variable (the inspector's server addresses and their
// relatives) from the environment, before WebKit or any other thread reads it.
void clear_inspector_environment() {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("WEBKIT_INSPECTOR_"))
      names.emplace_back(entry.substr(0, entry.find('=')));
  }
  for (const auto& n : names)
    ::unsetenv(n.c_str());
}

// The web engine's media framework rebuilds its plugin registry, a matter of seconds, wherever it
// finds none; the first media query of the page waits for it. The registry is kept in the
// program's own cache directory, so that it outlives a cleared framework cache and every start
// after the first finds it. A registry the user named stays theirs. Called before any thread
// reads the environment; the web processes inherit it.
void keep_media_registry(std::string_view identifier) {
  const auto file = media_registry_file(identifier);
  if (!file)
    return;
  std::error_code ec;
  std::filesystem::create_directories(file->parent_path(), ec);
  if (ec) {
    std::fprintf(stderr, "shell: the media registry stays in its default place: %s\n",
                 ec.message().c_str());
    return;
  }
  ::setenv("GST_REGISTRY", file->c_str(), 1);
}

std::filesystem::path recorded_executable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path recorded_program() {
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return image;
  return recorded_executable();
}

// ---------------------------------------------------------------------------------------------
// The event module: the page registers listeners; the shell's events reach only those names.

class EventPlugin final : public PageModule {
 public:
  std::string_view name() const override { return "event"; }
  void call(PluginCall&& c) override {
    if (c.call != "listen") {
      c.responder->reject(unknown_command("plugin:event|" + c.call));
      return;
    }
    const auto event = c.args.find("event");
    if (event == c.args.end() || !event->is_string()) {
      c.responder->reject("plugin:event|listen needs the event name as text in \"event\"");
      return;
    }
    c.responder->resolve(host_->listen(event->get<std::string>()));
  }
};

} // namespace

std::string asset_path(const char* raw_path) {
  std::string path = unescape(raw_path && *raw_path ? raw_path : "/");
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // History routes of the page have no extension: they all show the document.
  if (!has_extension(path)) path = "/index.html";
  return path;
}

// ---------------------------------------------------------------------------------------------
// The application

struct Builder::Impl final : AppHandle, PluginHost {
  std::vector<std::unique_ptr<PageModule>> pending;
  InvokeHandler invoke;
  SetupHook setup_hook;

  Context ctx;
  std::unique_ptr<PluginRouter> router;
  std::vector<std::string> args;
  std::filesystem::path program;
  std::string extensions;
  bool automation = false;

  GMainLoop* loop = nullptr;
  std::atomic<bool> loop_alive{false};
  bool quitting = false;
  bool setup_failed = false;
  int exit_code = 0;

  GRef<WebKitWebContext> web_context;
  GtkWidget* window_widget = nullptr;
  WebKitWebView* view = nullptr;
  // The address the window loads the page from at start.
  std::string start_address;
  std::optional<ButtonPress> press;
  std::map<std::string, std::uint64_t, std::less<>> listeners;
  std::uint64_t next_listener = 1;

  // --- AppHandle
  bool request_exit(int code) override {
    if (!loop_alive.load()) return false;
    auto* job = new std::pair<Impl*, int>(this, code);
    handed_over(job);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          taken_over(p);
          auto* j = static_cast<std::pair<Impl*, int>*>(p);
          j->first->quit(j->second);
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) {
          taken_over(p);
          delete static_cast<std::pair<Impl*, int>*>(p);
        });
    return true;
  }
  [[noreturn]] void exit_now(int code) override {
    std::fflush(nullptr);
    _exit(code);
  }
  const std::vector<std::string>& restart_args() const override { return args; }
  const std::filesystem::path& restart_program() const override { return program; }

  // --- PluginHost
  const Context& context() const override { return ctx; }
  AppHandle& app() override { return *this; }
  GtkWindow* window() const override {
    return window_widget ? GTK_WINDOW(window_widget) : nullptr;
  }
  std::optional<ButtonPress> last_button_press() const override { return press; }
  std::uint64_t listen(std::string event) override {
    auto [it, fresh] = listeners.try_emplace(std::move(event), next_listener);
    if (fresh) ++next_listener;
    return it->second;
  }
  // Called from GTK signal handlers: nothing may escape.
  void emit(std::string_view event, const json& payload) noexcept override {
    try {
      if (!view || listeners.find(event) == listeners.end()) return;
      const json detail = {{"event", event}, {"payload", payload}};
      const std::string script =
          "window.dispatchEvent(new CustomEvent(\"tovik:event\", {detail: " + dump(detail) + "}));";
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "shell: event %s not sent: %s\n", std::string(event).c_str(), e.what());
    }
  }

  void quit(int code) {
    if (!quitting) {
      quitting = true;
      exit_code = code;
    }
    if (loop) g_main_loop_quit(loop);
  }

  // --- start-up
  std::expected<int, std::string> run(Context c) {
    args = recorded_args();
    program = recorded_program();
    const char* auto_flag = std::getenv("TOVIK_AUTOMATION");
    automation = auto_flag && std::strcmp(auto_flag, "1") == 0;
    // WebKit opens its remote inspector to anyone who can reach the address such a variable
    // names; only a run started for automation may have it.
    if (!automation)
      clear_inspector_environment();
    keep_media_registry(c.identifier);
    // Without the extension the page could reach no command: that is a failure to start, not a
    // window that silently does nothing.
    auto dir = extension_dir(recorded_executable());
    if (!dir) return std::unexpected(dir.error());
    extensions = dir->string();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot initialise GTK");
    ctx = std::move(c);
    g_set_prgname(ctx.identifier.c_str());
    g_set_application_name(ctx.product_name.c_str());
    router = std::make_unique<PluginRouter>(ctx);
    router->add(window_plugin());
    router->add(std::make_unique<EventPlugin>());
    router->add(path_plugin());
    for (auto& p : pending) router->add(std::move(p));
    pending.clear();
    for (auto& p : router->plugins()) {
      auto r = p->init(*this);
      if (!r)
        return std::unexpected("the module " + std::string(p->name()) + " failed: " + r.error());
    }
    loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<Impl*>(self)->ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    loop_alive = true;
    g_main_loop_run(loop);
    loop_alive = false;
    if (!setup_failed) {
      for (auto& p : router->plugins()) {
        try {
          p->on_exit();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "shell: module %s at exit: %s\n", std::string(p->name()).c_str(),
                       e.what());
        }
      }
    }
    if (window_widget) gtk_widget_destroy(window_widget);
    g_main_loop_unref(loop);
    loop = nullptr;
    return exit_code;
  }

  void ready() {
    try {
      create_window();
      if (setup_hook) {
        auto r = setup_hook(*this);
        if (!r) throw std::runtime_error(r.error());
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "application setup failed: %s\n", e.what());
      setup_failed = true;
      quit(1);
    }
  }

  // The web engine's own loads (pictures, documents, video, the page's fetches) take the proxy
  // that the core's clients take for the same address. Left alone, the engine asks the desktop's
  // proxy settings through GIO, which read the environment only where a proxy library happens
  // to be installed, and read no_proxy their own way; so the engine is given the program's own
  // reading: the proxies the environment names, with the exemptions in the form both readers
  // agree on, or no proxy at all when it names none, as the core then connects directly.
  static void use_environment_proxy(WebKitWebsiteDataManager* data) {
    const proxy::Environment env = proxy::read_environment();
    if ((env.http.empty() && env.https.empty()) || env.no_proxy == "*") {
      webkit_website_data_manager_set_network_proxy_settings(
          data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
      return;
    }
    std::vector<std::string> entries = proxy::exempt_entries(env.no_proxy);
    std::vector<const char*> ignore;
    for (const auto& e : entries) ignore.push_back(e.c_str());
    ignore.push_back(nullptr);
    WebKitNetworkProxySettings* settings =
        webkit_network_proxy_settings_new(nullptr, ignore.data());
    for (const auto& [scheme, named] :
         {std::pair{"https", &env.https}, std::pair{"http", &env.http}}) {
      if (named->empty()) continue;
      // A proxy that the core cannot speak to is handed over as written: the engine speaks to
      // it if it can or fails its loads, but never goes around it.
      const auto p = proxy::parse_proxy(*named);
      const std::string uri = p ? p->url(true) : *named;
      webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme, uri.c_str());
    }
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
  }

  // The web view keeps its own data (HSTS, storage, media keys) and cache in the application's
  // data directory, never in a place that depends on the working directory. Its cache has a
  // folder of its own there: the media cache folder is the page's to measure and empty. Without
  // a data directory (the setup hook then ends the process) it keeps nothing at all.
  static GRef<WebKitWebContext> make_web_context(const std::string& identifier) {
    const auto dirs = app_directories(identifier);
    const std::filesystem::path web_cache = dirs ? dirs->data / "webview-cache" : "";
    GRef<WebKitWebsiteDataManager> data(
        dirs ? webkit_website_data_manager_new("base-data-directory", dirs->data.c_str(),
                                               "base-cache-directory", web_cache.c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral());
    use_environment_proxy(data.get());
    return GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
  }

  void create_window() {
    web_context = make_web_context(ctx.identifier);
    WebKitWebContext* web = web_context.get();
    if (automation) {
      webkit_web_context_set_automation_allowed(web, TRUE);
      g_signal_connect(web, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                            return static_cast<Impl*>(s)->view;
                                          }),
                                          self);
                       }),
                       this);
    }
    webkit_web_context_register_uri_scheme(
        web, "app",
        [](WebKitURISchemeRequest* r, gpointer self) { static_cast<Impl*>(self)->on_asset(r); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    // The extension must be known before the first web process starts.
    webkit_web_context_set_web_extensions_directory(web, extensions.c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        web, g_variant_new(wire::init_format, app_origin));

    GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    std::vector<std::string> scripts = {drag_script};
    for (auto& p : router->plugins())
      if (auto s = p->page_script(); !s.empty()) scripts.push_back(std::move(s));
    for (const auto& s : scripts) {
      WebKitUserScript* script = webkit_user_script_new(
          s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
          nullptr, nullptr);
      webkit_user_content_manager_add_script(content.get(), script);
      webkit_user_script_unref(script);
    }

    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                        "user-content-manager", content.get(),
                                        "is-controlled-by-automation", automation ? TRUE : FALSE,
                                        nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (const char* c = std::getenv("TOVIK_PAGE_CONSOLE"); c && std::strcmp(c, "1") == 0)
      webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(
        view, "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                       gpointer) -> gboolean { return trim_context_menu(menu) ? FALSE : TRUE; }),
        nullptr);
    // The engine loads whatever is dropped on it: a dropped "javascript:" link would run in the
    // page, with the command channel, and any other link would replace the page or leave it.
    // Nothing of the program takes a drop, so the view is no drop target at all.
    gtk_drag_dest_unset(GTK_WIDGET(view));

    window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* w = GTK_WINDOW(window_widget);
    gtk_window_set_title(w, ctx.window.title.c_str());
    gtk_window_set_default_size(w, ctx.window.width, ctx.window.height);
    gtk_window_set_decorated(w, ctx.window.decorations ? TRUE : FALSE);
    const auto icon_bytes = static_cast<std::size_t>(ctx.icon_size) * static_cast<std::size_t>(ctx.icon_size) * 4;
    if (ctx.icon_size > 0 && ctx.icon_rgba.size() == icon_bytes) {
      GBytes* data = g_bytes_new_static(ctx.icon_rgba.data(), ctx.icon_rgba.size());
      GRef<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(data, GDK_COLORSPACE_RGB, TRUE, 8,
                                                     ctx.icon_size, ctx.icon_size, ctx.icon_size * 4));
      g_bytes_unref(data);
      gtk_window_set_icon(w, icon.get());
    }
    gtk_container_add(GTK_CONTAINER(window_widget), GTK_WIDGET(view));
    g_signal_connect(window_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* impl = static_cast<Impl*>(self);
                       impl->window_widget = nullptr;
                       impl->view = nullptr;
                       impl->quit(0);
                     }),
                     this);
    g_signal_connect(window_widget, "configure-event", G_CALLBACK(+[](GtkWidget* wid, GdkEventConfigure* e, gpointer self) -> gboolean {
                       try {
                         const int scale = gtk_widget_get_scale_factor(wid);
                         static_cast<Impl*>(self)->emit("tovik://resize", {{"width", e->width * scale}, {"height", e->height * scale}});
                       } catch (...) {
                       }
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_widget, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->emit("tovik://focus", nullptr);
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_widget, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Impl*>(self)->emit("tovik://blur", nullptr);
                       return FALSE;
                     }),
                     this);
    gtk_widget_show_all(window_widget);
    gtk_window_present(w);
    start_address =
        ctx.window.url == "index.html" ? std::string(app_root) : app_root + ctx.window.url;
    webkit_web_view_load_uri(view, start_address.c_str());
  }

  // --- web view signals
  static gboolean on_decide_policy(WebKitWebView* from, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) {
    try {
      if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const std::string target = uri ? uri : "";
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(target)) {
        if (drops_own_load(action, target, static_cast<Impl*>(self)->start_address,
                           webkit_web_view_get_uri(from)))
          webkit_policy_decision_ignore(decision);
        else
          webkit_policy_decision_use(decision);
        return TRUE;
      }
      webkit_policy_decision_ignore(decision);
      if (!drops_form_submission(action, target)) open_external(target);
    } catch (const std::exception& e) {
      webkit_policy_decision_ignore(decision);
      std::fprintf(stderr, "shell: navigation: %s\n", e.what());
    }
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    try {
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && !drops_form_submission(action, uri)) open_external(uri);
    } catch (const std::exception&) {
    }
    return nullptr;
  }

  static gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer self) {
    if (e->type == GDK_BUTTON_PRESS) static_cast<Impl*>(self)->press = ButtonPress{e->button, e->time};
    return FALSE;
  }

  // --- the app scheme
  void on_asset(WebKitURISchemeRequest* request) {
    try {
      finish(request, serve_asset(request));
    } catch (const std::exception& e) {
      finish(request, text_reply(500, e.what()));
    }
  }

  Reply serve_asset(WebKitURISchemeRequest* request) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri.starts_with(app_root) && uri != app_origin) return text_reply(404, "not found");
    const std::string path = asset_path(webkit_uri_scheme_request_get_path(request));
    for (const auto& asset : ctx.assets) {
      if (asset.path != path) continue;
      auto content = brotli_decompress(asset.brotli);
      if (!content) return text_reply(500, "damaged embedded file");
      Reply r;
      r.content_type = std::string(content_type_for(path));
      r.body = std::move(*content);
      if (r.content_type.starts_with("text/html"))
        r.headers.push_back({"Content-Security-Policy", ctx.csp});
      r.headers.push_back({"X-Content-Type-Options", "nosniff"});
      return r;
    }
    return text_reply(404, "not found");
  }

  // --- the command channel
  static gboolean on_user_message(WebKitWebView* from, WebKitUserMessage* message, gpointer self) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::strcmp(name, wire::call_message) != 0) return FALSE;
    auto* impl = static_cast<Impl*>(self);
    try {
      impl->serve_command(from, message);
    } catch (const std::exception& e) {
      MessageResponder::reply(message, 500, dump(std::string(e.what())), {});
    }
    return TRUE;
  }

  void serve_command(WebKitWebView* from, WebKitUserMessage* message) {
    // The extension offers the channel only to the main frame of the page's own origin; the
    // window checks again that the call comes from its own view showing that origin.
    const char* shown = webkit_web_view_get_uri(from);
    if (from != view || !shown || !is_app_address(shown)) {
      MessageResponder::reply(message, 403, dump("forbidden"), {});
      return;
    }
    auto call = wire::read_call(webkit_user_message_get_parameters(message),
                                webkit_user_message_get_fd_list(message));
    if (!call) {
      MessageResponder::reply(message, 400, dump(call.error()), {});
      return;
    }
    auto responder = std::make_shared<MessageResponder>(message);
    // From here on the responder is the call's one answer: an exception becomes its rejection,
    // never a reply of its own beside the one the responder sends when it goes away.
    try {
      auto request = command_request(std::move(*call));
      if (!request) {
        responder->reject(request.error());
        return;
      }
      CommandRequest command = std::move(*request);
      command.responder = responder;
      const std::string name_copy = command.name;
      if (name_copy.starts_with("plugin:")) {
        router->dispatch(std::move(command));
      } else if (!invoke || !invoke(std::move(command))) {
        responder->reject(unknown_command(name_copy));
      }
    } catch (const std::exception& e) {
      responder->reject(std::string(e.what()));
    }
  }
};

Builder::Builder() : impl_(std::make_unique<Impl>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> p) {
  // Every Plugin is one of this folder's modules, made by its factory functions.
  if (auto* module = dynamic_cast<PageModule*>(p.get())) {
    p.release();
    impl_->pending.emplace_back(module);
  }
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler h) {
  impl_->invoke = std::move(h);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  impl_->setup_hook = std::move(hook);
  return *this;
}
std::expected<int, std::string> Builder::run(Context context) {
  try {
    return impl_->run(std::move(context));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace shell
