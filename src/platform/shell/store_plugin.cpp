// The store module: small key-value files of the page in the application's data directory,
// saved a short while after each change and once more when the application exits normally.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <iterator>
#include <map>
#include <unistd.h>

#include "platform/files/temp_file.h"
#include "platform/shell/plugin.h"
#include "platform/text/json_text.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<json, std::string>;

constexpr unsigned default_auto_save_ms = 100;

// Writes the whole file or nothing: a temporary file in the same directory, flushed to disk,
// then renamed over the old one. A crash in between leaves the old file as it was, and a
// temporary file that the next start removes.
std::expected<void, std::string> write_atomically(const fs::path& file, const std::string& text) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
  const auto failed = [&](int err) {
    return std::unexpected("cannot write " + file.string() + ": " + std::strerror(err));
  };
  auto tmp = files::TempFile::create(file, 0600);
  if (!tmp)
    return failed(tmp.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (const int err = tmp->write_all({bytes, text.size()}); err != 0)
    return failed(err);
  if (const int err = tmp->finish(); err != 0)
    return failed(err);
  if (const int err = tmp->move_to(file); err != 0)
    return failed(err);
  return {};
}

// The entries of a store file; a missing file is an empty store. Anything but a JSON object is
// refused, and the file is left as it is.
std::expected<json, std::string> read_store(const fs::path& file, const std::string& shown) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot read the store " + shown);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto entries = text::parse_json(text);
  if (!entries || !entries->is_object())
    return std::unexpected("cannot load the store " + shown + ": the file is not a JSON object");
  return std::move(*entries);
}

struct Store {
  std::string name;  // as the page named it
  fs::path file;
  json entries = json::object();
  std::optional<unsigned> auto_save_ms;
  guint timer = 0;
};

class StorePlugin final : public PageModule {
 public:
  ~StorePlugin() override {
    for (auto& [rid, s] : stores_)
      if (s.timer) g_source_remove(s.timer);
  }
  std::string_view name() const override { return "store"; }

  void call(PluginCall&& c) override {
    Result r = dispatch(c.call, c.args);
    if (r) c.responder->resolve(std::move(*r));
    else c.responder->reject(r.error());
  }

  void on_exit() override {
    for (auto& [rid, s] : stores_) {
      if (s.timer) {
        g_source_remove(s.timer);
        s.timer = 0;
      }
      if (auto r = save(s); !r) std::fprintf(stderr, "store: %s\n", r.error().c_str());
    }
  }

