// The HTTP client's pooled connections against a server on 127.0.0.1 that keeps them open and
// writes on an idle one what nobody asked for: what came before a request is never its answer.
#include "platform/http/http.h"
#include "support/cut_server.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A server that keeps every connection open and answers each request with the number of its
// connection and of the request on that connection ("c1r2"). Between requests the test may have
// it write bytes of its own on the connection it answered last, and close that connection.
class KeepAliveServer {
public:
  KeepAliveServer() {
    int port = 0;
    listener_ = testsupport::listen_loopback(port);
    EXPECT_GE(listener_, 0);
    EXPECT_EQ(::pipe2(wake_, O_CLOEXEC), 0);
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/x";
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    {
      std::lock_guard g(lock_);
      stop_ = true;
    }
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    for (const auto& c : conns_)
      if (c.fd >= 0)
        ::close(c.fd);
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  const std::string& url() const { return url_; }

  // Writes `bytes` on the connection that was answered last, unasked, and returns once the
  // client's end has taken them in (nothing of them is left unacknowledged); then closes that
  // connection when `close` is set.
  void send_unasked(const std::string& bytes, bool close) {
    std::unique_lock l(lock_);
    unasked_ = Unasked{bytes, close};
    (void)!::write(wake_[1], "x", 1);
    done_.wait(l, [&] { return !unasked_; });
  }
  // The next request that comes on a connection answered before is answered with this instead,
  // and its connection closed after it.
  void answer_next_on_old_connection(const std::string& reply) {
    std::lock_guard g(lock_);
    old_connection_reply_ = reply;
  }
  int connections() {
    std::lock_guard g(lock_);
    return static_cast<int>(conns_.size());
  }

private:
  struct Conn {
    int fd = -1;
    int number = 0;
    int requests = 0;
    std::string in;
  };
  struct Unasked {
    std::string bytes;
    bool close = false;
  };

  void serve() {
    for (;;) {
      std::vector<pollfd> p{{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      for (const auto& c : conns_)
        p.push_back({c.fd, static_cast<short>(c.fd >= 0 ? POLLIN : 0), 0});
      if (::poll(p.data(), p.size(), -1) < 0)
        continue;
      if (p[1].revents) {
        char b[16];
        (void)!::read(wake_[0], b, sizeof b);
        std::lock_guard g(lock_);
        if (stop_)
          return;
        if (unasked_) {
          write_unasked();
          unasked_.reset();
          done_.notify_all();
        }
      }
      if (p[0].revents) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          std::lock_guard g(lock_);
          conns_.push_back(Conn{fd, static_cast<int>(conns_.size()) + 1, 0, {}});
        }
      }
      for (std::size_t i = 2; i < p.size(); ++i)
        if (p[i].revents)
          read_from(conns_[i - 2]);
    }
  }

  void read_from(Conn& c) {
    char buf[4096];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    c.in.append(buf, static_cast<std::size_t>(n));
    // The client's requests here are GETs: a head and nothing after it.
    for (auto end = c.in.find("\r\n\r\n"); end != std::string::npos; end = c.in.find("\r\n\r\n")) {
      c.in.erase(0, end + 4);
      std::lock_guard g(lock_);
      if (c.requests > 0 && old_connection_reply_) {
        write_to(c.fd, *old_connection_reply_);
        old_connection_reply_.reset();
        ::shutdown(c.fd, SHUT_WR);
        return;
      }
      const std::string body = "c" + std::to_string(c.number) + "r" + std::to_string(++c.requests);
      write_to(c.fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
      last_ = c.number;
    }
  }

  void write_unasked() {
    Conn& c = conns_[static_cast<std::size_t>(last_ - 1)];
    write_to(c.fd, unasked_->bytes);
    // Loopback hands the bytes over at once; this only waits for the other end's kernel to
    // have taken them, so that the client's next request finds them there.
    int left = 1;
    while (::ioctl(c.fd, SIOCOUTQ, &left) == 0 && left > 0)
      std::this_thread::yield();
    if (unasked_->close)
      ::shutdown(c.fd, SHUT_WR);
  }

  static void write_to(int fd, const std::string& bytes) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::string url_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable done_;
  bool stop_ = false;
  std::vector<Conn> conns_;
  int last_ = 0;
  std::optional<Unasked> unasked_;
  std::optional<std::string> old_connection_reply_;
};

std::string body_of(const std::expected<http::Response, http::Error>& r) {
  if (!r)
    return "(failed: " + r.error().message + ")";
  return std::to_string(r->status) + " " + std::string(r->body.begin(), r->body.end());
}

// What an idle pooled connection holds, or what the service answers on it, is never the next
// request's reply: that request is answered on a new connection, which is then pooled in turn.
TEST(HttpConnectionReuse, WhatCameBeforeTheRequestIsNeverItsAnswer) {
  const struct {
    const char* name;
    const char* unasked; // written on the idle connection; nullptr: nothing
    bool close;          // and the connection closed after it
    const char* answer;  // the service's answer to the request on the old connection, if any
    const char* second;  // the second request's answer
  } cases[] = {
      {"an idle connection that stays quiet", nullptr, false, nullptr, "200 c1r2"},
      {"a time-out reply, then the connection's end",
       "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true,
       nullptr, "200 c2r1"},
      {"a time-out reply on a connection left open",
       "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\n\r\n", false, nullptr, "200 c2r1"},
      {"a whole reply nobody asked for", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstale", false,
       nullptr, "200 c2r1"},
      {"bytes that are no reply at all", "\x16\x03garbage\r\n", false, nullptr, "200 c2r1"},
      // The service closed the idle connection as the request went out: its time-out reply says
      // that it never took the request, which a new connection then carries.
      {"a time-out reply to the request itself", nullptr, false,
       "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "200 c2r1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeepAliveServer server;
    auto client = http::Client::create(std::chrono::seconds(10));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(body_of((*client)->get(server.url())), "200 c1r1");
    if (c.unasked)
      server.send_unasked(c.unasked, c.close);
    if (c.answer)
      server.answer_next_on_old_connection(c.answer);
    EXPECT_EQ(body_of((*client)->get(server.url())), c.second);
    // The connection that answered is pooled and serves the next request.
    const std::string second(c.second);
    const std::string conn = second.substr(4, 2);
    EXPECT_EQ(body_of((*client)->get(server.url())),
              "200 " + conn + "r" + std::to_string(second.back() - '0' + 1));
  }
}

} // namespace
