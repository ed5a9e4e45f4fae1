#include "platform/hydrogen/vectors.h"

#include <cstring>

namespace {

using namespace hydrogen_test;
using hydro_internal::kx_xx_1_with_ephemeral;
using hydro_internal::kx_xx_2_with_ephemeral;

hydro_kx_keypair keypair(const json& j) {
  hydro_kx_keypair kp{};
  const Bytes sk = from_hex(j.at("sk"));
  const Bytes pk = from_hex(j.at("pk"));
  std::memcpy(kp.sk, sk.data(), sizeof kp.sk);
  std::memcpy(kp.pk, pk.data(), sizeof kp.pk);
  return kp;
}

template <std::size_t N> std::string hex(const uint8_t (&a)[N]) {
  return to_hex(a, N);
}

TEST(X25519, LibrarySemanticsIncludingBit255AndZeroResults) {
  const json& cases = vectors().at("x25519").at("scalarmult");
  int disagreeing = 0;
  for (const json& c : cases) {
    SCOPED_TRACE(c.at("name").get<std::string>());
    const Bytes sk = from_hex(c.at("scalar"));
    const Bytes u = from_hex(c.at("u"));
    uint8_t out[32];
    const int rc = hydro_internal::x25519(out, sk.data(), u.data());
    // Handing over the own public key is only a shortcut: same result, same failures.
    uint8_t own_pk[32];
    ASSERT_EQ(hydro_internal::x25519_base(own_pk, sk.data()), 0);
    uint8_t out2[32];
    const int rc2 = hydro_internal::x25519(out2, sk.data(), u.data(), own_pk);
    if (c.at("out").is_null()) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(rc2, -1);
    } else {
      ASSERT_EQ(rc, 0);
      ASSERT_EQ(rc2, 0);
      EXPECT_EQ(hex(out), c.at("out").get<std::string>());
      EXPECT_EQ(hex(out2), hex(out));
    }
    if (!c.at("agree").get<bool>())
      ++disagreeing;
  }
  // The two inputs with bit 255 set, where OpenSSL alone would give another answer.
  EXPECT_EQ(disagreeing, 2);
}

TEST(X25519, BasePointGivesThePublicKey) {
  for (const json& c : vectors().at("x25519").at("scalarmult")) {
    if (c.at("u") != "0900000000000000000000000000000000000000000000000000000000000000")
      continue;
    const Bytes sk = from_hex(c.at("scalar"));
    uint8_t pk[32];
    ASSERT_EQ(hydro_internal::x25519_base(pk, sk.data()), 0);
    EXPECT_EQ(hex(pk), c.at("out").get<std::string>());
  }
}

TEST(KxKeygen, DeterministicMatchesTheVectors) {
  for_each_backend([&] {
    for (const json& c : vectors().at("kx").at("keygen_deterministic")) {
      const Bytes seed = from_hex(c.at("seed"));
      hydro_kx_keypair kp;
      hydro_kx_keygen_deterministic(&kp, seed.data());
      EXPECT_EQ(hex(kp.sk), c.at("sk").get<std::string>());
      EXPECT_EQ(hex(kp.pk), c.at("pk").get<std::string>());
    }
  });
}

TEST(KxKeygen, PublicKeyOfRandomSamplesAndFreshPairs) {
  for (const json& c : vectors().at("kx").at("keygen_random_samples")) {
    const Bytes sk = from_hex(c.at("sk"));
    uint8_t pk[32];
    ASSERT_EQ(hydro_internal::x25519_base(pk, sk.data()), 0);
    EXPECT_EQ(hex(pk), c.at("pk").get<std::string>());
  }
  hydro_kx_keypair a;
  hydro_kx_keypair b;
  hydro_kx_keygen(&a);
  hydro_kx_keygen(&b);
  EXPECT_NE(hex(a.sk), hex(b.sk));
  uint8_t pk[32];
  ASSERT_EQ(hydro_internal::x25519_base(pk, a.sk), 0);
  EXPECT_EQ(hex(pk), hex(a.pk));
}

// A handshake of the vectors: key pairs and the ephemeral secrets to inject.
struct Handshake {
  hydro_kx_keypair is, rs, ie, re;
};

