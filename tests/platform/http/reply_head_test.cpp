// The HTTP client against replies from a server on 127.0.0.1 that it cannot trust to be well
// formed: one request's head must never reach into the next request's.
#include "platform/http/http.h"
#include "support/cut_server.h"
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

// The client reads a status line one way only: "HTTP/", a version, a space, three digits, then
// a space or the line's end. The status it reports is the one it read; any other first line is
// no response, even where libcurl would make something of it.
TEST(HttpClient, AStatusLineIsReadOneWayOnly) {
  const std::string rest = "\r\nContent-Length: 2\r\n\r\nok";
  const struct {
    std::string reply;
    long status;  // 0: no response
  } cases[] = {
      {"HTTP/1.1 200 OK" + rest, 200},
      {"HTTP/1.1 200" + rest, 200},
      {"HTTP/1.0 404 Not Found" + rest, 404},
      {"HTTP/1.1 999 " + rest, 999},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created" + rest, 201},
      // The version libcurl reads as HTTP/2 with status 1.
      {"HTTP/201 200 OK\r\nCont\xadnt-Length: 10\r\n\r\nabc", 0},
      {"HTTP/1.1  200 OK" + rest, 0},
      {"HTTP/1.1 2000 OK" + rest, 0},
      {"HTTP/1.1 20 OK" + rest, 0},
      {"HTTP/1.1 +20 OK" + rest, 0},
      {"HTTP/1.1 2O0 OK" + rest, 0},
      {"HTTP/1.1 200\tOK" + rest, 0},
      {"HTTP/1.10 200 OK" + rest, 0},
      {"HTTP/ 200 OK" + rest, 0},
      {"http/1.1 200 OK" + rest, 0},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1  201 Created" + rest, 0},
  };
  auto client = http::Client::create(std::chrono::seconds(10));
  ASSERT_TRUE(client.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    testsupport::CutServer server([&](const std::string&) { return c.reply; });
    const auto r = (*client)->get("http://" + server.host() + "/x");
    if (c.status == 0 && r) {
      ADD_FAILURE() << "answered with status " << r->status;
    } else if (c.status == 0) {
      EXPECT_EQ(r.error().kind, http::Error::Kind::no_response) << r.error().message;
    } else if (!r) {
      ADD_FAILURE() << "no answer: " << r.error().message;
    } else {
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "ok");
    }
  }
}

// A reply's length is one plain decimal number. Lengths that differ, or that are not such a
// number, leave no way to tell where the body ends: the reply is refused as a failed body, never
// read by one of its lengths. The same length said twice, or as a list of copies of itself (as
// an intermediary may join repeated fields), still frames the body.
TEST(HttpClient, AReplyWhoseLengthsDifferOrAreNoNumberIsRefused) {
  enum class Outcome { answer, body_failed, no_response };
  const struct {
    const char* lengths; // the head's Content-Length lines
    Outcome outcome;
  } cases[] = {
      {"Content-Length: 5", Outcome::answer},
      {"Content-Length: 5\r\nContent-Length: 5", Outcome::answer},
      {"Content-Length: 5, 5", Outcome::answer},
      {"Content-Length:5,5 ,\t5", Outcome::answer},
      {"Content-Length: \t5 \t", Outcome::answer},
      {"content-length: 005", Outcome::answer},
      {"Content-Length: 5\r\nContent-Length: 3", Outcome::body_failed},
      {"Content-Length: 5\r\nContent-Length: 0", Outcome::body_failed},
      {"Content-Length: 5\r\nX-A: b\r\ncontent-LENGTH: 11", Outcome::body_failed},
      {"Content-Length: 5, 3", Outcome::body_failed},
      {"Content-Length: 5,", Outcome::body_failed},
      {"Content-Length: 5x", Outcome::body_failed},
      {"Content-Length: 0x5", Outcome::body_failed},
      {"Content-Length: 5.0", Outcome::body_failed},
      {"Content-Length: +5", Outcome::body_failed},
      {"Content-Length: 5 5", Outcome::body_failed},
      {"Content-Length: 1 1", Outcome::body_failed},
      {"Content-Length: 99999999999999999999999", Outcome::body_failed},
      {"Content-Length: 18446744073709551621", Outcome::body_failed},
      {"Content-Length: 9223372036854775808", Outcome::body_failed},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\nContent-Length: 3",
       Outcome::body_failed},
      // libcurl itself refuses these before the head is whole.
      {"Content-Length: -5", Outcome::no_response},
      {"Content-Length:", Outcome::no_response},
      {"Content-Length: ,5", Outcome::no_response},
  };
  auto client = http::Client::create(std::chrono::seconds(10));
  ASSERT_TRUE(client.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lengths);
    const std::string reply =
        "HTTP/1.1 200 OK\r\n" + std::string(c.lengths) + "\r\n\r\nhello world";
    testsupport::CutServer server([&](const std::string&) { return reply; });
    const auto r = (*client)->get("http://" + server.host() + "/x");
    const Outcome got = r                                           ? Outcome::answer
                        : r.error().kind == http::Error::Kind::body ? Outcome::body_failed
                                                                    : Outcome::no_response;
    EXPECT_EQ(got, c.outcome) << (r ? "answered with " + std::string(r->body.begin(), r->body.end())
                                    : r.error().message);
    if (r) {
      EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "hello");
    }
  }
  // An interim reply's head says nothing about the final reply's body.
  testsupport::CutServer server([](const std::string&) {
    return "HTTP/1.1 100 Continue\r\nContent-Length: 9\r\n\r\n"
           "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello world";
  });
  const auto r = (*client)->get("http://" + server.host() + "/x");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "hello");
}

} // namespace
