// The key exchange against the stand-in service, its misbehaviours one by one.
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/testing.h"
#include "kx/kx_ws.h"
#include "platform/websocket/websocket.h"
#include "support/course_service.h"
#include "tovik/build_settings.h"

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
  std::expected<kx::KxSession, std::string> quiet_handshake() {
    testing::internal::CaptureStdout();
    auto r = kx::kx_handshake();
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
