// The temporary files of whole-file writes, and the removal of those that a killed writer left.
//
// A temporary file lies beside its final file and is named "." + the final name + ".tmp-" and
// 12 hex digits. Its writer holds an exclusive lock (flock) on it from creation until it has been
// renamed into place or removed, so a temporary file that nobody holds locked belongs to a
// writer that has gone, and may be removed. The lock, unlike a process id in the name, is right
// across process-id reuse and across processes that share the data directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace files {

class TempFile {
public:
  // Creates a new temporary file beside `target`, open for writing with `mode` reduced by the
  // file-creation mask, and locked. The error is the errno value.
  static std::expected<TempFile, int> create(const std::filesystem::path& target, mode_t mode);
  // As `create`, beside the file `name` in the directory open as `dir` (the descriptor is
  // duplicated, so the caller keeps its own): nothing on the way to it is looked up again.
  static std::expected<TempFile, int> create_at(int dir, std::string_view name, mode_t mode);

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  TempFile(const TempFile&) = delete;
  // Removes the file unless it was moved into place.
  ~TempFile();

  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Writes all of `bytes`; 0 or the errno value.
  int write_all(std::span<const std::uint8_t> bytes);
  // Flushes the content to disk and closes the descriptor written through, so that a failing
  // close is seen; the lock stays until the file is moved or removed. 0 or the errno value.
  int finish();
  // Moves the file over `target` (renameat2 with `flags`; 0 is a plain rename). On success the
  // temporary name is gone and the lock released. 0 or the errno value.
  int move_to(const std::filesystem::path& target, unsigned flags = 0);
  // Moves the file over `name` in its own directory, as `move_to` does.
  int move_to_name(std::string_view name, unsigned flags = 0);

private:
  TempFile(std::filesystem::path path, int dir, std::string name, int fd, int lock_fd)
      : path_(std::move(path)), dir_(dir), name_(std::move(name)), fd_(fd), lock_fd_(lock_fd) {}
  int move(int to_dir, const char* to, unsigned flags);
  void release();

  std::filesystem::path path_;
  // The directory the file was made in, and its name there: every later step goes through them,
  // so a directory renamed or replaced by a link meanwhile takes nothing of ours elsewhere.
  int dir_ = -1;
  std::string name_;
  int fd_ = -1;
  // A second descriptor of the same open file: it keeps the lock after `finish` closes `fd_`.
  int lock_fd_ = -1;
};

// Whether a file name is that of a temporary file made by TempFile.
bool is_temporary_name(std::string_view name);

// Removes, in `dir` and the directories below it (symbolic links are not followed), every
// temporary file of TempFile that no writer holds locked. Answers how many were removed; what
// cannot be read or removed is left as it is.
std::size_t remove_stale_temporaries(const std::filesystem::path& dir);

} // namespace files
