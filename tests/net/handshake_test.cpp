// The key exchange against the stand-in service, its misbehaviours one by one.
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/testing.h"
#include "kx/kx_ws.h"
#include "platform/websocket/websocket.h"
#include "support/connect_proxy.h"
#include "support/course_service.h"
#include "support/cut_server.h"
#include "tovik/build_settings.h"

#include <atomic>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <thread>

namespace {

using testsupport::CourseService;

class Handshake : public ::testing::Test {
 protected:
  void point_at(const std::string& host) {
    config::testing::set_main_api_host(host);
    config::set_config(config::default_config());
  }
  void TearDown() override {
    config::testing::reset_main_api_host();
    config::testing::clear_config();
  }
  std::expected<kx::KxSession, std::string> quiet_handshake(
      std::chrono::milliseconds time_limit = kx::handshake_time_limit) {
    testing::internal::CaptureStdout();
    auto r = kx::kx_handshake(time_limit);
    printed = testing::internal::GetCapturedStdout();
    return r;
  }
  std::string printed;
};

TEST_F(Handshake, PlainSucceedsAndPrintsTheUrl) {
  CourseService service;
  point_at(service.host());
  auto s = quiet_handshake();
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(printed, "kx connecting to: ws://" + service.host() + "/kx/ws\n");
  EXPECT_EQ(s->kx_token.size(), 64u);
  // A second exchange has fresh keys.
  auto again = quiet_handshake();
  ASSERT_TRUE(again);
  EXPECT_NE(again->rx, s->rx);
  EXPECT_NE(again->kx_token, s->kx_token);
  // The upgrade carried exactly the headers of the opening handshake.
  const auto log = service.requests();
  ASSERT_GE(log.size(), 1u);
  std::vector<std::string> names;
  for (const auto& h : log[0]["headers"]) names.push_back(h[0]);
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(log[0]["target"], "/kx/ws");
}

TEST_F(Handshake, EachMisbehaviourGivesItsText) {
  const struct {
    const char* fault;
    const char* text;  // nullptr: the exchange succeeds
  } cases[] = {
      {"close-after-upgrade", "Failed to receive packet2"},
      {"close-before-packet2", "Failed to receive packet2"},
      {"packet2-length=0", "Failed to convert packet2"},
      {"packet2-length=95", "Failed to convert packet2"},
      {"packet2-length=97", "Failed to convert packet2"},
      {"packet2-wrong-key", "Invalid input"},
      // Bytes that come in the same segment as the 101 reply are the start of the packet stream:
      // the garbage packet 2 in it is read (and refused), not lost.
      {"coalesce-101", "Invalid input"},
      {"close-after-packet3", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    CourseService service({"--kx-fault", c.fault});
    point_at(service.host());
    auto s = quiet_handshake();
    if (c.text) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error(), c.text);
    } else {
      EXPECT_TRUE(s) << s.error();
    }
  }
}

TEST_F(Handshake, NothingListeningIsAConnectionFailure) {
  std::string host;
  {
    CourseService gone;
    host = gone.host();
  }
  point_at(host);
  EXPECT_EQ(quiet_handshake().error(), "无法连接到服务器，请检查网络或接入点设置");
}

TEST_F(Handshake, AServiceThatIsNotAWebSocketIsAConnectionFailure) {
  // A plain HTTP server that answers the upgrade with an ordinary reply: the version endpoint.
  CourseService service;
  config::set_config(config::Config{"http", "ws", service.host() + "/public/version-hash?", settings::packet_key});
  EXPECT_EQ(quiet_handshake().error(), "无法连接到服务器，请检查网络或接入点设置");
}

class TlsHandshake : public Handshake {
 protected:
  void SetUp() override { ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1); }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    Handshake::TearDown();
  }
  static std::vector<std::string> tls_args(const std::string& name) { return testsupport::TestCerts::tls_args(name); }
};

TEST_F(TlsHandshake, NameUnderLocalhostTrustedThroughTheEnvironment) {
  CourseService service(tls_args("server"));
  point_at(service.host("api.tovik.localhost"));
  ASSERT_EQ(config::get_config().ws_protocol, "wss");
  auto s = quiet_handshake();
  EXPECT_TRUE(s) << s.error();
  // A name under the main host matches the wildcard.
  point_at(service.host("api.tovik.localhost"));
  config::set_config(config::config_for_endpoint("abc"));
  EXPECT_TRUE(quiet_handshake());
}

