#include "platform/files/atomic_write.h"

#include "platform/files/temp_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace files {
namespace {

std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> content, mode_t mode) {
  // An existing file that may not be written stays as it is: renaming over it would get round
  // its permissions.
  struct stat old {};
  const bool exists = ::stat(path.c_str(), &old) == 0;
  if (exists) {
    if (S_ISDIR(old.st_mode)) return std::unexpected(system_error(EISDIR));
    if (::access(path.c_str(), W_OK) != 0) return std::unexpected(system_error(errno));
  }
  auto tmp = TempFile::create(path, mode);
  if (!tmp)
    return std::unexpected(system_error(tmp.error()));
  if (exists && ::fchmod(tmp->fd(), old.st_mode & 07777) != 0)
    return std::unexpected(system_error(errno));
  if (const int err = tmp->write_all(content); err != 0)
    return std::unexpected(system_error(err));
  if (const int err = tmp->finish(); err != 0)
    return std::unexpected(system_error(err));
  if (const int err = tmp->move_to(path); err != 0)
    return std::unexpected(system_error(err));
  // The rename itself reaches the disk only with the directory.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace files
