// The user's data directory for the test host while the application core's own is not in the
// shell library: XDG_DATA_HOME when absolute, else HOME joined with ".local/share".
#include <cstdlib>

#include "platform/shell/shell.h"

namespace shell {
std::expected<std::filesystem::path, std::string> user_data_dir() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') return std::filesystem::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".local/share";
  return std::unexpected(std::string("unknown path"));
}
}  // namespace shell
