#include "platform/websocket/websocket.h"

#include <gtest/gtest.h>

namespace {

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