Handshake handshake(const json& c) {
  return {keypair(c.at("initiator_static")), keypair(c.at("responder_static")),
          keypair(c.at("initiator_ephemeral")), keypair(c.at("responder_ephemeral"))};
}

// Fresh static key pairs for the initiator and the responder.
struct StaticPairs {
  hydro_kx_keypair is{}, rs{};
  StaticPairs() {
    hydro_kx_keygen(&is);
    hydro_kx_keygen(&rs);
  }
};

// Both sides of one handshake and everything they exchange.
struct HandshakeRun {
  hydro_kx_state ini{}, res{};
  uint8_t p1[hydro_kx_XX_PACKET1BYTES]{};
  uint8_t p2[hydro_kx_XX_PACKET2BYTES]{};
  uint8_t p3[hydro_kx_XX_PACKET3BYTES]{};
  hydro_kx_session_keypair ik{}, rk{};
  uint8_t i_peer[32]{}, r_peer[32]{};
  int rc2 = 0, rc3 = 0, rc4 = 0;
};

TEST(KxXX, HandshakesMatchTheVectors) {
  for_each_backend([&] {
    for (const json& c : vectors().at("kx").at("xx")) {
      SCOPED_TRACE(c.at("note").get<std::string>());
      const Handshake h = handshake(c);
      const json& dbg = c.at("debug");
      HandshakeRun r;
      auto& [ini, res, p1, p2, p3, ik, rk, i_peer, r_peer, rc2, rc3, rc4] = r;

      ASSERT_EQ(kx_xx_1_with_ephemeral(&ini, p1, nullptr, h.ie.sk), 0);
      EXPECT_EQ(hex(p1), c.at("packet1").get<std::string>());
      EXPECT_EQ(hex(ini.eph_kp.pk), hex(h.ie.pk));
      EXPECT_EQ(to_hex(state_bytes(ini.h_st.state)),
                dbg.at("initiator_transcript_after_xx_1").at("state"));
      EXPECT_EQ(ini.h_st.buf_off, dbg.at("initiator_transcript_after_xx_1").at("offset"));

      ASSERT_EQ(kx_xx_2_with_ephemeral(&res, p2, p1, nullptr, &h.rs, h.re.sk), 0);
      EXPECT_EQ(hex(p2), c.at("packet2").get<std::string>());
      EXPECT_EQ(hex(res.eph_kp.pk), hex(h.re.pk));
      EXPECT_EQ(to_hex(state_bytes(res.h_st.state)),
                dbg.at("responder_transcript_after_xx_2").at("state"));
      EXPECT_EQ(res.h_st.buf_off, dbg.at("responder_transcript_after_xx_2").at("offset"));

      ASSERT_EQ(hydro_kx_xx_3(&ini, &ik, p3, i_peer, p2, nullptr, &h.is), 0);
      EXPECT_EQ(hex(p3), c.at("packet3").get<std::string>());
      EXPECT_EQ(hex(ik.rx), c.at("initiator_session").at("rx").get<std::string>());
      EXPECT_EQ(hex(ik.tx), c.at("initiator_session").at("tx").get<std::string>());
      EXPECT_EQ(hex(i_peer), c.at("initiator_learned_peer_static_pk").get<std::string>());

      ASSERT_EQ(hydro_kx_xx_4(&res, &rk, r_peer, p3, nullptr), 0);
      EXPECT_EQ(hex(rk.rx), c.at("responder_session").at("rx").get<std::string>());
      EXPECT_EQ(hex(rk.tx), c.at("responder_session").at("tx").get<std::string>());
      EXPECT_EQ(hex(r_peer), c.at("responder_learned_peer_static_pk").get<std::string>());
    }
  });
}

