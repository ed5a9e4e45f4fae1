/*
 * Creates temporary files beside a target through a held directory descriptor and locks each with
 * an exclusive flock right after creation. The destructor removes the file unless it was renamed
 * into place. A writer calls create or create_at, then write_all, finish, and move_to or
 * move_to_name; every later step goes through the directory descriptor and name fixed at creation.
 * remove_stale_temporaries walks a tree and deletes only the names is_temporary_name accepts whose
 * lock it can take without waiting.
 */
#include "platform/files/temp_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace files {
namespace {

constexpr std::string_view kMarker = ".tmp-";
constexpr std::size_t kSuffixDigits = 12;

// Six bytes become twelve lowercase hex digits, the pattern is_temporary_name checks; a byte 0x3c
// gives "3c". When getrandom falls short, process id, time and clock are mixed instead, and the
// O_EXCL retry in create_at absorbs a clash.
std::string random_suffix() {
  unsigned char b[kSuffixDigits / 2];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    const auto t = static_cast<unsigned long>(::getpid()) ^
                   static_cast<unsigned long>(std::time(nullptr)) ^
                   static_cast<unsigned long>(std::clock());
    std::memcpy(b, &t, sizeof b);
  }
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (const unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Only EINTR retries; with LOCK_NB a lock held elsewhere fails at once instead of waiting. Answers
// 0 or the errno value.
int lock_exclusive(int fd, int flags) {
  while (::flock(fd, LOCK_EX | flags) != 0) {
    if (errno != EINTR)
      return errno;
  }
  return 0;
}

} // namespace

std::expected<TempFile, int> TempFile::create(const std::filesystem::path& target, mode_t mode) {
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  const int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0)
    return std::unexpected(errno);
  auto tmp = create_at(dir_fd, target.filename().native(), mode);
  ::close(dir_fd);
  if (tmp)
    tmp->path_ = dir / tmp->name_;
  return tmp;
}

std::expected<TempFile, int> TempFile::create_at(int dir, std::string_view name, mode_t mode) {
  // For "a.json" the prefix is ".a.json.tmp-"; the duplicated dir belongs to the TempFile, so
  // closing it leaves the caller's descriptor open.
  const std::string prefix = "." + std::string(name) + std::string(kMarker);
  const int dir_fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dir_fd < 0)
    return std::unexpected(errno);
  // A start-up clean-up in another process may take and remove a new file in the moment
  // between its creation and its lock; the file then has no name any more and a new one is made.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string tmp_name = prefix + random_suffix();
    const int fd =
        ::openat(dir_fd, tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      const int err = errno;
      ::close(dir_fd);
      return std::unexpected(err);
    }
    const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    int err = lock_fd < 0 ? errno : lock_exclusive(fd, 0);
    struct stat st {};
    if (err == 0 && ::fstat(fd, &st) != 0)
      err = errno;
    // A link count of 0 means a clean-up unlinked the file before our lock was taken: it is closed
    // without unlinking and another name is tried.
    if (err == 0 && st.st_nlink > 0)
      return TempFile(tmp_name, dir_fd, tmp_name, fd, lock_fd);
    if (lock_fd >= 0)
      ::close(lock_fd);
    ::close(fd);
    // Any other failure removes the half-made file by its name in the directory it was made in.
    if (err != 0) {
      ::unlinkat(dir_fd, tmp_name.c_str(), 0);
      ::close(dir_fd);
      return std::unexpected(err);
    }
  }
  ::close(dir_fd);
  return std::unexpected(EEXIST);
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)), dir_(std::exchange(other.dir_, -1)),
      name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)),
      lock_fd_(std::exchange(other.lock_fd_, -1)) {}

TempFile::~TempFile() {
  // An open descriptor means no rename succeeded, since move releases both; this also holds after
  // finish, which leaves lock_fd_ open.
  if (lock_fd_ >= 0 || fd_ >= 0)
    ::unlinkat(dir_, name_.c_str(), 0);
  release();
  if (dir_ >= 0)
    ::close(std::exchange(dir_, -1));
}

void TempFile::release() {
  if (fd_ >= 0)
    ::close(std::exchange(fd_, -1));
  if (lock_fd_ >= 0)
    ::close(std::exchange(lock_fd_, -1));
}

int TempFile::write_all(std::span<const std::uint8_t> bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    off += static_cast<std::size_t>(n);
  }
  return 0;
}

int TempFile::finish() {
  if (::fsync(fd_) != 0)
    return errno;
  // fd_ is cleared before close reports, so a failing close is never repeated by release.
  if (::close(std::exchange(fd_, -1)) != 0)
    return errno;
  return 0;
}

int TempFile::move_to(const std::filesystem::path& target, unsigned flags) {
  return move(AT_FDCWD, target.c_str(), flags);
}

int TempFile::move_to_name(std::string_view name, unsigned flags) {
  return move(dir_, std::string(name).c_str(), flags);
}

int TempFile::move(int to_dir, const char* to, unsigned flags) {
  if (::renameat2(dir_, name_.c_str(), to_dir, to, flags) != 0)
    return errno;
  // Closing both descriptors only after a successful rename releases the lock and stops the
  // destructor from unlinking.
  release();
  return 0;
}

bool is_temporary_name(std::string_view name) {
  // The shortest match has 19 characters: a dot, one name character, ".tmp-" and twelve digits, as
  // in ".a.tmp-0123456789ab".
  if (name.size() < 2 + kMarker.size() + kSuffixDigits || name.front() != '.')
    return false;
  const std::string_view suffix = name.substr(name.size() - kSuffixDigits);
  const std::string_view marker =
      name.substr(name.size() - kSuffixDigits - kMarker.size(), kMarker.size());
  if (marker != kMarker)
    return false;
  for (const char c : suffix)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  return true;
}

std::size_t remove_stale_temporaries(const std::filesystem::path& dir) {
  std::size_t removed = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(
      dir, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    std::error_code type_ec;
    if (!entry.is_regular_file(type_ec) || entry.is_symlink(type_ec) ||
        !is_temporary_name(entry.path().filename().native()))
      continue;
    // O_NONBLOCK keeps the open from waiting on a special file; O_NOFOLLOW refuses a link at the
    // name.
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
      continue;
    // A writer at work holds the lock; only a file nobody holds is removed, under our own lock.
    if (lock_exclusive(fd, LOCK_NB) == 0 && ::unlink(entry.path().c_str()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

} // namespace files
