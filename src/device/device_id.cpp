#include "device/device.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace device {

namespace {

std::string system_error(int err) {
  return std::strerror(err);
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is seen.
  int close() { return ::close(std::exchange(fd_, -1)); }

private:
  int fd_;
};

std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(system_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Writes the identifier beside the final name and moves it into place in one step, so that a
// crash never leaves a half-written identifier behind. An identifier that another instance put
// there meanwhile is kept.
std::expected<void, std::string> create_id_file(const std::filesystem::path& path,
                                                std::string_view id) {
  const std::string tmp = path.string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                          std::to_string(hydro_random_u32());
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0)
    return std::unexpected(system_error(errno));
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return std::unexpected(system_error(err));
  };
  if (auto w = write_all(fd.get(), id); !w) {
    ::unlink(tmp.c_str());
    return w;
  }
  if (::fsync(fd.get()) != 0)
    return fail(errno);
  if (fd.close() != 0)
    return fail(errno);
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err == EEXIST) {
      ::unlink(tmp.c_str());
      return {};
    }
    // File systems without the no-replace form get the plain rename.
    if ((err != EINVAL && err != ENOSYS) || ::rename(tmp.c_str(), path.c_str()) != 0)
      return fail(err == EINVAL || err == ENOSYS ? errno : err);
  }
  return {};
}

std::expected<std::string, std::string> read_whole(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    return std::unexpected(system_error(errno));
  std::string out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return std::unexpected(system_error(errno));
    }
    if (n == 0)
      break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (!text::is_valid_utf8(out))
    return std::unexpected("stream did not contain valid UTF-8");
  return out;
}

} // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> b{};
  hydro_random_buf(b.data(), b.size());
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string hex = text::to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::expected<std::string, std::string>
read_or_create_device_id(const std::filesystem::path& data_dir) {
  const auto path = data_dir / "device_uuid";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (auto made = create_id_file(path, new_uuid_v4()); !made)
      return std::unexpected(made.error());
  }
  // Always what the file holds, also right after it was written.
  return read_whole(path);
}

} // namespace device
