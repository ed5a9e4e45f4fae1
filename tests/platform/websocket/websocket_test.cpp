#include "platform/websocket/websocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using websocket::Bytes;
using websocket::Opcode;

// A connection over one end of a socket pair whose other end is already closed, so that every
// byte it reads comes from `pending` (what the handshake read past its reply).
std::unique_ptr<websocket::Connection> over_bytes(Bytes pending) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return nullptr;
  ::close(fds[1]);
  return websocket::Connection::adopt(fds[0], std::move(pending));
}

TEST(WebSocketUrl, PartsOfTheUrl) {
  const struct {
    const char* url;
    bool tls;
    const char* host;
    int port;
    const char* authority;
    const char* path;
  } cases[] = {
      {"ws://10.0.0.5/kx/ws", false, "10.0.0.5", 80, "10.0.0.5", "/kx/ws"},
      {"ws://10.0.0.5:8080/kx/ws", false, "10.0.0.5", 8080, "10.0.0.5:8080", "/kx/ws"},
      {"wss://api.tovik.localhost/kx/ws", true, "api.tovik.localhost", 443, "api.tovik.localhost", "/kx/ws"},
      {"wss://a.b:47800/kx/ws?x=1", true, "a.b", 47800, "a.b:47800", "/kx/ws?x=1"},
      {"wss://[::1]:9/kx/ws", true, "::1", 9, "[::1]:9", "/kx/ws"},
      {"wss://host", true, "host", 443, "host", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto u = websocket::parse_url(c.url);
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->authority, c.authority);
    EXPECT_EQ(u->path, c.path);
  }
  for (const char* bad : {"http://x/kx/ws", "ws:///kx/ws", "ws://x:/kx/ws", "ws://x:65536/", "ws://x:8o/",
                          "wss://::1/kx/ws", "ws://[::1/kx/ws", "ws://u@x/", "ws://a b/"})
    EXPECT_FALSE(websocket::parse_url(bad)) << bad;
}

TEST(WebSocketHandshake, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(websocket::accept_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, TheReplyMustUpgradeWithTheAcceptOfOurKey) {
  const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
  const std::string good_accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
  const std::string upgrade = "Upgrade: websocket\r\n";
  const struct {
    std::string head;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"HTTP/1.1 101 Switching Protocols\r\n" + upgrade + good_accept + "\r\n", nullptr},
      {"HTTP/1.0 101\r\nupgrade:  WebSocket \r\nsec-websocket-accept:s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
       nullptr},
      {"HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
           "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo\r\n\r\n",
       "wrong Sec-WebSocket-Accept"},
      {"HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
           "Sec-WebSocket-Accept: " + websocket::accept_key("AQIDBAUGBwgJCgsMDQ4PEA==") + "\r\n\r\n",
       "wrong Sec-WebSocket-Accept"},
      {"HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "\r\n", "wrong Sec-WebSocket-Accept"},
      {"HTTP/1.1 101 Switching Protocols\r\n" + good_accept + "\r\n", "reply does not upgrade to websocket"},
      {"HTTP/1.1 200 OK\r\n" + upgrade + good_accept + "\r\n", "upgrade refused: HTTP/1.1 200 OK"},
      {"HTTP/1.1 1010\r\n" + upgrade + good_accept + "\r\n", "bad status line"},
      {"HTTP/1.1 101 Switching Protocols\r\n" + upgrade + "no colon\r\n" + good_accept + "\r\n",
       "bad header line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    const auto r = websocket::check_upgrade_reply(c.head, key);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r) << r.error();
    }
  }
}

TEST(WebSocketReceive, FramesReadPastTheHandshakeReply) {
  const struct {
    const char* name;
    Bytes wire;
    // The messages received in turn, then the error that ends the stream.
    std::vector<std::string> texts;
    const char* error;
  } cases[] = {
      {"fragments are joined", {0x01, 0x02, 'o', 'k', 0x80, 0x01, '!'}, {"ok!"}, "connection ended"},
      // An empty payload while further bytes wait is read without copying anything.
      {"empty payloads", {0x81, 0x00, 0x81, 0x01, 'b', 0x81, 0x00}, {"", "b", ""}, "connection ended"},
      {"a masked frame", {0x81, 0x82, 1, 2, 3, 4, 'o' ^ 1, 'k' ^ 2}, {"ok"}, "connection ended"},
      // A continuation's 64-bit length that would wrap the running total is too large, not a
      // tiny allocation nor an exception.
      {"length that wraps the total",
       {0x01, 0x01, 0x61, 0x80, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {},
       "message too large"},
      {"longest 64-bit length",
       {0x82, 0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {},
       "message too large"},
      {"payload cut short", {0x82, 0x05, 1, 2}, {}, "connection ended"},
      {"control frame too long", {0x89, 0x7e, 0x00, 0x7e}, {}, "bad control frame"},
      {"continuation first", {0x80, 0x00}, {}, "continuation without a message"},
      {"unknown opcode", {0x83, 0x00}, {}, "unknown opcode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = over_bytes(c.wire);
    ASSERT_TRUE(conn);
    for (const auto& t : c.texts) {
      auto m = conn->receive();
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->opcode, Opcode::text);
      EXPECT_EQ(std::string(m->payload.begin(), m->payload.end()), t);
    }
    auto end = conn->receive();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), c.error);
  }
}

TEST(WebSocketFrame, LengthFormsAndMasking) {
  const std::vector<std::uint8_t> small(5, 'a');
  EXPECT_EQ(websocket::encode_frame(websocket::Opcode::text, small),
            (websocket::Bytes{0x81, 0x05, 'a', 'a', 'a', 'a', 'a'}));
  const auto mid = websocket::encode_frame(websocket::Opcode::binary, std::vector<std::uint8_t>(300));
  EXPECT_EQ((websocket::Bytes(mid.begin(), mid.begin() + 4)), (websocket::Bytes{0x82, 126, 0x01, 0x2c}));
  const auto big = websocket::encode_frame(websocket::Opcode::binary, std::vector<std::uint8_t>(70000));
  EXPECT_EQ(big[1], 127);
  EXPECT_EQ(big.size(), 70000u + 10);
  const std::uint8_t mask[4] = {1, 2, 3, 4};
  EXPECT_EQ(websocket::encode_frame(websocket::Opcode::ping, std::vector<std::uint8_t>{0, 0}, mask),
            (websocket::Bytes{0x89, 0x82, 1, 2, 3, 4, 1, 2}));
}

TEST(IpAddress, WholeTextOnly) {
  EXPECT_TRUE(websocket::is_ip_address("127.0.0.1"));
  EXPECT_TRUE(websocket::is_ip_address("::1"));
  EXPECT_FALSE(websocket::is_ip_address("127.0.0.1:80"));
  EXPECT_FALSE(websocket::is_ip_address("api.tovik.localhost"));
}

}  // namespace
