// The HTTP client against replies from a server on 127.0.0.1 that it cannot trust to be well
// formed: one request's head must never reach into the next request's.
#include "platform/http/http.h"
#include "support/reply_server.h"

#include <gtest/gtest.h>

namespace {

// A reply whose first header line is a continuation has no header to continue. Coming after a
// request whose head held a header, it must be refused like any such reply, not joined to the
// header of the request before (which is no longer there).
TEST(HttpClient, AFoldedFirstHeaderLineNeverReachesThePreviousReply) {
  testsupport::ReplyServer server({
      "HTTP/1.0 200 OK\nX-A: \t b\nContent-Length: 5\n\nfirst",
      "HTTP/1.0 200 OK\n 2X-A: \t b\nContent-Length: 6\n\nsecond",
      "HTTP/1.0 200 OK\nX-A: b\nContent-Length: 5\n\nthird",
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
