// The HTTP client against replies from a server on 127.0.0.1 that it cannot trust to be well
// formed: one request's head must never reach into the next request's.
#include "platform/http/http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers each connection with the next reply of its list, once the request's head is read.
class ReplyServer {
public:
  explicit ReplyServer(std::vector<std::string> replies) : replies_(std::move(replies)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    thread_ = std::thread([this] {
      for (const auto& reply : replies_) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
          return;
        std::string request;
        char buf[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0)
            break;
          request.append(buf, static_cast<std::size_t>(n));
        }
        (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::shutdown(c, SHUT_WR);
        ::close(c);
      }
    });
  }
  ~ReplyServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  const std::string& url() const { return url_; }

private:
  std::vector<std::string> replies_;
  int fd_ = -1;
  std::string url_;
  std::thread thread_;
};

// A reply whose first header line is a continuation has no header to continue. Coming after a
// request whose head held a header, it must be refused like any such reply, not joined to the
// header of the request before (which is no longer there).
TEST(HttpClient, AFoldedFirstHeaderLineNeverReachesThePreviousReply) {
  ReplyServer server({
      "HTTP/1.0 200 OK\nX-A: \t b\n\nfirst",
      "HTTP/1.0 200 OK\n 2X-A: \t b\n\nsecond",
      "HTTP/1.0 200 OK\nX-A: b\n\nthird",
  });
  auto client = http::Client::create(std::chrono::seconds(10));
  ASSERT_TRUE(client.has_value());
  const http::Header close{"Connection", "close"};
  const auto first = (*client)->request("GET", server.url(), {&close, 1}, {});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(std::string(first->body.begin(), first->body.end()), "first");
  const auto second = (*client)->request("GET", server.url(), {&close, 1}, {});
  EXPECT_FALSE(second.has_value());
  // The client goes on serving requests.
  const auto third = (*client)->request("GET", server.url(), {&close, 1}, {});
  ASSERT_TRUE(third.has_value()) << third.error().message;
  EXPECT_EQ(std::string(third->body.begin(), third->body.end()), "third");
}

} // namespace
