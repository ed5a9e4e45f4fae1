#include "platform/websocket/websocket.h"
#include "support/connect_proxy.h"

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

// The client's end of a socket pair; the test plays the server on the other end, writes its
// frames, ends its sending side and then reads every frame that the client sent back.
class ServerEnd {
 public:
  ServerEnd() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    client = websocket::Connection::adopt(fds[0]);
    fd_ = fds[1];
  }
  ~ServerEnd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ServerEnd(const ServerEnd&) = delete;
  ServerEnd& operator=(const ServerEnd&) = delete;

  bool send(const Bytes& wire) {
    return ::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) == ssize_t(wire.size());
  }
  void end_sending() { ::shutdown(fd_, SHUT_WR); }

  struct Frame {
    bool masked = false;
    Opcode opcode = Opcode::binary;
    Bytes payload;
    bool operator==(const Frame&) const = default;
  };
  // Every frame the client sent until its end closed, unmasked; a frame cut short is left out.
  std::vector<Frame> frames_sent() {
    Bytes wire;
    std::uint8_t buf[4096];
    for (ssize_t n; (n = ::recv(fd_, buf, sizeof buf, 0)) > 0;) wire.insert(wire.end(), buf, buf + n);
    std::vector<Frame> frames;
    std::size_t at = 0;
    while (wire.size() - at >= 2) {
      Frame f;
      f.opcode = static_cast<Opcode>(wire[at] & 0x0F);
      f.masked = (wire[at + 1] & 0x80) != 0;
      std::size_t len = wire[at + 1] & 0x7F;
      at += 2;
      if (len >= 126 || wire.size() - at < (f.masked ? 4u : 0u) + len) break;
      const std::uint8_t* mask = wire.data() + at;
      if (f.masked) at += 4;
      for (std::size_t i = 0; i < len; ++i)
        f.payload.push_back(static_cast<std::uint8_t>(wire[at + i] ^ (f.masked ? mask[i % 4] : 0)));
      at += len;
      frames.push_back(std::move(f));
    }
    return frames;
  }

  std::unique_ptr<websocket::Connection> client;

 private:
  int fd_ = -1;
};

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes close_payload(int code, std::string_view reason = {}) {
  std::string p{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  p += reason;
  return text_bytes(p);
}
// A frame as a server sends it: unmasked, with the given first byte (FIN, reserved bits, opcode).
Bytes server_frame(std::uint8_t first, const Bytes& payload) {
  Bytes f{first, static_cast<std::uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WebSocketReceive, FramesFromTheServer) {
  using Frame = ServerEnd::Frame;
  struct Received {
    Opcode opcode;
    Bytes payload;
  };
  const Bytes hello = text_bytes("Hello");
  const Bytes not_utf8{0xC3, 0x28};
  const Bytes euro{0xE2, 0x82, 0xAC};
  const struct {
    const char* name;
    Bytes wire;
    // What receive() answers in turn, then the error that ends the stream.
    std::vector<Received> received;
    const char* error;
    // The frames the client sends back, all of them masked.
    std::vector<Frame> sent;
  } cases[] = {
      {"fragments are joined",
       {0x01, 0x02, 'o', 'k', 0x80, 0x01, '!'},
       {{Opcode::text, text_bytes("ok!")}},
       "connection ended",
       {}},
      // An empty payload while further bytes wait is read without copying anything.
      {"empty payloads",
       {0x81, 0x00, 0x81, 0x01, 'b', 0x81, 0x00},
       {{Opcode::text, {}}, {Opcode::text, text_bytes("b")}, {Opcode::text, {}}},
       "connection ended",
       {}},
      {"a ping is answered with its payload",
       server_frame(0x89, text_bytes("abc")) + server_frame(0x82, {7}),
       {{Opcode::ping, text_bytes("abc")}, {Opcode::binary, {7}}},
       "connection ended",
       {{true, Opcode::pong, text_bytes("abc")}}},
      {"a ping between fragments is answered and the message goes on",
       server_frame(0x01, text_bytes("Hel")) + server_frame(0x89, text_bytes("p")) +
           server_frame(0x80, text_bytes("lo")),
       {{Opcode::ping, text_bytes("p")}, {Opcode::text, hello}},
       "connection ended",
       {{true, Opcode::pong, text_bytes("p")}}},
      {"a pong between fragments",
       server_frame(0x02, {1}) + server_frame(0x8A, {}) + server_frame(0x00, {2}) + server_frame(0x80, {3}),
       {{Opcode::pong, {}}, {Opcode::binary, {1, 2, 3}}},
       "connection ended",
       {}},
      {"a character split between fragments",
       server_frame(0x01, {0xE2}) + server_frame(0x80, {0x82, 0xAC}),
       {{Opcode::text, euro}},
       "connection ended",
       {}},
      {"binary is not read as text",
       server_frame(0x82, not_utf8),
       {{Opcode::binary, not_utf8}},
       "connection ended",
       {}},
      {"reserved bit 1",
       server_frame(0xC1, hello),
       {},
       "reserved bits set",
       {{true, Opcode::close, close_payload(1002)}}},
      {"reserved bit 2",
       server_frame(0xA2, hello),
       {},
       "reserved bits set",
       {{true, Opcode::close, close_payload(1002)}}},
      {"reserved bit 3 on a ping",
       server_frame(0x99, hello),
       {},
       "reserved bits set",
       {{true, Opcode::close, close_payload(1002)}}},
      {"reserved bits on a continuation",
       server_frame(0x01, hello) + server_frame(0xF0, hello),
       {},
       "reserved bits set",
       {{true, Opcode::close, close_payload(1002)}}},
      {"a masked frame",
       {0x81, 0x82, 1, 2, 3, 4, 'o' ^ 1, 'k' ^ 2},
       {},
       "masked frame from the server",
       {{true, Opcode::close, close_payload(1002)}}},
      {"text that is not UTF-8",
       server_frame(0x81, not_utf8),
       {},
       "text message is not UTF-8",
       {{true, Opcode::close, close_payload(1007)}}},
      // The first fragment is refused before the rest of the message arrives.
      {"a fragment that cannot begin UTF-8",
       server_frame(0x01, {'a', 0xFF}),
       {},
       "text message is not UTF-8",
       {{true, Opcode::close, close_payload(1007)}}},
      {"a surrogate",
       server_frame(0x81, {0xED, 0xA0, 0x80}),
       {},
       "text message is not UTF-8",
       {{true, Opcode::close, close_payload(1007)}}},
      {"text that ends inside a character",
       server_frame(0x01, {'a'}) + server_frame(0x80, {0xE2, 0x82}),
       {},
       "text message is not UTF-8",
       {{true, Opcode::close, close_payload(1007)}}},
      {"a close is answered with its code",
       server_frame(0x88, close_payload(1001, "bye")) + server_frame(0x81, hello),
       {{Opcode::close, close_payload(1001, "bye")}},
       "connection closed",
       {{true, Opcode::close, close_payload(1001)}}},
      {"a close without a code",
       server_frame(0x88, {}),
       {{Opcode::close, {}}},
       "connection closed",
       {{true, Opcode::close, {}}}},
      {"a close between fragments",
       server_frame(0x01, hello) + server_frame(0x88, close_payload(1000)),
       {{Opcode::close, close_payload(1000)}},
       "connection closed",
       {{true, Opcode::close, close_payload(1000)}}},
      {"a close of one byte",
       server_frame(0x88, {0x03}),
       {},
       "bad close frame",
       {{true, Opcode::close, close_payload(1002)}}},
      {"a close whose reason is not UTF-8",
       server_frame(0x88, close_payload(1000) + not_utf8),
       {},
       "bad close frame",
       {{true, Opcode::close, close_payload(1002)}}},
      {"control frame too long",
       {0x89, 0x7e, 0x00, 0x7e},
       {},
       "bad control frame",
       {{true, Opcode::close, close_payload(1002)}}},
      {"fragmented control frame",
       server_frame(0x09, {}),
       {},
       "bad control frame",
       {{true, Opcode::close, close_payload(1002)}}},
      {"continuation first",
       {0x80, 0x00},
       {},
       "continuation without a message",
       {{true, Opcode::close, close_payload(1002)}}},
      {"new message inside a fragmented one",
       server_frame(0x01, hello) + server_frame(0x81, hello),
       {},
       "new message inside a fragmented one",
       {{true, Opcode::close, close_payload(1002)}}},
      {"unknown opcode", {0x83, 0x00}, {}, "unknown opcode", {{true, Opcode::close, close_payload(1002)}}},
      {"unknown control opcode",
       {0x8B, 0x00},
       {},
       "unknown opcode",
       {{true, Opcode::close, close_payload(1002)}}},
      // A continuation's 64-bit length that would wrap the running total is too large, not a
      // tiny allocation nor an exception.
      {"length that wraps the total",
       {0x01, 0x01, 0x61, 0x80, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {},
       "message too large",
       {{true, Opcode::close, close_payload(1009)}}},
      {"longest 64-bit length",
       {0x82, 0x7f, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
       {},
       "message too large",
       {{true, Opcode::close, close_payload(1009)}}},
      {"payload cut short", {0x82, 0x05, 1, 2}, {}, "connection ended", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerEnd server;
    ASSERT_TRUE(server.client);
    ASSERT_TRUE(server.send(c.wire));
    server.end_sending();
    // A case that goes wrong ends alone; the next one still runs.
    [&] {
      for (const auto& r : c.received) {
        auto m = server.client->receive();
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->opcode, r.opcode);
        EXPECT_EQ(m->payload, r.payload);
      }
      auto end = server.client->receive();
      ASSERT_FALSE(end);
      EXPECT_EQ(end.error(), c.error);
      // Once the connection has failed or closed, it stays so.
      auto again = server.client->receive();
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error(), "connection closed");
    }();
    server.client.reset();
    EXPECT_EQ(server.frames_sent(), c.sent);
  }
}

TEST(WebSocketReceive, CloseCodes) {
  // The codes a peer may send: those the protocol defines for use in a close frame, the
  // registered ones, and the ranges for libraries and applications.
  for (const int code :
       {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 3999, 4000, 4999}) {
    SCOPED_TRACE(code);
    ServerEnd server;
    ASSERT_TRUE(server.send(server_frame(0x88, close_payload(code, "é"))));
    server.end_sending();
    auto m = server.client->receive();
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->opcode, Opcode::close);
    server.client.reset();
    EXPECT_EQ(server.frames_sent(),
              (std::vector<ServerEnd::Frame>{{true, Opcode::close, close_payload(code)}}));
  }
  for (const int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 1100, 2000, 2999, 5000, 65535}) {
    SCOPED_TRACE(code);
    ServerEnd server;
    ASSERT_TRUE(server.send(server_frame(0x88, close_payload(code))));
    server.end_sending();
    auto m = server.client->receive();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), "bad close frame");
    server.client.reset();
    EXPECT_EQ(server.frames_sent(),
              (std::vector<ServerEnd::Frame>{{true, Opcode::close, close_payload(1002)}}));
  }
}

