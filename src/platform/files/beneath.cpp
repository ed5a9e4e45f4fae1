#include "platform/files/beneath.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace files {
namespace {

// The directory `name` in `dir`, made first when it is missing and `create` says so.
std::expected<Fd, int> open_step(int dir, const char* name, bool create) {
  // A directory made here may be removed by someone else before it is opened; a few rounds
  // settle that, and a directory that keeps vanishing is reported as missing.
  for (int attempt = 0; attempt < 4; ++attempt) {
    Fd next(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next)
      return next;
    const int err = errno;
    if (err == ENOENT && create) {
      if (::mkdirat(dir, name, 0777) == 0 || errno == EEXIST)
        continue;
      return std::unexpected(errno);
    }
    if (err == ELOOP || err == ENOTDIR) {
      // Which of the two a link opened with O_DIRECTORY gives is not the same everywhere; what
      // is there decides.
      struct stat st {};
      if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected(ELOOP);
      return std::unexpected(ENOTDIR);
    }
    return std::unexpected(err);
  }
  return std::unexpected(ENOENT);
}

} // namespace

std::expected<Fd, int> open_directory_beneath(int root, const std::filesystem::path& rel,
                                              bool create) {
  Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir)
    return std::unexpected(errno);
  for (const auto& part : rel) {
    if (part.empty() || part == ".")
      continue;
    if (part == ".." || part.is_absolute())
      return std::unexpected(EINVAL);
    auto next = open_step(dir.get(), part.c_str(), create);
    if (!next)
      return std::unexpected(next.error());
    dir = std::move(*next);
  }
  return dir;
}

} // namespace files