TEST(KxXX, MustFailCasesAreRejectedAndWiped) {
  const json& hs = vectors().at("kx").at("xx");
  for (const json& c : vectors().at("kx").at("xx_must_fail")) {
    SCOPED_TRACE(c.at("why").get<std::string>());
    const Handshake h = handshake(hs.at(c.at("handshake").get<std::size_t>()));
    const std::string step = c.at("step").get<std::string>();
    const Bytes packet = from_hex(c.at("packet"));
    hydro_kx_state st;
    uint8_t p1[hydro_kx_XX_PACKET1BYTES];
    uint8_t p2[hydro_kx_XX_PACKET2BYTES];
    uint8_t p3[hydro_kx_XX_PACKET3BYTES];
    hydro_kx_session_keypair kp;
    uint8_t peer[32];
    std::memset(&kp, 0xAA, sizeof kp);
    std::memset(peer, 0xAA, sizeof peer);
    if (step.starts_with("xx_2")) {
      ASSERT_EQ(packet.size(), sizeof p1);
      EXPECT_EQ(kx_xx_2_with_ephemeral(&st, p2, packet.data(), nullptr, &h.rs, h.re.sk), -1);
      EXPECT_TRUE(all_zero(p2, sizeof p2)) << "packet2 left behind";
    } else if (step.starts_with("xx_3")) {
      ASSERT_EQ(packet.size(), sizeof p2);
      ASSERT_EQ(kx_xx_1_with_ephemeral(&st, p1, nullptr, h.ie.sk), 0);
      std::memset(p3, 0xAA, sizeof p3);
      EXPECT_EQ(hydro_kx_xx_3(&st, &kp, p3, peer, packet.data(), nullptr, &h.is), -1);
      EXPECT_TRUE(all_zero(p3, sizeof p3)) << "packet3 left behind";
      EXPECT_TRUE(all_zero(&kp, sizeof kp));
      EXPECT_TRUE(all_zero(peer, sizeof peer));
    } else {
      ASSERT_TRUE(step.starts_with("xx_4")) << step;
      ASSERT_EQ(packet.size(), sizeof p3);
      ASSERT_EQ(kx_xx_1_with_ephemeral(&st, p1, nullptr, h.ie.sk), 0);
      ASSERT_EQ(kx_xx_2_with_ephemeral(&st, p2, p1, nullptr, &h.rs, h.re.sk), 0);
      EXPECT_EQ(hydro_kx_xx_4(&st, &kp, peer, packet.data(), nullptr), -1);
      EXPECT_TRUE(all_zero(&kp, sizeof kp));
      EXPECT_TRUE(all_zero(peer, sizeof peer));
    }
    EXPECT_TRUE(all_zero(&st, sizeof st)) << "state not wiped";
  }
}

// A full handshake with fresh ephemeral keys, each side with its own psk.
HandshakeRun run(const hydro_kx_keypair& is, const hydro_kx_keypair& rs, const uint8_t* ipsk,
                 const uint8_t* rpsk) {
  HandshakeRun r;
  EXPECT_EQ(hydro_kx_xx_1(&r.ini, r.p1, ipsk), 0);
  r.rc2 = hydro_kx_xx_2(&r.res, r.p2, r.p1, rpsk, &rs);
  if (r.rc2 != 0)
    return r;
  r.rc3 = hydro_kx_xx_3(&r.ini, &r.ik, r.p3, r.i_peer, r.p2, ipsk, &is);
  if (r.rc3 != 0)
    return r;
  r.rc4 = hydro_kx_xx_4(&r.res, &r.rk, r.r_peer, r.p3, rpsk);
  return r;
}

TEST(KxXX, RandomisedHandshakesAgree) {
  for (int i = 0; i < 8; ++i) {
    const StaticPairs k;
    uint8_t psk[hydro_kx_PSKBYTES];
    hydro_random_buf(psk, sizeof psk);
    const uint8_t* use_psk = i % 2 == 0 ? nullptr : psk;
    HandshakeRun r = run(k.is, k.rs, use_psk, use_psk);
    ASSERT_EQ(r.rc2, 0);
    ASSERT_EQ(r.rc3, 0);
    ASSERT_EQ(r.rc4, 0);
    EXPECT_EQ(hex(r.ik.rx), hex(r.rk.tx));
    EXPECT_EQ(hex(r.ik.tx), hex(r.rk.rx));
    EXPECT_NE(hex(r.ik.rx), hex(r.ik.tx));
    EXPECT_EQ(hex(r.i_peer), hex(k.rs.pk));
    EXPECT_EQ(hex(r.r_peer), hex(k.is.pk));
    // Done: neither side keeps its ephemeral secret or transcript.
    EXPECT_TRUE(all_zero(&r.ini, sizeof r.ini));
    EXPECT_TRUE(all_zero(&r.res, sizeof r.res));

    // The session keys carry a secret box both ways.
    const char msg[] = "session";
    uint8_t c[sizeof msg + hydro_secretbox_HEADERBYTES];
    char back[sizeof msg];
    ASSERT_EQ(hydro_secretbox_encrypt(c, msg, sizeof msg, 1, "sessions", r.ik.tx), 0);
    ASSERT_EQ(hydro_secretbox_decrypt(back, c, sizeof c, 1, "sessions", r.rk.rx), 0);
    EXPECT_STREQ(back, msg);
    ASSERT_EQ(hydro_secretbox_encrypt(c, msg, sizeof msg, 2, "sessions", r.rk.tx), 0);
    ASSERT_EQ(hydro_secretbox_decrypt(back, c, sizeof c, 2, "sessions", r.ik.rx), 0);
    EXPECT_STREQ(back, msg);
  }
}