TEST(WebSocketClose, CloseSendsACloseFrameAndDropSendsNothing) {
  {
    // The server answers the close at once; the client's frame is a normal closure.
    ServerEnd server;
    ASSERT_TRUE(server.send(server_frame(0x88, close_payload(1000))));
    server.end_sending();
    server.client->close();
    EXPECT_EQ(server.frames_sent(),
              (std::vector<ServerEnd::Frame>{{true, Opcode::close, close_payload(1000)}}));
  }
  {
    // A server that has gone without answering does not hold the client up.
    ServerEnd server;
    server.end_sending();
    server.client->close();
    EXPECT_EQ(server.frames_sent(),
              (std::vector<ServerEnd::Frame>{{true, Opcode::close, close_payload(1000)}}));
    EXPECT_FALSE(server.client->receive());
  }
  {
    // After a close has been answered, closing sends nothing more.
    ServerEnd server;
    ASSERT_TRUE(server.send(server_frame(0x88, close_payload(1001))));
    server.end_sending();
    ASSERT_TRUE(server.client->receive());
    server.client->close();
    EXPECT_EQ(server.frames_sent(),
              (std::vector<ServerEnd::Frame>{{true, Opcode::close, close_payload(1001)}}));
  }
  {
    // A stream that was used raw is dropped without a frame.
    ServerEnd server;
    server.client->drop();
    EXPECT_TRUE(server.frames_sent().empty());
  }
}

