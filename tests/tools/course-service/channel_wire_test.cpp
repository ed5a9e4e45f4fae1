// The stand-in service's own packet scrambling and session token, against answers worked out by
// hand from their definitions (not by the client's code, which these must agree with on the
// wire).
#include "course-service/channel_wire.h"

#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string hex(const Bytes& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

constexpr char key[] = "abcdefghijklmnopqrstuvwxyz01234567"; // 34 characters, like a packet key

TEST(ChannelWire, ScramblingChainsEachByteWithItsSuccessorAndTheLastWithTheFirst) {
  // The chain alone: 01 02 03 goes out as 03 01 00.
  Bytes chain{1, 2, 3};
  course::wire::scramble(chain, "");
  EXPECT_EQ(chain, (Bytes{3, 1, 0}));
  course::wire::unscramble(chain, "");
  EXPECT_EQ(chain, (Bytes{1, 2, 3}));

  // A packet 1 of the bytes 0..47 with the key: the key step first, then the chain.
  Bytes packet(48);
  std::iota(packet.begin(), packet.end(), std::uint8_t{0});
  course::wire::scramble(packet, key);
  EXPECT_EQ(hex(packet), "0202060602020e0e0202060602021e1e0202060602020e0e024900040004003c0055"
                         "02060602020e0e02020606020243");
}

TEST(ChannelWire, UnscramblingUndoesScramblingForEveryPacketLength) {
  std::mt19937 random(7);
  for (std::size_t n = 2; n <= 200; ++n) {
    Bytes payload(n);
    for (auto& b : payload)
      b = static_cast<std::uint8_t>(random());
    Bytes wire = payload;
    course::wire::scramble(wire, key);
    EXPECT_NE(wire, payload) << n;
    course::wire::unscramble(wire, key);
    EXPECT_EQ(wire, payload) << n;
  }
}

TEST(ChannelWire, TheTokenIsTheDigestOfTheClientsReceiveKeyThenItsTransmitKey) {
  // The client's receive key is the service's transmit key: bytes 0..31 here, then 32..63.
  course::wire::Key service_tx, service_rx;
  std::iota(service_tx.begin(), service_tx.end(), std::uint8_t{0});
  std::iota(service_rx.begin(), service_rx.end(), std::uint8_t{32});
  // SHA-256 of the bytes 0..63.
  EXPECT_EQ(course::wire::session_token(service_rx, service_tx),
            "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108");
  EXPECT_NE(course::wire::session_token(service_tx, service_rx),
            course::wire::session_token(service_rx, service_tx));
}

} // namespace
