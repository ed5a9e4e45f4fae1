// The HTTP client behind a proxy that the environment names: the reply that counts is the one
// the service sent through the tunnel, never the proxy's own answer to CONNECT.
#include "platform/http/http.h"
#include "support/connect_proxy.h"
#include "support/reply_server.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using testsupport::ConnectProxy;

// Each reply is served by a ReplyServer and fetched through a ConnectProxy named in http_proxy.
// The cases cover a declared length, chunks, and an HTTP/1.0 body that ends with the connection.
// Status and body must be the service's own, and the proxy must have opened exactly one tunnel, to
// the service's host and port.
TEST(HttpBehindAProxy, TheServicesReplyIsTheOneThatCounts) {
  const struct {
    const char* reply;
    long status;
    const char* body;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!", 404, "nope!"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 200, "ok"},
      {"HTTP/1.1 500 Internal Server Error\r\nTransfer-Encoding: "
       "chunked\r\n\r\n3\r\nbad\r\n0\r\n\r\n",
       500, "bad"},
      {"HTTP/1.0 200 OK\r\n\r\nuntil the end", 200, "until the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    testsupport::ReplyServer service({c.reply});
    ConnectProxy proxy;
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    // http_proxy is set only around this one call and removed right after it, so later cases and
    // tests run without a proxy.
    const auto r = http::http_get(service.url() + "x");
    ::unsetenv("http_proxy");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(std::string(r->body.begin(), r->body.end()), c.body);
    const std::string authority = service.url().substr(7, service.url().size() - 8);
    EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{authority});
  }
}

// A proxy that answers CONNECT with 407, 403 or 502, or just closes, must make the request fail as
// no response. The proxy must have received exactly one CONNECT line, for the service's host and
// port.
TEST(HttpBehindAProxy, ARefusedTunnelIsNoResponse) {
  const struct {
    ConnectProxy::Answer answer;
    const char* text;
  } cases[] = {
      {ConnectProxy::Answer::need_auth, "407"},
      {ConnectProxy::Answer::forbidden, "403"},
      {ConnectProxy::Answer::bad_gateway, "502"},
      {ConnectProxy::Answer::close, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ConnectProxy proxy(c.answer);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    // An https URL, so https_proxy is the variable that applies; the host and port only need to
    // reach the proxy in the CONNECT line checked below.
    const auto r = http::http_get("https://service.invalid:9/x");
    ::unsetenv("https_proxy");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, http::Error::Kind::no_response);
    // For the close case the text is empty, which find matches at position 0, so only the error
    // kind is checked there.
    EXPECT_NE(r.error().message.find(c.text), std::string::npos) << r.error().message;
    EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT service.invalid:9 HTTP/1.1"});
  }
}

} // namespace
