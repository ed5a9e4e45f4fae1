#include "platform/files/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

namespace files {

std::filesystem::path FileLock::lock_path(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& file) {
  const auto path = lock_path(file);
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd)
    return std::unexpected("cannot open " + path.string() + ": " +
                           std::error_code(errno, std::generic_category()).message());
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return std::unexpected("cannot lock " + path.string() + ": " +
                             std::error_code(errno, std::generic_category()).message());
  }
  return FileLock(std::move(fd));
}

} // namespace files
