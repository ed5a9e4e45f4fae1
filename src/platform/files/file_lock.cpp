/*
 * Opens or creates the lock file beside a file and waits for an exclusive flock on it, handing the
 * descriptor to a FileLock whose lifetime is the lock's.
 */
#include "platform/files/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

namespace files {

std::filesystem::path FileLock::lock_path(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  // Appending to the last name, not adding a path element, so "data/a.json" gives
  // "data/a.json.lock".
  lock += ".lock";
  return lock;
}

std::expected<FileLock, std::string> FileLock::acquire(const std::filesystem::path& file) {
  return lock(AT_FDCWD, lock_path(file).string());
}

std::expected<FileLock, std::string> FileLock::acquire_at(int dir, std::string_view name) {
  return lock(dir, lock_path(std::string(name)).string());
}

std::expected<FileLock, std::string> FileLock::lock(int dir, const std::string& path) {
  Fd fd(::openat(dir, path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd)
    return std::unexpected("cannot open " + path + ": " +
                           std::error_code(errno, std::generic_category()).message());
  // A signal interrupting the wait only restarts it; any other error returns and drops fd, closing
  // the lock file unlocked.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR)
      return std::unexpected("cannot lock " + path + ": " +
                             std::error_code(errno, std::generic_category()).message());
  }
  return FileLock(std::move(fd));
}

} // namespace files
