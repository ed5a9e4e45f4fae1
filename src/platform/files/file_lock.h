// An advisory lock shared by every process that rewrites one file: an exclusive flock on a lock
// file beside it. The kernel releases the lock when its holder's descriptor goes, however the
// holder ends (a process killed while it holds the lock blocks nobody afterwards).
#pragma once

#include "platform/files/fd.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace files {

class FileLock {
public:
  // The lock file of `file`: its name with ".lock" appended, in the same directory.
  static std::filesystem::path lock_path(const std::filesystem::path& file);

  // Waits until this process holds the lock of `file`, creating the lock file (mode 0600) when
  // it is missing. The error is the system's text.
  static std::expected<FileLock, std::string> acquire(const std::filesystem::path& file);
  // As `acquire`, for the file `name` in the directory open as `dir`. A link in the lock file's
  // place is never followed.
  static std::expected<FileLock, std::string> acquire_at(int dir, std::string_view name);

  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&&) noexcept = default;

private:
  explicit FileLock(Fd fd) : fd_(std::move(fd)) {}
  static std::expected<FileLock, std::string> lock(int dir, const std::string& path);
  Fd fd_;
};

} // namespace files
