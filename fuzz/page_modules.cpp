// The arguments of the page-side modules, read before a module acts on them: the store's file
// name, the http module's request (method, address, headers, body), the window's flag, size and
// point, the opener's address, and the path module's calls through the router. The first byte
// picks the module; the rest is the page's JSON text (or, for the store, the name itself).
// Nothing is sent, opened or touched: only what a module would act on is checked.
#include "answers.h"
#include "fuzz.h"
#include "platform/shell/plugin.h"
#include "platform/text/json_text.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using shell::json;

void store_path(std::string_view name) {
  const fs::path dir = "/data/app";
  const auto file = shell::store_file_path(dir, name);
  if (!file) {
    fuzz::require(file.error().starts_with("not a store path inside the data directory: "));
    return;
  }
  // A store is a file strictly inside the directory.
  const fs::path rel = file->lexically_relative(dir);
  fuzz::require(!rel.empty() && rel != ".");
  for (const auto& part : rel)
    fuzz::require(part != ".." && part != "." && !part.empty());
  fuzz::require(*file == file->lexically_normal() && file->has_filename());
}

bool is_token_char(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

void fetch(const json& args) {
  const auto r = shell::fetch_request(args);
  if (!r)
    return;
  fuzz::require(!r->method.empty());
  for (char c : r->method)
    fuzz::require(c >= 'A' && c <= 'Z');
  fuzz::require(r->url.starts_with("http://") || r->url.starts_with("https://"));
  // What is sent as a header line is one line that names the header as HTTP allows.
  for (const auto& [name, value] : r->headers) {
    fuzz::require(!name.empty());
    for (const char c : name)
      fuzz::require(is_token_char(static_cast<unsigned char>(c)));
    for (const char c : value) {
      const auto b = static_cast<unsigned char>(c);
      fuzz::require(b == '\t' || (b >= 0x20 && b != 0x7f));
    }
  }
  if (r->body) {
    const auto& b = args.at("body");
    fuzz::require(r->body->size() ==
                  (b.is_string() ? b.get_ref<const std::string&>().size() : b.size()));
  }
}

void window(const json& args, int scale) {
  if (const auto flag = shell::window_flag_argument(args))
    fuzz::require(*flag == args.at("value").get<bool>());
  if (const auto size = shell::window_size_argument(args))
    fuzz::require(size->width >= 1 && size->width <= 100000 && size->height >= 1 &&
                  size->height <= 100000);
  if (const auto point = shell::window_point_argument(args, scale)) {
    // The point in logical pixels is the physical one divided by the scale, toward zero.
    const double x = args.at("x").get<double>(), y = args.at("y").get<double>();
    fuzz::require(static_cast<double>(point->x) == std::trunc(std::trunc(x) / scale) ||
                  std::abs(x) >= 2147483647.0);
    fuzz::require(static_cast<double>(point->y) == std::trunc(std::trunc(y) / scale) ||
                  std::abs(y) >= 2147483647.0);
  }
}

void opener(const json& args) {
  const auto url = shell::open_url_argument(args);
  const auto with = args.find("with");
  if (with != args.end() && !with->is_null())
    fuzz::require(!url);
  if (url)
    fuzz::require(args.at("url") == *url);
}

// A host of the path module alone, with the one permission it needs for each call.
class Host final : public shell::PluginHost, public shell::AppHandle {
public:
  Host() {
    context_.identifier = "org.example.fuzz";
    for (const char* call : {"join", "resolve_directory", "other"})
      context_.permissions.push_back({"path", call, {}});
  }
  const shell::Context& context() const override { return context_; }
  shell::AppHandle& app() override { return *this; }
  GtkWindow* window() const override { return nullptr; }
  std::optional<shell::ButtonPress> last_button_press() const override { return std::nullopt; }
  std::uint64_t listen(std::string) override { return 1; }
  void emit(std::string_view, const json&) override {}
  bool request_exit(int) override { return false; }
  [[noreturn]] void exit_now(int) override { std::abort(); }
  const std::vector<std::string>& restart_args() const override { return args_; }
  const std::filesystem::path& restart_program() const override { return program_; }

private:
  shell::Context context_;
  std::vector<std::string> args_;
  std::filesystem::path program_;
};

void path_module(json args, unsigned selector) {
  static Host host;
  static shell::PluginRouter router = [] {
    shell::PluginRouter r(host.context());
    r.add(shell::path_plugin());
    for (auto& p : r.plugins())
      if (!p->init(host))
        std::abort();
    return r;
  }();
  static const char* const calls[] = {"join", "resolve_directory", "other"};
  const std::string call = calls[selector % 3];
  const json sent = args;
  auto answers = std::make_shared<fuzz::Answers>();
  shell::CommandRequest request;
  request.name = "plugin:path|" + call;
  request.payload = std::move(args);
  request.responder = answers;
  router.dispatch(std::move(request));
  fuzz::require(answers->count() == 1);
  const auto a = answers->wait(std::chrono::milliseconds(0));
  if (a->kind != fuzz::Answers::Kind::resolved) {
    fuzz::require(a->kind == fuzz::Answers::Kind::rejected && a->value.is_string());
    return;
  }
  fuzz::require(call != "other" && a->value.is_string());
  const auto& answer = a->value.get_ref<const std::string&>();
  if (call == "join") {
    fs::path joined;
    for (const auto& p : sent.at("paths"))
      joined /= p.get<std::string>();
    fuzz::require(answer == joined.string());
  } else {
    fuzz::require(answer == fs::path(answer).lexically_normal().string());
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The path module's directories come from the environment, which the fuzzer fixes.
  ::setenv("XDG_DATA_HOME", "/tmp/tovik-fuzz-data", 1);
  ::setenv("HOME", "/tmp/tovik-fuzz-home", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const auto rest = fuzz::text_of(data + 2, size - 2);
  if (data[0] % 5 == 0) {
    store_path(rest);
    return 0;
  }
  // The router hands a module nothing but a JSON object.
  auto args = text::parse_json(rest);
  if (!args || !args->is_object())
    return 0;
  switch (data[0] % 5) {
  case 1:
    fetch(*args);
    break;
  case 2:
    window(*args, 1 + data[1] % 4);
    break;
  case 3:
    opener(*args);
    break;
  default:
    path_module(std::move(*args), data[1]);
    break;
  }
  return 0;
}
