/*
 * Maps each media key to one file in the cache directory and stores, opens, reads, removes and
 * clears those files with POSIX calls. Every operation goes through cache_path, so the digest name
 * is the only link between a key and its file. Failures become entry_not_found for readers, and
 * the system's error text for writers and deleters.
 */
#include "cache/cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/atomic_write.h"
#include "platform/text/text.h"
#include "tovik/build_settings.h"

namespace cache {
namespace {

// The errno value rendered as the generic category's message text.
std::string system_error(int err) { return std::error_code(err, std::generic_category()).message(); }

}  // namespace

std::filesystem::path cache_path(const std::filesystem::path& cache_dir, std::string_view key) {
  std::string name(key);
  name += settings::media_cache_suffix;
  return cache_dir / text::to_hex(text::sha256(name));
}

bool check_cache(const std::filesystem::path& cache_dir, std::string_view key) {
  struct stat st {};
  return ::stat(cache_path(cache_dir, key).c_str(), &st) == 0;
}

std::expected<void, std::string> store_entry(const std::filesystem::path& cache_dir,
                                             std::string_view key, std::span<const std::uint8_t> bytes) {
  return files::replace_file(cache_path(cache_dir, key), bytes, 0666);
}

std::expected<files::Fd, std::string> open_entry(const std::filesystem::path& cache_dir,
                                                 std::string_view key) {
  const auto path = cache_path(cache_dir, key);
  files::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // A failed open, a failed fstat and anything other than a regular file all give the same
  // entry_not_found text.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(std::string(entry_not_found));
  return fd;
}

std::expected<Bytes, std::string> read_entry(const std::filesystem::path& cache_dir,
                                             std::string_view key) {
  auto fd = open_entry(cache_dir, key);
  if (!fd)
    return std::unexpected(fd.error());
  struct stat st {};
  Bytes out;
  // The size only reserves memory; reading continues until read returns 0, so the result is
  // whatever the file holds at each read.
  if (::fstat(fd->get(), &st) == 0)
    out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried; any other read error gives entry_not_found.
      if (errno == EINTR) continue;
      return std::unexpected(std::string(entry_not_found));
    }
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::string remove_entry(const std::filesystem::path& cache_dir, std::string_view key) {
  const auto path = cache_path(cache_dir, key);
  struct stat st {};
  // A missing entry counts as removed, so removing the same key twice answers "success" both
  // times.
  if (::stat(path.c_str(), &st) != 0) return "success";
  if (::unlink(path.c_str()) != 0) return system_error(errno);
  return "success";
}

std::expected<std::uint64_t, std::string> clear_entries(const std::filesystem::path& cache_dir) {
  std::error_code ec;
  (void)std::filesystem::status(cache_dir, ec);
  // Any failure of the status query answers 0 bytes freed.
  if (ec) return 0;
  std::filesystem::directory_iterator it(cache_dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::uint64_t total = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(ec.message());
    const auto& path = it->path();
    struct stat target {};
    // stat follows symbolic links, so a link to a regular file is deleted too. The size counted
    // comes from lstat, which is the link's own size, and a failed lstat counts 0.
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) continue;
    struct stat own {};
    const std::uint64_t size = ::lstat(path.c_str(), &own) == 0 ? static_cast<std::uint64_t>(own.st_size) : 0;
    if (::unlink(path.c_str()) != 0) return std::unexpected(system_error(errno));
    total += size;
  }
  if (ec) return std::unexpected(ec.message());
  return total;
}

bool is_valid_header_key(std::string_view key) {
  for (const unsigned char c : key)
    if (c != '\t' && (c < 32 || c > 126)) return false;
  return true;
}

}  // namespace cache
