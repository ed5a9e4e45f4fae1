// The store module: small key-value files of the page in the application's data directory,
// saved a short while after each change and once more when the application exits normally.
#include "platform/files/fd.h"
#include "platform/files/file_lock.h"
#include "platform/files/temp_file.h"
#include "platform/shell/plugin.h"
#include "platform/text/json_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <glib.h>
#include <map>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {
namespace {

namespace fs = std::filesystem;
using Result = std::expected<json, std::string>;

constexpr unsigned default_auto_save_ms = 100;

// Writes the whole file or nothing: a temporary file in the same directory, flushed to disk,
// then renamed over the old one. A crash in between leaves the old file as it was, and a
// temporary file that the next start removes.
std::expected<void, std::string> write_atomically(const fs::path& file, const std::string& text) {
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

// The directory of a store file, made when it is missing.
std::expected<void, std::string> make_directory(const fs::path& file) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec)
    return std::unexpected("cannot create " + file.parent_path().string() + ": " + ec.message());
  return {};
}

// The whole content of a store file; nothing when there is no file. Anything but a regular file
// that can be read (a directory, no permission) is a failure that leaves it as it is.
std::expected<std::optional<std::string>, std::string> read_content(const fs::path& file,
                                                                    const std::string& shown) {
  const auto failed = [&](int err) {
    return std::unexpected("cannot read the store " + shown + ": " + std::strerror(err));
  };
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR
               ? std::expected<std::optional<std::string>, std::string>()
               : failed(errno);
  // Opened without waiting, so that a pipe put in its place cannot hold the page's thread.
  const files::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd)
    return failed(errno);
  if (::fstat(fd.get(), &st) != 0)
    return failed(errno);
  if (S_ISDIR(st.st_mode))
    return failed(EISDIR);
  if (!S_ISREG(st.st_mode))
    return std::unexpected("cannot read the store " + shown + ": not a regular file");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return failed(errno);
    }
    if (n == 0)
      break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// A name beside `file` for its damaged content: the time it was found, and a number when that
// name is taken already. An earlier damaged file is never replaced.
std::expected<fs::path, std::string> set_aside(const fs::path& file) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "unknown-time";
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  for (int n = 1; n < 1000; ++n) {
    fs::path aside = file;
    aside += std::string(".damaged-") + stamp + (n == 1 ? "" : "-" + std::to_string(n));
    int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without the no-replace rename: a second link never replaces either.
      rc = ::link(file.c_str(), aside.c_str());
      if (rc == 0)
        ::unlink(file.c_str());
    }
    if (rc == 0)
      return aside;
    if (errno != EEXIST)
      return std::unexpected("cannot keep " + file.string() + " aside: " + std::strerror(errno));
  }
  return std::unexpected("cannot keep " + file.string() + " aside: every name is taken");
}

// The entries of a store file, read while its lock is held; a missing file is an empty store. A
// file whose content is not a JSON object is damaged: it is kept aside under a name that says
// so, and the store starts empty, so that the next save writes a whole new file. A file that
// cannot be read at all is a failure, and is left as it is.
std::expected<json, std::string> read_entries(const fs::path& file, const std::string& shown) {
  auto content = read_content(file, shown);
  if (!content)
    return std::unexpected(content.error());
  if (!*content)
    return json::object();
  auto entries = text::parse_json(**content);
  if (entries && entries->is_object())
    return std::move(*entries);
  auto aside = set_aside(file);
  if (!aside)
    return std::unexpected("cannot load the store " + shown + ": the file is not a JSON object (" +
                           aside.error() + ")");
  std::fprintf(stderr, "store: %s is not a JSON object; kept as %s, the store starts empty\n",
               file.c_str(), aside->c_str());
  return json::object();
}

struct Store {
  std::string name;  // as the page named it
  fs::path file;
  json entries = json::object();
  // What this window changed since the file was last read or written. Another instance of the
  // program may have written the file meanwhile; a save applies these to the file as it is then.
  StoreChanges changes;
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
      json value = a.contains("value") ? a["value"] : json(nullptr);
      s.entries[*key] = value;
      s.changes.values[*key] = std::move(value);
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
      if (existed) {
        s.changes.values[*key] = std::nullopt;
        changed(s);
      }
      return existed;
    }
    if (call == "clear" || call == "reset") {
      // The page gives no defaults, so resetting a store empties it as clearing does.
      if (!s.entries.empty()) {
        s.entries = json::object();
        s.changes = StoreChanges{.cleared = true, .values = {}};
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
      auto entries = read_store_file(s.file, s.name);
      if (!entries) return std::unexpected(entries.error());
      s.entries = std::move(*entries);
      s.changes = StoreChanges{};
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
    auto entries = read_store_file(s.file, s.name);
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

  // After a save the store shows the file as written, with what other windows put there.
  static std::expected<void, std::string> save(Store& s) {
    auto written = save_store_changes(s.file, s.name, s.changes);
    if (!written)
      return std::unexpected(written.error());
    s.entries = std::move(*written);
    s.changes = StoreChanges{};
    return {};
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
  // Without a directory there is no file, and nothing to lock.
  struct stat dir {};
  if (::stat(file.parent_path().c_str(), &dir) != 0 && (errno == ENOENT || errno == ENOTDIR))
    return json::object();
  // The lock keeps another instance from writing the file, or keeping it aside, while it is read.
  // A lock that cannot be had (a directory this process may not write) leaves the file to be
  // read as it is: no write of ours can happen there either.
  const auto lock = files::FileLock::acquire(file);
  return read_entries(file, shown);
}

std::expected<void, std::string> write_store_file(const std::filesystem::path& file,
                                                  const json& entries) {
  if (auto dir = make_directory(file); !dir)
    return dir;
  return write_atomically(file, entries.dump(-1, ' ', false, json::error_handler_t::replace));
}

std::expected<json, std::string> save_store_changes(const std::filesystem::path& file,
                                                    const std::string& shown,
                                                    const StoreChanges& changes) {
  if (auto dir = make_directory(file); !dir)
    return std::unexpected(dir.error());
  auto lock = files::FileLock::acquire(file);
  if (!lock)
    return std::unexpected(lock.error());
  // Read again under the lock: what another instance saved since this one read the file stays.
  json entries = json::object();
  if (!changes.cleared) {
    auto current = read_entries(file, shown);
    if (!current)
      return std::unexpected(current.error());
    entries = std::move(*current);
  }
  for (const auto& [key, value] : changes.values) {
    if (value)
      entries[key] = *value;
    else
      entries.erase(key);
  }
  auto written = write_store_file(file, entries);
  if (!written)
    return std::unexpected(written.error());
  return entries;
}

std::unique_ptr<Plugin> store_plugin() { return std::make_unique<StorePlugin>(); }

}  // namespace shell