TEST_F(TlsHandshake, CertificateForAnotherHostIsRefused) {
  CourseService service(tls_args("wrong"));
  point_at(service.host("api.tovik.localhost"));
  EXPECT_EQ(quiet_handshake().error(), "无法连接到服务器，请检查网络或接入点设置");
}

TEST_F(TlsHandshake, CertificateOfAnUntrustedCaIsRefused) {
  ::unsetenv("SSL_CERT_FILE");
  CourseService service(tls_args("server"));
  point_at(service.host("api.tovik.localhost"));
  EXPECT_EQ(quiet_handshake().error(), "无法连接到服务器，请检查网络或接入点设置");
}

TEST_F(TlsHandshake, AWildcardCoversOneLabelOnly) {
  // "*.tovik.localhost" covers one label only: a.b.tovik.localhost is not covered by it, and no
  // name of the certificate covers it otherwise.
  CourseService service(tls_args("server"));
  config::set_config(config::Config{"https", "wss", service.host("a.b.tovik.localhost"), settings::packet_key});
  EXPECT_EQ(quiet_handshake().error(), "无法连接到服务器，请检查网络或接入点设置");
}

// A key-exchange service on 127.0.0.1 that answers one connection, and hands over the 101 reply,
// packet 2 or (to a client that starts TLS) a TLS record a byte at a time at its own pace. It
// stops as soon as the client's end closes, and counts what it handed over.
class TricklingService {
public:
  enum class Trickle { none, upgrade_reply, packet2, tls_record };

