// The service's end of a key exchange in the tests: one end of a connection, written and read
// in the handshake's packet framing.
#pragma once

#include "config/config.h"
#include "kx/kx_ws.h"

#include <optional>
#include <span>
#include <sys/socket.h>
#include <unistd.h>

namespace kxtest {

using kx::Bytes;

// The service's end of the connection: packets in the handshake's framing. Owns the descriptor.
class Peer {
public:
  explicit Peer(int fd) : fd_(fd) {}
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void close() {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
  }
  bool read_exact(std::uint8_t* out, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      const ssize_t r = ::recv(fd_, out + got, n - got, 0);
      if (r <= 0)
        return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  bool write_all(std::span<const std::uint8_t> b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  std::optional<Bytes> read_packet() {
    std::uint8_t prefix[4];
    if (!read_exact(prefix, 4))
      return std::nullopt;
    Bytes p(
        static_cast<std::size_t>(prefix[0] | prefix[1] << 8 | prefix[2] << 16 | prefix[3] << 24));
    if (!read_exact(p.data(), p.size()))
      return std::nullopt;
    kx::unscramble_packet(p, config::get_config().packet_key);
    return p;
  }
  bool write_packet(Bytes p) {
    kx::scramble_packet(p, config::get_config().packet_key);
    Bytes out{static_cast<std::uint8_t>(p.size()), static_cast<std::uint8_t>(p.size() >> 8), 0, 0};
    out.insert(out.end(), p.begin(), p.end());
    return write_all(out);
  }
  // Nothing more will come from the client: its end is closed.
  bool sees_end() {
    std::uint8_t b;
    return ::recv(fd_, &b, 1, 0) == 0;
  }
  // Everything the client sends until its end closes; nothing when the stream breaks instead.
  std::optional<Bytes> read_to_end() {
    Bytes all;
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0)
        return all;
      if (n < 0)
        return std::nullopt;
      all.insert(all.end(), buf, buf + n);
    }
  }

private:
  int fd_;
};

} // namespace kxtest
