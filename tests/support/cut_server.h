// A loopback HTTP server for replies that end early. Every connection carries one request; its
// reply (what `answer` makes of the request's bytes) goes out cut after a set number of bytes,
// then the connection ends. With `forward_to`, the reply is the one another server on loopback
// gives to the same bytes, so that a real service's replies can be cut.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {

// One HTTP/1.1 message from a stream: its head and a body of the head's Content-Length (none
// when it has none). Whatever the stream gives before it ends when the message is incomplete.
inline std::string read_http_message(int fd) {
  std::string m;
  std::size_t head_end = std::string::npos;
  std::size_t want = std::string::npos;
  char buf[4096];
  while (want == std::string::npos || m.size() < want) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    m.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = m.find("\r\n\r\n")) != std::string::npos) {
      std::string head = m.substr(0, head_end);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      const auto cl = head.find("\r\ncontent-length:");
      want = head_end + 4 + (cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 17, nullptr, 10));
    }
  }
  return m;
}

// A connection to 127.0.0.1 at `port`, or -1.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// A socket listening on 127.0.0.1 at a port of the system's choice, which goes to `port`; -1
// when there is none.
inline int listen_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
    return fd;
  }
  if (fd >= 0)
    ::close(fd);
  return -1;
}

class CutServer {
 public:
  using Answer = std::function<std::string(const std::string& request)>;

  explicit CutServer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("cut server: no listening socket");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Forwards every request to the server on 127.0.0.1 at `port`.
  static Answer forward_to(int port) {
    return [port](const std::string& request) {
      const int fd = connect_loopback(port);
      if (fd < 0) return std::string();
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      std::string reply = read_http_message(fd);
      ::close(fd);
      return reply;
    };
  }
  ~CutServer() {
    (void)!::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
    ::close(listener_);
  }
  CutServer(const CutServer&) = delete;
  CutServer& operator=(const CutServer&) = delete;

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // Replies go out whole until a cut is set.
  void cut_after(std::size_t bytes) { cut_ = bytes; }
  // The whole reply to the last request, before the cut.
  std::string last_reply() const {
    std::lock_guard g(lock_);
    return last_reply_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const std::string request = read_http_message(fd);
      const std::string reply = request.empty() ? std::string() : answer_(request);
      {
        std::lock_guard g(lock_);
        last_reply_ = reply;
      }
      const std::size_t n = std::min(reply.size(), cut_.load());
      ::send(fd, reply.data(), n, MSG_NOSIGNAL);
      ::close(fd);
    }
  }

  Answer answer_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> cut_{std::string::npos};
  mutable std::mutex lock_;
  std::string last_reply_;
  std::thread thread_;
};

}  // namespace testsupport
