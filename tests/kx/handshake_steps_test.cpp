// The key exchange's steps over a socket pair, with the service's side played by the test, for
// the failures a real service cannot be made to cause on cue.
#include "config/config.h"
#include "config/testing.h"
#include "kx/kx_ws.h"
#include "kx/service_end.h"
#include "platform/text/text.h"
#include "platform/websocket/websocket.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using kx::Bytes;
using kxtest::Peer;

class HandshakeSteps : public ::testing::Test {
protected:
  void SetUp() override {
    config::set_config(config::default_config());
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_fd = fds[0];
    conn = websocket::Connection::adopt(fds[0]);
    peer = std::make_unique<Peer>(fds[1]);
  }
  void TearDown() override { config::testing::clear_config(); }

  // Runs the client's side on its own thread while the test plays the service.
  std::future<std::expected<kx::KxSession, std::string>>
  start(kx::InitiateStep initiate = hydro_kx_xx_1) {
    return std::async(std::launch::async,
                      [this, initiate] { return kx::kx_handshake_on(*conn, initiate); });
  }

  // The service's answer to packet 1; its state is kept for packet 3. `then` runs between the
  // two packets.
  void answer_packet1(const std::function<void()>& then = [] {}) {
    const auto packet1 = peer->read_packet();
    ASSERT_TRUE(packet1);
    then();
    ASSERT_EQ(packet1->size(), hydro_kx_XX_PACKET1BYTES);
    hydro_kx_keypair static_kp;
    hydro_kx_keygen(&static_kp);
    std::memset(&state, 0, sizeof state);
    Bytes packet2(hydro_kx_XX_PACKET2BYTES);
    ASSERT_EQ(hydro_kx_xx_2(&state, packet2.data(), packet1->data(), nullptr, &static_kp), 0);
    ASSERT_TRUE(peer->write_packet(packet2));
  }
  void take_packet3() {
    const auto packet3 = peer->read_packet();
    ASSERT_TRUE(packet3);
    ASSERT_EQ(packet3->size(), hydro_kx_XX_PACKET3BYTES);
    ASSERT_EQ(hydro_kx_xx_4(&state, &keys, nullptr, packet3->data(), nullptr), 0);
  }

  int client_fd = -1;
  std::unique_ptr<websocket::Connection> conn;
  std::unique_ptr<Peer> peer;
  hydro_kx_state state{};
  hydro_kx_session_keypair keys{};
};

int failing_initiate(hydro_kx_state*, std::uint8_t*, const std::uint8_t*) {
  return -1;
}

TEST_F(HandshakeSteps, AFailedFirstStepSendsNothing) {
  const auto session = start(failing_initiate).get();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), kx::kx_errors::initiate);
  EXPECT_TRUE(peer->sees_end());
}

TEST_F(HandshakeSteps, AServiceGoneBeforePacket1) {
  peer->close();
  const auto session = start().get();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), kx::kx_errors::send_packet1);
}

TEST_F(HandshakeSteps, AStreamThatTakesNothingAfterPacket2) {
  auto client = start();
  // The client's sending side ends before packet 2 arrives, so that packet 3 cannot go out.
  answer_packet1([&] { ::shutdown(client_fd, SHUT_WR); });
  const auto session = client.get();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error(), kx::kx_errors::send_packet3);
}

TEST_F(HandshakeSteps, TheClientWaitsForTheServicesMessageAfterPacket3) {
  auto client = start();
  answer_packet1();
  take_packet3();
  // The service holds its message back; the client must still be waiting for it, connection open.
  EXPECT_EQ(client.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  const std::string done = "ok";
  ASSERT_TRUE(
      peer->write_all(websocket::encode_frame(websocket::Opcode::text, text::as_bytes(done))));
  auto session = client.get();
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(std::equal(session->rx.begin(), session->rx.end(), keys.tx));
  EXPECT_TRUE(std::equal(session->tx.begin(), session->tx.end(), keys.rx));
  EXPECT_TRUE(peer->sees_end());
}

TEST_F(HandshakeSteps, TheMessageAfterPacket3IsNotExamined) {
  // Whatever follows packet 3, a frame no reader could take included, the session stands.
  auto client = start();
  answer_packet1();
  take_packet3();
  ASSERT_TRUE(peer->write_all(
      Bytes{0x01, 0x01, 0x61, 0x80, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}));
  auto session = client.get();
  ASSERT_TRUE(session) << session.error();
  EXPECT_TRUE(std::equal(session->rx.begin(), session->rx.end(), keys.tx));
}

} // namespace