 private:
  Result dispatch(const std::string& call, const json& a) {
    if (call == "load") return load(a);
    if (call == "get_store") {
      auto file = resolve(a);
      if (!file) return std::unexpected(file.error());
      for (auto& [rid, s] : stores_)
        if (s.file == *file) return rid;
      return nullptr;
    }
    auto store = find(a);
    if (!store) return std::unexpected(store.error());
    Store& s = **store;
    if (call == "get") {
      auto key = text(a, "key");
      if (!key) return std::unexpected(key.error());
      const auto it = s.entries.find(*key);
      return it == s.entries.end() ? json::array({nullptr, false}) : json::array({*it, true});
    }
    if (call == "set") {
      auto key = text(a, "key");
      if (!key) return std::unexpected(key.error());
      s.entries[*key] = a.contains("value") ? a["value"] : json(nullptr);
      changed(s);
      return nullptr;
    }
    if (call == "has") {
      auto key = text(a, "key");
      if (!key) return std::unexpected(key.error());
      return s.entries.contains(*key);
    }
    if (call == "delete") {
      auto key = text(a, "key");
      if (!key) return std::unexpected(key.error());
      const bool existed = s.entries.erase(*key) > 0;
      if (existed) changed(s);
      return existed;
    }
    if (call == "clear" || call == "reset") {
      // The page gives no defaults, so resetting a store empties it as clearing does.
      if (!s.entries.empty()) {
        s.entries = json::object();
        changed(s);
      }
      return nullptr;
    }
    if (call == "keys" || call == "values" || call == "entries") {
      json out = json::array();
      for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
        if (call == "keys") out.push_back(it.key());
        else if (call == "values") out.push_back(it.value());
        else out.push_back(json::array({it.key(), it.value()}));
      }
      return out;
    }
    if (call == "length") return s.entries.size();
    if (call == "reload") {
      auto entries = read_store(s.file, s.name);
      if (!entries) return std::unexpected(entries.error());
      s.entries = std::move(*entries);
      return nullptr;
    }
    if (call == "save") {
      if (s.timer) {
        g_source_remove(s.timer);
        s.timer = 0;
      }
      auto r = save(s);
      if (!r) return std::unexpected(r.error());
      return nullptr;
    }
    return std::unexpected(unknown_command("plugin:store|" + call));
  }

  static std::expected<std::string, std::string> text(const json& a, const char* key) {
    const auto it = a.find(key);
    if (it == a.end() || !it->is_string())
      return std::unexpected(std::string("the store call needs a text \"") + key + "\"");
    return it->get<std::string>();
  }

  std::expected<fs::path, std::string> resolve(const json& a) const {
    auto name = text(a, "path");
    if (!name) return std::unexpected(name.error());
    auto data = user_data_dir();
    if (!data) return std::unexpected(data.error());
    return store_file_path(*data / host_->context().identifier, *name);
  }

  Result load(const json& a) {
    auto file = resolve(a);
    if (!file) return std::unexpected(file.error());
    for (auto& [rid, s] : stores_)
      if (s.file == *file) return rid;
    Store s;
    s.name = a["path"].get<std::string>();
    s.file = *file;
    s.auto_save_ms = default_auto_save_ms;
    if (auto it = a.find("autoSave"); it != a.end() && !it->is_null()) {
      if (it->is_boolean()) {
        if (!it->get<bool>()) s.auto_save_ms.reset();
      } else if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
        s.auto_save_ms = static_cast<unsigned>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 3'600'000));
      } else {
        return std::unexpected(std::string("autoSave is a number of milliseconds or a boolean"));
      }
    }
    auto entries = read_store(s.file, s.name);
    if (!entries) return std::unexpected(entries.error());
    s.entries = std::move(*entries);
    const std::uint64_t rid = next_rid_++;
    stores_.emplace(rid, std::move(s));
    return rid;
  }

  std::expected<Store*, std::string> find(const json& a) {
    const auto it = a.find("rid");
    if (it == a.end() || !it->is_number_unsigned())
      return std::unexpected(std::string("the store call needs the store's \"rid\""));
    const auto s = stores_.find(it->get<std::uint64_t>());
    if (s == stores_.end()) return std::unexpected(std::string("no store with this rid"));
    return &s->second;
  }

  // Saving waits until the changes have paused for the store's debounce time.
  void changed(Store& s) {
    if (!s.auto_save_ms) return;
    if (s.timer) g_source_remove(s.timer);
    struct Job {
      Store* store;
    };
    s.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, *s.auto_save_ms,
        [](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          job->store->timer = 0;
          if (auto r = save(*job->store); !r) std::fprintf(stderr, "store: %s\n", r.error().c_str());
          return G_SOURCE_REMOVE;
        },
        new Job{&s}, [](gpointer p) { delete static_cast<Job*>(p); });
  }

  static std::expected<void, std::string> save(const Store& s) {
    return write_store_file(s.file, s.entries);
  }

  std::map<std::uint64_t, Store> stores_;
  std::uint64_t next_rid_ = 1;
};

}  // namespace

// A store file lies inside the data directory: the page names it by a relative path that
// cannot climb out of it.
std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& dir,
                                                                  std::string_view name) {
  const fs::path rel(name);
  const auto refused = [&] {
    return std::unexpected("not a store path inside the data directory: " + std::string(name));
  };
  if (name.empty() || rel.is_absolute() || name.find('\0') != std::string_view::npos)
    return refused();
  for (const auto& part : rel)
    if (part == "..") return refused();
  // A name that ends in a directory ("." or a trailing slash) names no file.
  auto file = (dir / rel).lexically_normal();
  if (!file.has_filename()) return refused();
  return file;
}

std::expected<json, std::string> read_store_file(const std::filesystem::path& file,
                                                const std::string& shown) {
  return read_store(file, shown);
}

std::expected<void, std::string> write_store_file(const std::filesystem::path& file,
                                                  const json& entries) {
  return write_atomically(file, entries.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace shell
