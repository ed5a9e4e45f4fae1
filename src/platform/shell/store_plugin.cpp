// The store module: small key-value files of the page in the application's data directory,
// saved a short while after each change and once more when the application exits normally.
#include "platform/files/beneath.h"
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

// The files of the core that live in the data directory beside the stores: the device's
// identity, the key-value cache (with the refresh token) and its lock, and the media cache. The
// page must not reach them through a store of its own, nor their temporary files.
constexpr std::string_view core_names[] = {"device_uuid", "kvcache", "kvcache.lock", "cache"};

bool is_core_name(std::string_view first) {
  for (const std::string_view core : core_names) {
    if (first == core)
      return true;
    const std::string temporary = "." + std::string(core) + ".tmp-";
    if (first.starts_with(temporary) && files::is_temporary_name(first))
      return true;
  }
  return false;
}

std::string refused(std::string_view name, std::string_view why = {}) {
  std::string text = "not a store path inside the data directory: " + std::string(name);
  if (!why.empty())
    text += " (" + std::string(why) + ")";
  return text;
}

// A store file as reached beneath the data directory: its directory, opened one name at a time
// without following a link, and the file's name in it. Everything done to the file afterwards
// (read, lock, keep aside, replace) goes through that directory, never through a path again.
struct StorePlace {
  files::Fd dir;
  std::string leaf;
  std::string shown;
  fs::path path; // where it is, for messages only
};

