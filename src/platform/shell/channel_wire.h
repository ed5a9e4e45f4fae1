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

#include "platform/files/fd.h"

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
#include <sys/sendfile.h>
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

using files::Fd;

inline std::string system_error(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A new, empty region that can be sealed once it is written.
inline std::expected<Fd, std::string> new_region() {
  Fd fd(::memfd_create("tovik-bytes", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd)
    return std::unexpected(system_error("cannot create a shared region"));
  return fd;
}

inline std::expected<void, std::string> seal(const Fd& region) {
  if (::fcntl(region.get(), F_ADD_SEALS, region_seals) != 0)
    return std::unexpected(system_error("cannot seal a shared region"));
  return {};
}

// A new sealed region holding exactly these bytes. Each transfer has its own region, so
// concurrent transfers cannot overwrite each other, and the region goes away with the last
// descriptor or mapping of it.
inline std::expected<Fd, std::string> region_of(std::span<const std::uint8_t> bytes) {
  auto fd = new_region();
  if (!fd)
    return fd;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return std::unexpected(system_error("cannot fill a shared region"));
    done += static_cast<std::size_t>(n);
  }
  if (auto sealed = seal(*fd); !sealed)
    return std::unexpected(sealed.error());
  return fd;
}

// Why a region could not be made from a file: the file could not be read, or the region could
// not be made, filled or sealed. A caller answers the two differently.
struct FileCopyError {
  bool reading;
  std::string text;
};

// The slow way of filling a region from a file, for files that the kernel cannot send.
inline std::expected<Fd, FileCopyError> copy_in_pieces(int source, Fd region) {
  std::vector<std::uint8_t> piece(std::size_t{1} << 16);
  for (;;) {
    const ssize_t n = ::read(source, piece.data(), piece.size());
    if (n == 0)
      break;
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return std::unexpected(FileCopyError{true, system_error("cannot read the file")});
    for (std::size_t done = 0; done < static_cast<std::size_t>(n);) {
      const ssize_t w =
          ::write(region.get(), piece.data() + done, static_cast<std::size_t>(n) - done);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return std::unexpected(FileCopyError{false, system_error("cannot fill a shared region")});
      done += static_cast<std::size_t>(w);
    }
  }
  if (auto sealed = seal(region); !sealed)
    return std::unexpected(FileCopyError{false, sealed.error()});
  return region;
}

// A new sealed region holding the rest of an open file, from its offset to its end as the reads
// find it. The kernel moves the bytes from the file into the region (sendfile), so they never
// pass through this process's memory; a file that cannot be sent that way (a pipe, a file system
// without the support) is read in pieces instead.
inline std::expected<Fd, FileCopyError> region_of_file(int source) {
  auto fd = new_region();
  if (!fd)
    return std::unexpected(FileCopyError{false, fd.error()});
  // sendfile's own limit for one call is a little under 2 GiB.
  constexpr std::size_t most = std::size_t{1} << 30;
  bool sent = false;
  for (;;) {
    const ssize_t n = ::sendfile(fd->get(), source, nullptr, most);
    if (n > 0) {
      sent = true;
      continue;
    }
    if (n == 0)
      break;
    if (errno == EINTR)
      continue;
    if (!sent && (errno == EINVAL || errno == ENOSYS))
      return copy_in_pieces(source, std::move(*fd));
    const bool region_full = errno == ENOSPC || errno == ENOMEM || errno == EFBIG;
    return std::unexpected(FileCopyError{
        !region_full,
        system_error(region_full ? "cannot fill a shared region" : "cannot read the file")});
  }
  if (auto sealed = seal(*fd); !sealed)
    return std::unexpected(FileCopyError{false, sealed.error()});
  return std::move(*fd);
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
