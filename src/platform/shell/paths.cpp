// The user's data and cache directories (XDG base directories).
#include "platform/shell/shell.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

namespace shell {

namespace {

// The home field of the real user's entry in the user database, or empty.
std::string home_from_user_database() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 1024);
  while (true) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr)
      return {};
    return found->pw_dir;
  }
}

// An XDG base directory: the variable's value when it is absolute (a relative one is ignored, as
// the base-directory rules require), else the home directory (HOME, else the user database)
// joined with the fallback.
std::expected<std::filesystem::path, std::string> user_base_dir(const char* variable,
                                                                const char* fallback) {
  if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0')
    home = h;
  else
    home = home_from_user_database();
  if (home.empty())
    return std::unexpected("unknown path");
  return std::filesystem::path(home) / fallback;
}

} // namespace

std::expected<std::filesystem::path, std::string> user_data_dir() {
  return user_base_dir("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> user_cache_dir() {
  return user_base_dir("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> media_registry_file(std::string_view identifier) {
  // The media framework reads GST_REGISTRY_1_0 before GST_REGISTRY; either is the user's choice.
  for (const char* name : {"GST_REGISTRY_1_0", "GST_REGISTRY"})
    if (const char* v = std::getenv(name); v != nullptr && v[0] != '\0')
      return std::nullopt;
  const auto base = user_cache_dir();
  if (!base)
    return std::nullopt;
  // One registry per machine kind, as the framework's own default name has it, so that a home
  // shared between machines of different kinds does not rebuild it at every start.
  utsname u{};
  const std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return *base / identifier / "gstreamer-1.0" / ("registry." + machine + ".bin");
}

std::expected<AppDirectories, std::string> app_directories(std::string_view identifier) {
  auto base = user_data_dir();
  if (!base)
    return std::unexpected(base.error());
  AppDirectories dirs;
  dirs.data = *base / identifier;
  dirs.cache = dirs.data / "cache";
  return dirs;
}

} // namespace shell