  explicit TricklingService(Trickle trickle) : trickle_(trickle) {
    int port = 0;
    listener_ = testsupport::listen_loopback(port);
    EXPECT_GE(listener_, 0);
    host_ = "127.0.0.1:" + std::to_string(port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TricklingService() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  const std::string& host() const { return host_; }
  // The bytes of the 101 reply and of packet 2 that went out, and how many there are in all.
  std::size_t handed_over() const { return handed_over_; }
  std::size_t in_all() const { return in_all_; }

private:
  // One byte every pace, unless the client's end closes first (which ends the trickle).
  static constexpr std::chrono::milliseconds pace{25};

  void serve() {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      return;
    exchange(fd);
    ::close(fd);
  }
  void exchange(int fd) {
    if (trickle_ == Trickle::tls_record) {
      // Whatever the client's hello holds, the answer is a handshake record of 256 bytes.
      char hello[4096];
      if (::recv(fd, hello, sizeof hello, 0) <= 0)
        return;
      std::string record = "\x16\x03\x03\x01";
      record += '\0';
      record.append(256, '\0');
      in_all_ = record.size();
      (void)hand_over(fd, record, true);
      return;
    }
    const std::string request = testsupport::read_http_message(fd);
    const auto at = request.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos)
      return;
    const std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
    const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                              websocket::accept_key(key) + "\r\n\r\n";
    in_all_ = reply.size() + 4 + hydro_kx_XX_PACKET2BYTES;
    if (!hand_over(fd, reply, trickle_ == Trickle::upgrade_reply))
      return;
    exchange_packets(fd);
  }
  void exchange_packets(int fd) {
    const std::string key = config::get_config().packet_key;
    kx::Bytes packet1(4 + hydro_kx_XX_PACKET1BYTES);
    if (!read_exact(fd, packet1))
      return;
    kx::Bytes payload1(packet1.begin() + 4, packet1.end());
    kx::unscramble_packet(payload1, key);
    hydro_kx_keypair static_kp;
    hydro_kx_keygen(&static_kp);
    hydro_kx_state state{};
    kx::Bytes packet2(hydro_kx_XX_PACKET2BYTES);
    if (hydro_kx_xx_2(&state, packet2.data(), payload1.data(), nullptr, &static_kp) != 0)
      return;
    kx::scramble_packet(packet2, key);
    std::string framed{static_cast<char>(packet2.size()), 0, 0, 0};
    framed.append(packet2.begin(), packet2.end());
    if (!hand_over(fd, framed, trickle_ == Trickle::packet2))
      return;
    kx::Bytes packet3(4 + hydro_kx_XX_PACKET3BYTES);
    if (!read_exact(fd, packet3))
      return;
    // The message after packet 3 is a binary frame that the client does not look at.
    const std::string message = "\x82\x02ok";
    (void)!::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
  }
  bool hand_over(int fd, const std::string& bytes, bool trickle) {
    if (!trickle) {
      if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(bytes.size()))
        return false;
      handed_over_ += bytes.size();
      return true;
    }
    for (const char b : bytes) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(pace.count())) != 0)
        return false; // the client's end closed (or wrote out of turn)
      if (::send(fd, &b, 1, MSG_NOSIGNAL) != 1)
        return false;
      ++handed_over_;
    }
    return true;
  }
  static bool read_exact(int fd, kx::Bytes& out) {
    for (std::size_t got = 0; got < out.size();) {
      const ssize_t n = ::recv(fd, out.data() + got, out.size() - got, 0);
      if (n <= 0)
        return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  Trickle trickle_;
  int listener_ = -1;
  std::string host_;
  std::thread thread_;
  std::atomic<std::size_t> handed_over_{0};
  std::atomic<std::size_t> in_all_{0};
};

// The exchange as a whole has one time limit, from the connection to packet 3: a service that
// keeps every read waiting a little, but never long, is cut off at the limit like a silent one.
TEST_F(Handshake, OneTimeLimitCoversTheWholeExchange) {
  using Trickle = TricklingService::Trickle;
  const struct {
    const char* name;
    Trickle trickle;
    std::chrono::milliseconds time_limit;
    bool succeeds;
  } cases[] = {
      {"an exchange at the service's full speed", Trickle::none, kx::handshake_time_limit, true},
      {"the 101 reply a byte at a time", Trickle::upgrade_reply, std::chrono::milliseconds(300),
       false},
      {"packet 2 a byte at a time", Trickle::packet2, std::chrono::milliseconds(300), false},
      {"the TLS handshake a byte at a time", Trickle::tls_record, std::chrono::milliseconds(300),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TricklingService service(c.trickle);
    const bool tls = c.trickle == Trickle::tls_record;
    config::set_config(config::Config{tls ? "https" : "http", tls ? "wss" : "ws", service.host(),
                                      settings::packet_key});
    auto s = quiet_handshake(c.time_limit);
    if (c.succeeds) {
      EXPECT_TRUE(s) << s.error();
      EXPECT_EQ(service.handed_over(), service.in_all());
    } else {
      EXPECT_EQ(s ? "(a session)" : s.error(), kx::kx_errors::connect);
      // The limit, not the end of the trickle, ended the exchange.
      EXPECT_LT(service.handed_over(), service.in_all());
    }
  }
}

// The limit holds from the first byte: a proxy that grants its tunnel a byte at a time is cut
// off like a trickling service, and the exchange never reaches the service.
TEST_F(Handshake, OneTimeLimitCoversTheProxysTunnel) {
  CourseService service;
  point_at(service.host());
  testsupport::ConnectProxy proxy(testsupport::ConnectProxy::Answer::trickle);
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  auto s = quiet_handshake(std::chrono::milliseconds(300));
  ::unsetenv("http_proxy");
  EXPECT_EQ(s ? "(a session)" : s.error(), kx::kx_errors::connect);
  EXPECT_EQ(proxy.tunnels().size(), 1u);
  EXPECT_LT(proxy.trickled(),
            std::string_view("HTTP/1.1 200 Connection established\r\n\r\n").size());
  EXPECT_TRUE(service.requests().empty());
}

}  // namespace

namespace {

TEST(WebSocketClient, ASilentServiceIsCutOff) {
  CourseService service({"--kx-fault", "silent"});
  auto conn = websocket::Connection::connect("ws://" + service.host() + "/kx/ws", std::chrono::milliseconds(300));
  ASSERT_TRUE(conn) << conn.error();
  std::uint8_t b[4];
  EXPECT_FALSE((*conn)->read_exact(b));
  EXPECT_FALSE((*conn)->receive());
}

}  // namespace
