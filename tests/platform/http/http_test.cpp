#include "platform/http/http.h"
#include "support/cut_server.h"

#include <gtest/gtest.h>

namespace {

using http::Error;

// Where the final reply's head ends: after its blank line, past an interim reply's head.
std::size_t head_end(const std::string& reply) {
  std::size_t end = reply.find("\r\n\r\n") + 4;
  if (reply.starts_with("HTTP/1.1 1")) end = reply.find("\r\n\r\n", end) + 4;
  return end;
}

// Every reply cut after each of its lengths: cut inside its head there is no response; cut
// after the head but before the body's end, the body failed; only the whole reply is an answer.
// A body that ends with the connection is whole wherever the connection ends after the head.
TEST(HttpReply, AReplyIsAnAnswerOnlyWhenItsHeadAndBodyEnded) {
  const struct {
    const char* name;
    std::string reply;
    long status;
    std::string body;
    bool answer;  // whether the whole reply is an answer at all
    // Cuts from here on may also be answered: the body is whole, only the end of the message
    // is missing (libcurl takes the last chunk and a lone CR for the end of an empty trailer).
    std::size_t whole_body_at = std::string::npos;
    // The body ends with the connection: every cut after the head is an answer with the body
    // that arrived.
    bool ends_with_connection = false;
  } cases[] = {
      {"a declared length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello", 200, "hello",
       true},
      {"an empty body of declared length", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200, "", true},
      {"an error status", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno", 500, "no",
       true},
      {"HTTP/1.0", "HTTP/1.0 200 OK\r\ncontent-length: 2\r\n\r\nok", 200, "ok", true},
      {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n", 200,
       "hello", true, 65},
      {"an interim reply first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok", true},
      {"no body by its status", "HTTP/1.1 204 No Content\r\nX-A: b\r\n\r\n", 204, "", true},
      // Without a length or chunks, HTTP/1.0 and a connection said to close end the body with
      // the connection.
      {"an HTTP/1.0 body up to the connection's end", "HTTP/1.0 200 OK\r\nX-A: b\r\n\r\nhello", 200,
       "hello", true, std::string::npos, true},
      {"a body up to the end of a connection said to close",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nhello", 200, "hello", true,
       std::string::npos, true},
      {"close among other options, in another letter case",
       "HTTP/1.1 500 Oops\r\nconnection: Keep-Alive ,\tCLOSE\r\n\r\nno", 500, "no", true,
       std::string::npos, true},
      {"an HTTP/1.0 error status up to the connection's end",
       "HTTP/1.0 404 Not Found\r\n\r\n<html>", 404, "<html>", true, std::string::npos, true},
      // A kept connection gives such a body no end: nothing tells it from a cut.
      {"a body without an end on a kept connection",
       "HTTP/1.1 200 OK\r\nX-A: b\r\n\r\nhello", 0, "", false},
      {"an option that is not close",
       "HTTP/1.1 200 OK\r\nConnection: closed\r\nX-Close: close\r\n\r\nhi", 0, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::CutServer server([&](const std::string&) { return c.reply; });
    const std::string url = "http://" + server.host() + "/x";
    auto client = http::Client::create();
    ASSERT_TRUE(client) << client.error();
    const std::size_t head = head_end(c.reply);
    // Every cut whose outcome is not the expected one, as "length:outcome".
    std::string wrong;
    for (std::size_t cut = 0; cut <= c.reply.size(); ++cut) {
      server.cut_after(cut);
      const auto r = (*client)->get(url);
      const bool whole =
          (cut == c.reply.size() && c.answer) || (cut >= head && c.ends_with_connection);
      const char* expected = whole ? "answer" : cut < head ? "no response" : "body failed";
      const char* got = r                                            ? "answer"
                        : r.error().kind == Error::Kind::no_response ? "no response"
                                                                     : "body failed";
      if (r && cut >= c.whole_body_at) expected = "answer";
      if (std::string_view(expected) != got) wrong += " " + std::to_string(cut) + ":" + got;
      if (r && (whole || cut >= c.whole_body_at)) {
        EXPECT_EQ(r->status, c.status);
        const std::string arrived =
            c.ends_with_connection ? c.reply.substr(head, cut - head) : c.body;
        EXPECT_EQ(std::string(r->body.begin(), r->body.end()), arrived);
      }
      if (!r) {
        EXPECT_FALSE(r.error().message.empty());
      }
    }
    EXPECT_EQ(wrong, "");
  }
}

}  // namespace
