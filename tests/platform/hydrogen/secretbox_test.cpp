#include "platform/hydrogen/vectors.h"

#include <random>

namespace {

using namespace hydrogen_test;

TEST(Secretbox, EncryptWithIvAndDecryptMatchTheVectors) {
  const json& sb = vectors().at("secretbox");
  for_each_backend([&] {
    for (const char* group : {"by_plaintext_length", "by_msg_id", "other_inputs"}) {
      ASSERT_FALSE(sb.at(group).empty());
      for (const json& c : sb.at(group)) {
        const Bytes key = from_hex(c.at("key"));
        const Bytes iv = from_hex(c.at("iv"));
        const Bytes plain = from_hex(c.at("plaintext"));
        const auto ctx = context(c);
        const uint64_t id = decimal_u64(c.at("msg_id"));
        SCOPED_TRACE(std::string(group) + " len " + std::to_string(plain.size()) + " id " +
                     std::to_string(id));
        Bytes cipher(plain.size() + hydro_secretbox_HEADERBYTES);
        ASSERT_EQ(hydro_internal::secretbox_encrypt_iv(cipher.data(), plain.data(), plain.size(),
                                                       id, ctx.data(), key.data(), iv.data()),
                  0);
        EXPECT_EQ(to_hex(cipher), c.at("ciphertext").get<std::string>());

        const Bytes expected = from_hex(c.at("ciphertext"));
        Bytes opened(plain.size());
        ASSERT_EQ(hydro_secretbox_decrypt(opened.data(), expected.data(), expected.size(), id,
                                          ctx.data(), key.data()),
                  0);
        EXPECT_EQ(opened, plain);
      }
    }
  });
}

TEST(Secretbox, MustFailCasesAreRejectedAndLeaveNoPlaintext) {
  for (const json& c : vectors().at("secretbox").at("must_fail")) {
    SCOPED_TRACE(c.at("why").get<std::string>());
    const Bytes key = from_hex(c.at("key"));
    const Bytes cipher = from_hex(c.at("ciphertext"));
    const auto ctx = context(c);
    // One byte more than the plaintext could be, to see that nothing past it is touched.
    const std::size_t body = cipher.size() >= hydro_secretbox_HEADERBYTES
                                 ? cipher.size() - hydro_secretbox_HEADERBYTES
                                 : 0;
    Bytes out(body + 1, 0xAA);
    EXPECT_EQ(hydro_secretbox_decrypt(out.data(), cipher.data(), cipher.size(),
                                      decimal_u64(c.at("msg_id")), ctx.data(), key.data()),
              -1);
    if (cipher.size() < hydro_secretbox_HEADERBYTES) {
      EXPECT_EQ(out, Bytes(body + 1, 0xAA)) << "short input written to";
    } else {
      EXPECT_TRUE(all_zero(out.data(), body)) << "plaintext left behind";
      EXPECT_EQ(out[body], 0xAA);
    }
  }
}

TEST(Secretbox, RoundTripsAndAnyFlippedByteFails) {
  std::mt19937 rng(42);
  uint8_t key[hydro_secretbox_KEYBYTES];
  hydro_random_buf(key, sizeof key);
  for_each_backend([&] {
    for (std::size_t len = 0; len <= 4100; len += (len < 70 ? 1 : 509)) {
      SCOPED_TRACE(len);
      Bytes m(len);
      for (auto& b : m)
        b = static_cast<uint8_t>(rng());
      const uint64_t id = rng();
      Bytes c(len + hydro_secretbox_HEADERBYTES);
      ASSERT_EQ(hydro_secretbox_encrypt(c.data(), m.data(), len, id, "roundtrp", key), 0);
      Bytes out(len);
      ASSERT_EQ(hydro_secretbox_decrypt(out.data(), c.data(), c.size(), id, "roundtrp", key), 0);
      ASSERT_EQ(out, m);
      // A flipped bit anywhere: header, body start, body end.
      for (std::size_t pos : {std::size_t{0}, std::size_t{19}, std::size_t{20}, std::size_t{35},
                              std::min(36 + len / 2, c.size() - 1), c.size() - 1}) {
        Bytes bad = c;
        bad[pos] ^= static_cast<uint8_t>(1u << (pos % 8));
        EXPECT_EQ(hydro_secretbox_decrypt(out.data(), bad.data(), bad.size(), id, "roundtrp", key),
                  -1)
            << pos;
        EXPECT_TRUE(all_zero(out.data(), out.size()));
      }
      EXPECT_EQ(hydro_secretbox_decrypt(out.data(), c.data(), c.size(), id + 1, "roundtrp", key),
                -1);
      EXPECT_EQ(hydro_secretbox_decrypt(out.data(), c.data(), c.size(), id, "roundtrq", key), -1);
    }
  });
}

TEST(Secretbox, EveryFlippedByteOfASmallBoxFails) {
  uint8_t key[hydro_secretbox_KEYBYTES];
  hydro_random_buf(key, sizeof key);
  const Bytes m = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l',
                   'd', '!', '!', '!', '!', '!', '!', '!', '!'};
  Bytes c(m.size() + hydro_secretbox_HEADERBYTES);
  ASSERT_EQ(hydro_secretbox_encrypt(c.data(), m.data(), m.size(), 7, "smallbox", key), 0);
  Bytes out(m.size());
  for (std::size_t pos = 0; pos < c.size(); ++pos) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes bad = c;
      bad[pos] ^= static_cast<uint8_t>(1u << bit);
      ASSERT_EQ(hydro_secretbox_decrypt(out.data(), bad.data(), bad.size(), 7, "smallbox", key), -1)
          << pos << ":" << bit;
    }
  }
}

TEST(Secretbox, WorksInPlace) {
  uint8_t key[hydro_secretbox_KEYBYTES];
  hydro_random_buf(key, sizeof key);
  for (std::size_t len : {0u, 5u, 16u, 33u, 1000u}) {
    Bytes m(len);
    for (std::size_t i = 0; i < len; ++i)
      m[i] = static_cast<uint8_t>(i * 7);
    // Plaintext placed right after the header space: c + 36 == m.
    Bytes buf(len + hydro_secretbox_HEADERBYTES);
    std::copy(m.begin(), m.end(), buf.begin() + hydro_secretbox_HEADERBYTES);
    ASSERT_EQ(hydro_secretbox_encrypt(buf.data(), buf.data() + hydro_secretbox_HEADERBYTES, len, 3,
                                      "inplace1", key),
              0);
    Bytes out(len);
    ASSERT_EQ(hydro_secretbox_decrypt(out.data(), buf.data(), buf.size(), 3, "inplace1", key), 0);
    EXPECT_EQ(out, m);
    // Decrypting over the ciphertext body.
    ASSERT_EQ(hydro_secretbox_decrypt(buf.data() + hydro_secretbox_HEADERBYTES, buf.data(),
                                      buf.size(), 3, "inplace1", key),
              0);
    EXPECT_TRUE(std::equal(m.begin(), m.end(), buf.begin() + hydro_secretbox_HEADERBYTES));
  }
}

} // namespace