TEST(KxXX, DifferentPresharedKeysFailTheFirstPacket) {
  const StaticPairs k;
  uint8_t psk[hydro_kx_PSKBYTES];
  hydro_random_buf(psk, sizeof psk);
  HandshakeRun r = run(k.is, k.rs, psk, nullptr);
  EXPECT_EQ(r.rc2, -1);
  EXPECT_TRUE(all_zero(&r.res, sizeof r.res));
}

TEST(KxXX, AnyFlippedBitOfPacket3FailsAtTheResponder) {
  const StaticPairs k;
  HandshakeRun r;
  ASSERT_EQ(hydro_kx_xx_1(&r.ini, r.p1, nullptr), 0);
  ASSERT_EQ(hydro_kx_xx_2(&r.res, r.p2, r.p1, nullptr, &k.rs), 0);
  ASSERT_EQ(hydro_kx_xx_3(&r.ini, &r.ik, r.p3, nullptr, r.p2, nullptr, &k.is), 0);
  for (std::size_t pos = 0; pos < sizeof r.p3; ++pos) {
    hydro_kx_state copy = r.res;
    uint8_t bad[sizeof r.p3];
    std::memcpy(bad, r.p3, sizeof bad);
    bad[pos] ^= 0x40;
    EXPECT_EQ(hydro_kx_xx_4(&copy, &r.rk, nullptr, bad, nullptr), -1) << pos;
    EXPECT_TRUE(all_zero(&copy, sizeof copy));
  }
  ASSERT_EQ(hydro_kx_xx_4(&r.res, &r.rk, nullptr, r.p3, nullptr), 0);
  EXPECT_EQ(hex(r.ik.rx), hex(r.rk.tx));
}

TEST(KxXX, AFinishedOrFailedStateCannotBeUsedAgain) {
  const StaticPairs k;
  HandshakeRun r = run(k.is, k.rs, nullptr, nullptr);
  ASSERT_EQ(r.rc4, 0);
  // Both states were wiped on success; replaying the last packets must not produce keys.
  hydro_kx_session_keypair kp;
  uint8_t p3[hydro_kx_XX_PACKET3BYTES];
  EXPECT_EQ(hydro_kx_xx_3(&r.ini, &kp, p3, nullptr, r.p2, nullptr, &k.is), -1);
  EXPECT_TRUE(all_zero(&kp, sizeof kp));
  EXPECT_EQ(hydro_kx_xx_4(&r.res, &kp, nullptr, r.p3, nullptr), -1);
  EXPECT_TRUE(all_zero(&kp, sizeof kp));
  // A state never started.
  hydro_kx_state fresh{};
  EXPECT_EQ(hydro_kx_xx_4(&fresh, &kp, nullptr, r.p3, nullptr), -1);
}

TEST(KxXX, MissingArgumentsAreRefused) {
  hydro_kx_state st;
  uint8_t p1[hydro_kx_XX_PACKET1BYTES] = {};
  uint8_t p2[hydro_kx_XX_PACKET2BYTES] = {};
  hydro_kx_session_keypair kp;
  EXPECT_EQ(hydro_kx_xx_2(&st, p2, p1, nullptr, nullptr), -1);
  ASSERT_EQ(hydro_kx_xx_1(&st, p1, nullptr), 0);
  uint8_t p3[hydro_kx_XX_PACKET3BYTES];
  EXPECT_EQ(hydro_kx_xx_3(&st, &kp, p3, nullptr, p2, nullptr, nullptr), -1);
}

} // namespace
