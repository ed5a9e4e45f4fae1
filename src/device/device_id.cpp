#include "device/device.h"
#include "platform/files/temp_file.h"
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

// Writes the identifier beside the final name and moves it into place in one step, so that a
// crash never leaves a half-written identifier behind. An identifier that another instance put
// there meanwhile is kept.
std::expected<void, std::string> create_id_file(const std::filesystem::path& path,
                                                std::string_view id) {
  auto tmp = files::TempFile::create(path, 0666);
  if (!tmp)
    return std::unexpected(system_error(tmp.error()));
  if (const int err = tmp->write_all(text::as_bytes(id)); err != 0)
    return std::unexpected(system_error(err));
  if (const int err = tmp->finish(); err != 0)
    return std::unexpected(system_error(err));
  if (const int err = tmp->move_to(path, RENAME_NOREPLACE); err != 0) {
    // The temporary file goes with `tmp`.
    if (err == EEXIST)
      return {};
    // File systems without the no-replace form get the plain rename.
    if (err != EINVAL && err != ENOSYS)
      return std::unexpected(system_error(err));
    if (const int plain = tmp->move_to(path); plain != 0)
      return std::unexpected(system_error(plain));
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
