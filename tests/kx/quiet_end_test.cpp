// The end of the key exchange over a real connection on loopback, with the service's side
// scripted by the test: whatever the service sends after packet 3, the client reads it, sends
// nothing back and drops the connection, and the session is made.
#include "config/config.h"
#include "config/testing.h"
#include "kx/kx_ws.h"
#include "kx/service_end.h"
#include "platform/files/fd.h"
#include "platform/websocket/websocket.h"

#include <arpa/inet.h>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>

namespace {

using kx::Bytes;

// What the scripted service saw: the session keys it agreed on, and every byte that the client
// sent after packet 3 until its end of the connection closed (nothing when the stream broke).
struct ServiceSide {
  bool handshake_done = false;
  hydro_kx_session_keypair keys{};
  std::optional<Bytes> after_packet3;
};

// The service's reply to the opening handshake that `peer` has begun.
bool upgrade(kxtest::Peer& peer) {
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    std::uint8_t c;
    if (!peer.read_exact(&c, 1))
      return false;
    head += static_cast<char>(c);
  }
  const std::string marker = "Sec-WebSocket-Key: ";
  const auto at = head.find(marker);
  if (at == std::string::npos)
    return false;
  const auto end = head.find("\r\n", at);
  const std::string key = head.substr(at + marker.size(), end - at - marker.size());
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                            websocket::accept_key(key) + "\r\n\r\n";
  return peer.write_all(Bytes(reply.begin(), reply.end()));
}

// Accepts one connection, upgrades it, answers the key exchange, then sends `last` and reads
// until the client's end closes.
ServiceSide serve_once(int listener, const Bytes& last) {
  ServiceSide seen;
  kxtest::Peer peer(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  if (!upgrade(peer))
    return seen;
  const auto packet1 = peer.read_packet();
  if (!packet1 || packet1->size() != hydro_kx_XX_PACKET1BYTES)
    return seen;
  hydro_kx_keypair static_kp;
  hydro_kx_keygen(&static_kp);
  hydro_kx_state state{};
  Bytes packet2(hydro_kx_XX_PACKET2BYTES);
  if (hydro_kx_xx_2(&state, packet2.data(), packet1->data(), nullptr, &static_kp) != 0 ||
      !peer.write_packet(packet2))
    return seen;
  const auto packet3 = peer.read_packet();
  if (!packet3 || packet3->size() != hydro_kx_XX_PACKET3BYTES ||
      hydro_kx_xx_4(&state, &seen.keys, nullptr, packet3->data(), nullptr) != 0)
    return seen;
  seen.handshake_done = true;
  if (peer.write_all(last))
    seen.after_packet3 = peer.read_to_end();
  return seen;
}

std::string hex(const Bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (const auto c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

struct LastMessage {
  const char* name;
  Bytes wire;
};

class QuietEnd : public ::testing::TestWithParam<LastMessage> {
protected:
  void TearDown() override { config::testing::clear_config(); }
};

TEST_P(QuietEnd, NothingGoesBackAfterPacket3AndTheSessionIsMade) {
  const files::Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);

  config::Config cfg = config::default_config();
  cfg.http_protocol = "http";
  cfg.ws_protocol = "ws";
  cfg.host = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  config::set_config(cfg);

  auto service =
      std::async(std::launch::async, [&] { return serve_once(listener.get(), GetParam().wire); });
  auto session = kx::kx_handshake();
  const ServiceSide seen = service.get();

  ASSERT_TRUE(seen.handshake_done);
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(std::equal(session->rx.begin(), session->rx.end(), seen.keys.tx));
  EXPECT_TRUE(std::equal(session->tx.begin(), session->tx.end(), seen.keys.rx));
  ASSERT_TRUE(seen.after_packet3) << "the connection broke instead of ending";
  EXPECT_EQ(hex(*seen.after_packet3), "") << "the client answered after packet 3";
}

INSTANTIATE_TEST_SUITE_P(Messages, QuietEnd,
                         ::testing::Values(LastMessage{"Close", {0x88, 0x02, 0x03, 0xE8}},
                                           LastMessage{"Ping", {0x89, 0x04, 'p', 'i', 'n', 'g'}},
                                           LastMessage{"Text", {0x81, 0x02, 'o', 'k'}}),
                         [](const ::testing::TestParamInfo<LastMessage>& m) {
                           return std::string(m.param.name);
                         });

} // namespace