// The place of the store `name` in `data_dir`; nothing when its directory is missing and
// `create` is false. A link on the way, or in the file's own place, is refused before anything
// is made, so a refused store leaves no directory, lock or renamed file behind.
std::expected<std::optional<StorePlace>, std::string>
reach_store(const fs::path& data_dir, std::string_view name, bool create) {
  if (auto file = store_file_path(data_dir, name); !file)
    return std::unexpected(file.error());
  const fs::path rel = fs::path(name).lexically_normal();
  const auto failed = [&](int err) {
    return std::unexpected("cannot reach the store " + std::string(name) + ": " +
                           std::strerror(err));
  };
  if (create) {
    std::error_code ec;
    fs::create_directories(data_dir, ec);
    if (ec)
      return std::unexpected("cannot create " + data_dir.string() + ": " + ec.message());
  }
  const files::Fd root(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    if (errno == ENOENT && !create)
      return std::nullopt;
    return failed(errno);
  }
  // A second name of a core file (another spelling on a file system that folds case) is the
  // same file: what is there is compared, not only the text.
  struct stat first {};
  if (::fstatat(root.get(), rel.begin()->c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0) {
    for (const std::string_view core : core_names) {
      struct stat st {};
      if (::fstatat(root.get(), std::string(core).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          st.st_dev == first.st_dev && st.st_ino == first.st_ino)
        return std::unexpected(refused(name, "a file of the program"));
    }
  }
  auto dir = files::open_directory_beneath(root.get(), rel.parent_path(), create);
  if (!dir) {
    if (dir.error() == ELOOP)
      return std::unexpected(refused(name, "a symbolic link on the way"));
    if (!create && (dir.error() == ENOENT || dir.error() == ENOTDIR))
      return std::nullopt;
    return failed(dir.error());
  }
  StorePlace place{std::move(*dir), rel.filename().string(), std::string(name), data_dir / rel};
  struct stat st {};
  if (::fstatat(place.dir.get(), place.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return std::unexpected(refused(name, "a symbolic link"));
  return place;
}

// Writes the whole file or nothing: a temporary file in the same directory, flushed to disk,
// then renamed over the old one. A crash in between leaves the old file as it was, and a
// temporary file that the next start removes.
std::expected<void, std::string> write_atomically(const StorePlace& place,
                                                  const std::string& text) {
  const auto failed = [&](int err) {
    return std::unexpected("cannot write " + place.path.string() + ": " + std::strerror(err));
  };
  auto tmp = files::TempFile::create_at(place.dir.get(), place.leaf, 0600);
  if (!tmp)
    return failed(tmp.error());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (const int err = tmp->write_all({bytes, text.size()}); err != 0)
    return failed(err);
  if (const int err = tmp->finish(); err != 0)
    return failed(err);
  if (const int err = tmp->move_to_name(place.leaf); err != 0)
    return failed(err);
  return {};
}

// The text of a store file: texts that are not UTF-8 are written with the replacement character.
std::string store_text(const json& entries) {
  return entries.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The whole content of a store file; nothing when there is no file. Anything but a regular file
// that can be read (a directory, no permission, a link put there meanwhile) is a failure that
// leaves it as it is.
std::expected<std::optional<std::string>, std::string> read_content(const StorePlace& place) {
  const auto failed = [&](int err) {
    return std::unexpected("cannot read the store " + place.shown + ": " + std::strerror(err));
  };
  // Opened without waiting, so that a pipe put in its place cannot hold the page's thread.
  const files::Fd fd(::openat(place.dir.get(), place.leaf.c_str(),
                              O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT)
      return std::optional<std::string>();
    if (errno == ELOOP)
      return std::unexpected(refused(place.shown, "a symbolic link"));
    return failed(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return failed(errno);
  if (S_ISDIR(st.st_mode))
    return failed(EISDIR);
  if (!S_ISREG(st.st_mode))
    return std::unexpected("cannot read the store " + place.shown + ": not a regular file");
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

// A name beside the file for its damaged content: the time it was found, and a number when that
// name is taken already. An earlier damaged file is never replaced.
std::expected<std::string, std::string> set_aside(const StorePlace& place) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char stamp[32] = "unknown-time";
  if (::gmtime_r(&now, &utc) != nullptr)
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const int dir = place.dir.get();
  const char* leaf = place.leaf.c_str();
  for (int n = 1; n < 1000; ++n) {
    const std::string aside =
        place.leaf + ".damaged-" + stamp + (n == 1 ? "" : "-" + std::to_string(n));
    int rc = ::renameat2(dir, leaf, dir, aside.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EINVAL) {
      // A file system without the no-replace rename: a second link never replaces either.
      rc = ::linkat(dir, leaf, dir, aside.c_str(), 0);
      if (rc == 0)
        ::unlinkat(dir, leaf, 0);
    }
    if (rc == 0)
      return aside;
    if (errno != EEXIST)
      return std::unexpected("cannot keep " + place.path.string() +
                             " aside: " + std::strerror(errno));
  }
  return std::unexpected("cannot keep " + place.path.string() + " aside: every name is taken");
}

// The entries of a store file, read while its lock is held; a missing file is an empty store. A
// file whose content is not a JSON object is damaged: it is kept aside under a name that says
// so, and the store starts empty, so that the next save writes a whole new file. A file that
// cannot be read at all is a failure, and is left as it is.
std::expected<json, std::string> read_entries(const StorePlace& place) {
  auto content = read_content(place);
  if (!content)
    return std::unexpected(content.error());
  if (!*content)
    return json::object();
  auto entries = text::parse_json(**content);
  if (entries && entries->is_object())
    return std::move(*entries);
  auto aside = set_aside(place);
  if (!aside)
    return std::unexpected("cannot load the store " + place.shown +
                           ": the file is not a JSON object (" + aside.error() + ")");
  std::fprintf(stderr, "store: %s is not a JSON object; kept as %s, the store starts empty\n",
               place.path.c_str(), aside->c_str());
  return json::object();
}

struct Store {
  std::string name; // as the page named it
  fs::path data_dir;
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
      if (s.timer)
        g_source_remove(s.timer);
  }
  std::string_view name() const override { return "store"; }

  void call(PluginCall&& c) override {
    Result r = dispatch(c.call, c.args);
    if (r)
      c.responder->resolve(std::move(*r));
    else
      c.responder->reject(r.error());
  }

  void on_exit() override {
    for (auto& [rid, s] : stores_) {
      if (s.timer) {
        g_source_remove(s.timer);
        s.timer = 0;
      }
      if (auto r = save(s); !r)
        std::fprintf(stderr, "store: %s\n", r.error().c_str());
    }
  }

private:
  Result dispatch(const std::string& call, const json& a) {
    if (call == "load")
      return load(a);
    if (call == "get_store") {
      auto place = resolve(a);
      if (!place)
        return std::unexpected(place.error());
      for (auto& [rid, s] : stores_)
        if (s.file == place->second)
          return rid;
      return nullptr;
    }
    auto store = find(a);
    if (!store)
      return std::unexpected(store.error());
    Store& s = **store;
    if (call == "get") {
      auto key = text(a, "key");
      if (!key)
        return std::unexpected(key.error());
      const auto it = s.entries.find(*key);
      return it == s.entries.end() ? json::array({nullptr, false}) : json::array({*it, true});
    }
    if (call == "set") {
      auto key = text(a, "key");
      if (!key)
        return std::unexpected(key.error());
      json value = a.contains("value") ? a["value"] : json(nullptr);
      s.entries[*key] = value;
      s.changes.values[*key] = std::move(value);
      changed(s);
      return nullptr;
    }
    if (call == "has") {
      auto key = text(a, "key");
      if (!key)
        return std::unexpected(key.error());
      return s.entries.contains(*key);
    }
    if (call == "delete") {
      auto key = text(a, "key");
      if (!key)
        return std::unexpected(key.error());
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
        if (call == "keys")
          out.push_back(it.key());
        else if (call == "values")
          out.push_back(it.value());
        else
          out.push_back(json::array({it.key(), it.value()}));
      }
      return out;
    }
    if (call == "length")
      return s.entries.size();
    if (call == "reload") {
      auto entries = read_store_file(s.data_dir, s.name);
      if (!entries)
        return std::unexpected(entries.error());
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
      if (!r)
        return std::unexpected(r.error());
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

  // The data directory and the store file in it that the page names.
  std::expected<std::pair<fs::path, fs::path>, std::string> resolve(const json& a) const {
    auto name = text(a, "path");
    if (!name)
      return std::unexpected(name.error());
    auto data = user_data_dir();
    if (!data)
      return std::unexpected(data.error());
    fs::path dir = *data / host_->context().identifier;
    auto file = store_file_path(dir, *name);
    if (!file)
      return std::unexpected(file.error());
    return std::pair{std::move(dir), std::move(*file)};
  }

  Result load(const json& a) {
    auto place = resolve(a);
    if (!place)
      return std::unexpected(place.error());
    for (auto& [rid, s] : stores_)
      if (s.file == place->second)
        return rid;
    Store s;
    s.name = a["path"].get<std::string>();
    s.data_dir = std::move(place->first);
    s.file = std::move(place->second);
    s.auto_save_ms = default_auto_save_ms;
    if (auto it = a.find("autoSave"); it != a.end() && !it->is_null()) {
      if (it->is_boolean()) {
        if (!it->get<bool>())
          s.auto_save_ms.reset();
      } else if (it->is_number_unsigned() ||
                 (it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
        s.auto_save_ms =
            static_cast<unsigned>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 3'600'000));
      } else {
        return std::unexpected(std::string("autoSave is a number of milliseconds or a boolean"));
      }
    }
    auto entries = read_store_file(s.data_dir, s.name);
    if (!entries)
      return std::unexpected(entries.error());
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
    if (s == stores_.end())
      return std::unexpected(std::string("no store with this rid"));
    return &s->second;
  }

  // Saving waits until the changes have paused for the store's debounce time.
  void changed(Store& s) {
    if (!s.auto_save_ms)
      return;
    if (s.timer)
      g_source_remove(s.timer);
    struct Job {
      Store* store;
    };
    s.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, *s.auto_save_ms,
        [](gpointer p) -> gboolean {
          auto* job = static_cast<Job*>(p);
          job->store->timer = 0;
          if (auto r = save(*job->store); !r)
            std::fprintf(stderr, "store: %s\n", r.error().c_str());
          return G_SOURCE_REMOVE;
        },
        new Job{&s}, [](gpointer p) { delete static_cast<Job*>(p); });
  }

  // After a save the store shows the file as written, with what other windows put there.
  static std::expected<void, std::string> save(Store& s) {
    auto written = save_store_changes(s.data_dir, s.name, s.changes);
    if (!written)
      return std::unexpected(written.error());
    s.entries = std::move(*written);
    s.changes = StoreChanges{};
    return {};
  }

  std::map<std::uint64_t, Store> stores_;
  std::uint64_t next_rid_ = 1;
};

} // namespace

// A store file lies inside the data directory: the page names it by a relative path that
// cannot climb out of it, nor name a file of the core beside the stores.
std::expected<std::filesystem::path, std::string> store_file_path(const std::filesystem::path& dir,
                                                                  std::string_view name) {
  const fs::path rel(name);
  if (name.empty() || rel.is_absolute() || name.find('\0') != std::string_view::npos)
    return std::unexpected(refused(name));
  for (const auto& part : rel)
    if (part == "..")
      return std::unexpected(refused(name));
  // A name that ends in a directory ("." or a trailing slash) names no file.
  const fs::path normal = rel.lexically_normal();
  if (!normal.has_filename() || normal == "." || is_core_name(normal.begin()->native()))
    return std::unexpected(refused(name));
  return (dir / normal).lexically_normal();
}

std::expected<json, std::string> read_store_file(const std::filesystem::path& data_dir,
                                                 std::string_view name) {
  // Without a directory there is no file, and nothing to lock.
  auto place = reach_store(data_dir, name, false);
  if (!place)
    return std::unexpected(place.error());
  if (!*place)
    return json::object();
  // The lock keeps another instance from writing the file, or keeping it aside, while it is read.
  // A lock that cannot be had (a directory this process may not write) leaves the file to be
  // read as it is: no write of ours can happen there either.
  const auto lock = files::FileLock::acquire_at((*place)->dir.get(), (*place)->leaf);
  return read_entries(**place);
}

std::expected<void, std::string> write_store_file(const std::filesystem::path& data_dir,
                                                  std::string_view name, const json& entries) {
  auto place = reach_store(data_dir, name, true);
  if (!place)
    return std::unexpected(place.error());
  return write_atomically(**place, store_text(entries));
}

std::expected<json, std::string> save_store_changes(const std::filesystem::path& data_dir,
                                                    std::string_view name,
                                                    const StoreChanges& changes) {
  auto reached = reach_store(data_dir, name, true);
  if (!reached)
    return std::unexpected(reached.error());
  const StorePlace& place = **reached;
  auto lock = files::FileLock::acquire_at(place.dir.get(), place.leaf);
  if (!lock)
    return std::unexpected(lock.error());
  // Read again under the lock: what another instance saved since this one read the file stays.
  json entries = json::object();
  if (!changes.cleared) {
    auto current = read_entries(place);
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
  auto written = write_atomically(place, store_text(entries));
  if (!written)
    return std::unexpected(written.error());
  return entries;
}

std::unique_ptr<Plugin> store_plugin() {
  return std::make_unique<StorePlugin>();
}

} // namespace shell
