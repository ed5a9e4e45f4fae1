// A scripted HTTP proxy on 127.0.0.1 for the tests: it answers CONNECT with a tunnel (or with the
// refusal it is told to give) and records every request it receives, so that a test can see
// which connections went through it. Tunnels connect from a source address of the test's
// choice, so that a service that answers only that address answers nothing that went around.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/cut_server.h"

namespace testsupport {

class ConnectProxy {
public:
  enum class Answer {
    tunnel,      // 200 and a tunnel to the asked-for host and port
    need_auth,   // 407 with a Basic challenge
    forbidden,   // 403
    bad_gateway, // 502
    close,       // the connection ends without an answer
    silent,      // nothing is answered, and the connection stays open
    trickle,     // a tunnel, but its 200 answer comes a byte every 50 ms
  };

  // `from`: the IPv4 address the tunnels connect from ("" for the system's choice).
  explicit ConnectProxy(Answer answer = Answer::tunnel, std::string from = "")
      : answer_(answer), from_(std::move(from)) {
    listener_ = listen_loopback(port_, 64);
    if (listener_ < 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("the test proxy cannot listen");
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~ConnectProxy() {
    stopping_ = true;
    (void)::write(stop_[1], "x", 1);
    acceptor_.join();
    {
      std::lock_guard g(lock_);
      for (const int fd : open_)
        ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_)
      t.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  int port() const { return port_; }
  // The proxy as the environment names it.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The request line of every request received, in order ("CONNECT host:port HTTP/1.1", or
  // whatever else a client sent).
  std::vector<std::string> requests() const {
    std::lock_guard g(lock_);
    return requests_;
  }
  // The targets ("host:port") of the tunnels opened, in order.
  std::vector<std::string> tunnels() const {
    std::lock_guard g(lock_);
    return tunnels_;
  }
  // How many bytes of trickled answers were sent.
  std::size_t trickled() const { return trickled_; }
  // The Proxy-Authorization header of every request ("" where it had none).
  std::vector<std::string> credentials() const {
    std::lock_guard g(lock_);
    return credentials_;
  }

private:
  void accept_loop() {
    for (;;) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0)
        continue;
      if (p[1].revents || stopping_)
        return;
      const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        continue;
      std::lock_guard g(lock_);
      open_.insert(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  void forget(int fd) {
    {
      std::lock_guard g(lock_);
      open_.erase(fd);
    }
    ::close(fd);
  }

  static bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0)
        return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Sends a byte at a time, each after a pause, while the client keeps the connection; a client
  // that gives up ends it early. The pauses are the peer's pace, short of any wait on a read.
  bool send_slowly(int fd, std::string_view data) {
    for (const char c : data) {
      if (stopping_)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!send_all(fd, {&c, 1}))
        return false;
      ++trickled_;
    }
    return true;
  }

  // Reads a request head a byte at a time, so that nothing of the tunnel is taken with it.
  static bool read_head(int fd, std::string& head) {
    char c;
    while (!head.ends_with("\r\n\r\n")) {
      if (head.size() > 16384 || ::recv(fd, &c, 1, 0) != 1)
        return false;
      head += c;
    }
    return true;
  }

  int connect_to(const std::string& target) {
    const auto colon = target.rfind(':');
    if (colon == std::string::npos)
      return -1;
    std::string host = target.substr(0, colon);
    if (host.starts_with("[") && host.ends_with("]"))
      host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = from_.empty() ? AF_UNSPEC : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), target.substr(colon + 1).c_str(), &hints, &res) != 0)
      return -1;
    int fd = -1;
    for (addrinfo* ai = res; ai && fd < 0; ai = ai->ai_next) {
      fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
      if (fd < 0)
        continue;
      bool ok = true;
      if (!from_.empty()) {
        sockaddr_in src{};
        src.sin_family = AF_INET;
        ok = ::inet_pton(AF_INET, from_.c_str(), &src.sin_addr) == 1 &&
             ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) == 0;
      }
      if (!ok || ::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        ::close(fd);
        fd = -1;
      }
    }
    ::freeaddrinfo(res);
    return fd;
  }

  // Copies bytes both ways until either side ends; the other side is then told.
  static void relay(int a, int b) {
    char buf[16384];
    bool a_open = true, b_open = true;
    while (a_open && b_open) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0)
        return;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents)
          continue;
        const int from = i == 0 ? a : b, to = i == 0 ? b : a;
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0 || !send_all(to, {buf, static_cast<std::size_t>(n)})) {
          ::shutdown(to, SHUT_WR);
          (i == 0 ? a_open : b_open) = false;
        }
      }
    }
  }

  void serve(int c) {
    std::string head;
    if (!read_head(c, head))
      return forget(c);
    const std::string line = head.substr(0, head.find("\r\n"));
    std::string auth;
    if (const auto at = head.find("\r\nProxy-Authorization: "); at != std::string::npos)
      auth = head.substr(at + 23, head.find("\r\n", at + 2) - at - 23);
    {
      std::lock_guard g(lock_);
      requests_.push_back(line);
      credentials_.push_back(auth);
    }
    const bool is_connect = line.starts_with("CONNECT ");
    if (!is_connect) {
      send_all(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return forget(c);
    }
    switch (answer_) {
    case Answer::need_auth:
      send_all(c, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
                  "realm=\"tests\"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return forget(c);
    case Answer::forbidden:
      send_all(c, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return forget(c);
    case Answer::bad_gateway:
      send_all(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return forget(c);
    case Answer::close:
      return forget(c);
    case Answer::silent: {
      char byte;
      while (::recv(c, &byte, 1, 0) > 0) {
      }
      return forget(c);
    }
    case Answer::tunnel:
    case Answer::trickle:
      break;
    }
    const std::string target = line.substr(8, line.rfind(' ') - 8);
    const int up = connect_to(target);
    if (up < 0) {
      send_all(c, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return forget(c);
    }
    {
      std::lock_guard g(lock_);
      tunnels_.push_back(target);
      open_.insert(up);
    }
    if (answer_ == Answer::trickle ? send_slowly(c, "HTTP/1.1 200 Connection established\r\n\r\n")
                                   : send_all(c, "HTTP/1.1 200 Connection established\r\n\r\n"))
      relay(c, up);
    forget(up);
    forget(c);
  }

  const Answer answer_;
  const std::string from_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> trickled_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_, tunnels_, credentials_;
};

} // namespace testsupport
