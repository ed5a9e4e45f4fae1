/*
 * Pins the packet scrambling used by the handshake, a keyed XOR with a 34-character key followed
 * by a chain of neighbouring XORs, and checks that scramble and unscramble undo each other, plus
 * how a session's token is derived and wiped.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "kx/kx_ws.h"
#include "platform/text/text.h"

namespace {

using kx::Bytes;

TEST(PacketScrambling, ChainExampleWithoutKey) {
  // With an all-zero key the key step changes nothing, which leaves the chain alone.
  const std::string zero_key(34, '\0');
  Bytes p{0x01, 0x02, 0x03};
  kx::scramble_packet(p, zero_key);
  // The chain XORs each byte with the next and the last with the new first byte: 01^02=03,
  // 02^03=01, then 03^03=00.
  EXPECT_EQ(p, (Bytes{0x03, 0x01, 0x00}));
  kx::unscramble_packet(p, zero_key);
  EXPECT_EQ(p, (Bytes{0x01, 0x02, 0x03}));
}

TEST(PacketScrambling, KeyStepThenChainByHand) {
  const std::string key = "Tk7pQ2vX9mR4sL8wZ1nB6cY3hD5fJ0gAeW";
  Bytes p(40);
  std::iota(p.begin(), p.end(), std::uint8_t{7});
  Bytes q = p;
  // The key repeats every 34 bytes, so bytes 34 to 39 use key characters 0 to 5.
  for (std::size_t i = 0; i < q.size(); ++i) q[i] = static_cast<std::uint8_t>(q[i] ^ key[i % 34]);
  Bytes c(q.size());
  for (std::size_t i = 0; i + 1 < q.size(); ++i) c[i] = static_cast<std::uint8_t>(q[i] ^ q[i + 1]);
  // The last byte uses c[0], the already chained first byte, not q[0].
  c.back() = static_cast<std::uint8_t>(q.back() ^ c[0]);
  Bytes s = p;
  kx::scramble_packet(s, key);
  EXPECT_EQ(s, c);
}

TEST(PacketScrambling, DirectionsAreInversesForEveryHandshakeLength) {
  const std::string key = "Tk7pQ2vX9mR4sL8wZ1nB6cY3hD5fJ0gAeW";
  for (const std::size_t n : {2u, 48u, 64u, 96u}) {
    SCOPED_TRACE(n);
    Bytes p(n);
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 37 + 11);
    Bytes s = p;
    kx::scramble_packet(s, key);
    // Scrambling must change each sample, so a step that did nothing would fail here.
    EXPECT_NE(s, p);
    kx::unscramble_packet(s, key);
    EXPECT_EQ(s, p);
    // And the other way round: what the service scrambles, we restore.
    Bytes r = p;
    kx::unscramble_packet(r, key);
    kx::scramble_packet(r, key);
    EXPECT_EQ(r, p);
  }
}

TEST(PacketScrambling, AnotherKeyDoesNotRestore) {
  Bytes p(96, 0x42);
  Bytes s = p;
  kx::scramble_packet(s, std::string(34, 'a'));
  kx::unscramble_packet(s, std::string(34, 'b'));
  EXPECT_NE(s, p);
}

TEST(KxSession, TokenIsSha256OfRxThenTx) {
  std::array<std::uint8_t, 32> rx{}, tx{};
  for (std::size_t i = 0; i < 32; ++i) {
    rx[i] = static_cast<std::uint8_t>(i);
    tx[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  const kx::KxSession s = kx::new_kx_session(rx, tx);
  Bytes rx_tx(rx.begin(), rx.end()), tx_rx(tx.begin(), tx.end());
  rx_tx.insert(rx_tx.end(), tx.begin(), tx.end());
  tx_rx.insert(tx_rx.end(), rx.begin(), rx.end());
  // The token is the hex SHA-256 of rx followed by tx; the next check shows that the order
  // matters.
  EXPECT_EQ(s.kx_token, text::to_hex(text::sha256(rx_tx)));
  EXPECT_NE(s.kx_token, text::to_hex(text::sha256(tx_rx)));
  EXPECT_EQ(s.kx_token.size(), 64u);
  EXPECT_EQ(s.kx_token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s.rx, rx);
  EXPECT_EQ(s.tx, tx);
}

TEST(KxSession, MovedFromSessionIsWiped) {
  std::array<std::uint8_t, 32> k{};
  k.fill(0x55);
  kx::KxSession a = kx::new_kx_session(k, k);
  kx::KxSession b = std::move(a);
  EXPECT_EQ(b.rx, k);
  // Moving out zeroes the source's rx and empties its token.
  EXPECT_EQ(a.rx, (std::array<std::uint8_t, 32>{}));  // NOLINT: checking the moved-from state
  EXPECT_TRUE(a.kx_token.empty());
}

}  // namespace
