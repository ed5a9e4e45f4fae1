// What the UI process and the web-process extension say to each other about a command call, and
// the shared-memory regions that carry its raw bytes. Used by both sides, so it includes nothing
// of WebKit or GTK and stays header-only.
//
// A call is one user message from the extension to the web view, answered by one reply:
//   call   "tovik:call"   (s name, a(ss) headers, s JSON arguments), and for raw bytes one memfd
//                          in the message's descriptor list (the JSON text is then empty)
//   reply                 (u status, s JSON answer), and for a raw byte answer one memfd (the
//                          text is then empty)
// The extension is started with (s origin): the one origin whose main frame may call.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <expected>
#include <fcntl.h>
#include <span>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace shell::wire {

inline constexpr char call_message[] = "tovik:call";
inline constexpr char call_format[] = "(sa(ss)s)";
inline constexpr char reply_format[] = "(us)";
inline constexpr char init_format[] = "(s)";
// The name under which the extension offers the channel to the page.
inline constexpr char page_entry[] = "__TOVIK_CHANNEL__";

// Seals that make a region safe to map on the other side: it can neither shrink under the reader
// (which would fault it) nor change after it was written.
inline constexpr int region_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

// An owned file descriptor.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  explicit operator bool() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

inline std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A new sealed region holding exactly these bytes. Each transfer has its own region, so
// concurrent transfers cannot overwrite each other, and the region goes away with the last
// descriptor or mapping of it.
inline std::expected<Fd, std::string> region_of(std::span<const std::uint8_t> bytes) {
  Fd fd(::memfd_create("tovik-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd)
    return std::unexpected(system_error("cannot create a shared region"));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::unexpected(system_error("cannot fill a shared region"));
    done += static_cast<std::size_t>(n);
  }
  if (::fcntl(fd.get(), F_ADD_SEALS, region_seals) != 0)
    return std::unexpected(system_error("cannot seal a shared region"));
  return fd;
}

// The size of a region received from the other side, once it is known to be sealed against
// shrinking (a mapping of it can then not fault).
inline std::expected<std::size_t, std::string> sealed_size(int fd) {
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & (F_SEAL_SHRINK | F_SEAL_WRITE)) != (F_SEAL_SHRINK | F_SEAL_WRITE))
    return std::unexpected(std::string("the shared region is not sealed"));
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected(system_error("cannot measure a shared region"));
  return static_cast<std::size_t>(st.st_size);
}

// Reads a whole received region into memory the caller holds, of exactly the region's size: one
// copy, and nothing the sender does to the region afterwards can reach the bytes read.
inline std::expected<void, std::string> read_into(int fd, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::unexpected(system_error("cannot read a shared region"));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// A region is sized by its sender, and a sealed region may be far larger than its pages in
// memory: one that cannot be held is refused like any other bad region.
inline std::expected<std::vector<std::uint8_t>, std::string> read_region(int fd) {
  auto size = sealed_size(fd);
  if (!size)
    return std::unexpected(size.error());
  std::vector<std::uint8_t> out;
  try {
    out.resize(*size);
  } catch (const std::exception&) {
    return std::unexpected("the shared region is too large to read (" + std::to_string(*size) +
                           " bytes)");
  }
  if (auto read = read_into(fd, out); !read)
    return std::unexpected(read.error());
  return out;
}

} // namespace shell::wire
