// The user's data directory (XDG base directories).
#include "platform/shell/shell.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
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

} // namespace

std::expected<std::filesystem::path, std::string> user_data_dir() {
  // A relative XDG_DATA_HOME is ignored, as the base-directory rules require.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0')
    home = h;
  else
    home = home_from_user_database();
  if (home.empty())
    return std::unexpected("unknown path");
  return std::filesystem::path(home) / ".local/share";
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