TEST(WebSocketReceive, WithheldAnswersSendNothing) {
  using Answers = websocket::Connection::Answers;
  // What would draw an answer from the client: a ping, a close, and frames that fail the
  // connection. With the answers withheld, each is read by the same rules and nothing goes out.
  const struct {
    const char* name;
    Bytes wire;
    bool received;
  } cases[] = {
      {"ping", server_frame(0x89, text_bytes("abc")), true},
      {"close", server_frame(0x88, close_payload(1000, "bye")), true},
      {"bad close code", server_frame(0x88, close_payload(1005)), false},
      {"masked frame", {0x81, 0x81, 1, 2, 3, 4, 'a' ^ 1}, false},
      {"reserved bit", server_frame(0xC1, text_bytes("a")), false},
      {"text not UTF-8", server_frame(0x81, {0xC3, 0x28}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerEnd server;
    ASSERT_TRUE(server.send(c.wire));
    server.end_sending();
    EXPECT_EQ(server.client->receive(Answers::withhold).has_value(), c.received);
    server.client->drop();
    EXPECT_TRUE(server.frames_sent().empty());
  }
  // Withholding lasts one call: the next ping is answered as ever.
  ServerEnd server;
  ASSERT_TRUE(
      server.send(server_frame(0x89, text_bytes("1")) + server_frame(0x89, text_bytes("2"))));
  server.end_sending();
  ASSERT_TRUE(server.client->receive(Answers::withhold));
  ASSERT_TRUE(server.client->receive());
  server.client.reset();
  EXPECT_EQ(server.frames_sent(),
            (std::vector<ServerEnd::Frame>{{true, Opcode::pong, text_bytes("2")}}));
}

TEST(WebSocketReceive, RawReadsComeFirstThenFrames) {
  // What the handshake read past its reply serves the raw reads, then framing takes over.
  auto conn = over_bytes(Bytes{1, 2, 3} + server_frame(0x81, text_bytes("done")));
  ASSERT_TRUE(conn);
  std::uint8_t raw[3];
  ASSERT_TRUE(conn->read_exact(raw));
  EXPECT_EQ(Bytes(raw, raw + 3), (Bytes{1, 2, 3}));
  auto m = conn->receive();
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->payload, text_bytes("done"));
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

namespace {

// Through a proxy that the environment names, the connection asks for a tunnel first; a proxy
// that refuses it, ends the connection or stays silent fails the connection, the silent one
// when the connection's own time-out passes.
TEST(WebSocketProxy, ARefusedOrSilentTunnelFailsTheConnection) {
  const struct {
    testsupport::ConnectProxy::Answer answer;
    const char* error;
  } cases[] = {
      {testsupport::ConnectProxy::Answer::need_auth, "the proxy refused the tunnel: HTTP/1.1 407"},
      {testsupport::ConnectProxy::Answer::forbidden, "the proxy refused the tunnel: HTTP/1.1 403"},
      {testsupport::ConnectProxy::Answer::bad_gateway, "the proxy refused the tunnel: HTTP/1.1 502"},
      {testsupport::ConnectProxy::Answer::close, "the proxy ended the connection"},
      {testsupport::ConnectProxy::Answer::silent, "no answer from the proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testsupport::ConnectProxy proxy(c.answer);
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    const auto conn = websocket::Connection::connect("ws://service.invalid:9/kx/ws", std::chrono::milliseconds(300));
    ::unsetenv("http_proxy");
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().starts_with(c.error)) << conn.error();
    EXPECT_EQ(proxy.requests(),
              std::vector<std::string>{"CONNECT service.invalid:9 HTTP/1.1"});
  }
  // IPv6 targets are asked for in brackets; a wss address takes https_proxy.
  testsupport::ConnectProxy proxy(testsupport::ConnectProxy::Answer::forbidden);
  ::setenv("https_proxy", proxy.url().c_str(), 1);
  EXPECT_FALSE(websocket::Connection::connect("wss://[::1]:9/kx/ws"));
  ::unsetenv("https_proxy");
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"CONNECT [::1]:9 HTTP/1.1"});
}

}  // namespace
