/*
 * Tests the hydro_hash functions and hydro_internal::kdf_derive_from_key against the shared vector
 * file, running most checks once per back end through for_each_backend. Each hash vector is
 * checked one-shot and streamed in chunk cycles, and streamed results must equal the one-shot
 * output. Further tests cover refused output lengths and null outputs, which must leave state and
 * buffer untouched, as well as the exact state after init and after a final without output, and a
 * state whose buffer offset was altered by hand. The expected outputs are hex strings, compared
 * through to_hex.
 */
#include "platform/hydrogen/vectors.h"

#include <algorithm>

namespace {

using namespace hydrogen_test;

// One hash vector: an 8-character context, an optional key, the message, the requested output
// length and the expected output as hex.
struct HashCase {
  std::array<char, 8> ctx;
  Bytes key; // empty: no key
  Bytes msg;
  std::size_t out_len;
  std::string out;
};

// A null "key" leaves key empty, meaning unkeyed, and an entry without "msg" hashes the empty
// message.
HashCase hash_case(const json& c) {
  HashCase h{
      context(c), {}, {}, c.at("out_len").get<std::size_t>(), c.at("out").get<std::string>()};
  if (!c.at("key").is_null())
    h.key = from_hex(c.at("key"));
  if (c.contains("msg"))
    h.msg = from_hex(c.at("msg"));
  return h;
}

// An empty key becomes nullptr, the form init and hash take for no key, as in the unkeyed init
// further down.
const uint8_t* key_ptr(const HashCase& h) {
  return h.key.empty() ? nullptr : h.key.data();
}

// Feeds msg in chunks whose sizes repeat `cycle` (0 = an empty update).
std::string streamed(const HashCase& h, const std::vector<std::size_t>& cycle) {
  hydro_hash_state st;
  EXPECT_EQ(hydro_hash_init(&st, h.ctx.data(), key_ptr(h)), 0);
  std::size_t pos = 0;
  // Runs until the whole message is fed, taking each chunk size from the cycle in turn, capped at
  // what is left, and a 0 entry makes an empty update. For example the cycle {3, 0} on 7 bytes
  // feeds 3, 0, 3, 0, 1. An empty message gets no update at all.
  for (std::size_t i = 0; pos < h.msg.size(); ++i) {
    const std::size_t n = std::min(cycle[i % cycle.size()], h.msg.size() - pos);
    EXPECT_EQ(hydro_hash_update(&st, h.msg.data() + pos, n), 0);
    pos += n;
  }
  Bytes out(h.out_len);
  EXPECT_EQ(hydro_hash_final(&st, out.data(), out.size()), 0);
  return to_hex(out);
}

TEST(Hash, EveryKnownAnswerGroupOneShotAndStreamed) {
  const json& hash = vectors().at("hash");
  const char* groups[] = {"keyed_by_message_length",
                          "unkeyed_by_message_length",
                          "keyed_by_output_length",
                          "unkeyed_by_output_length",
                          "two_byte_length_encoding_edges",
                          "key_and_context_variants",
                          "password_style"};
  for_each_backend([&] {
    for (const char* group : groups) {
      ASSERT_FALSE(hash.at(group).empty()) << group;
      for (const json& c : hash.at(group)) {
        const HashCase h = hash_case(c);
        SCOPED_TRACE(std::string(group) + " msg_len " + std::to_string(h.msg.size()) + " out_len " +
                     std::to_string(h.out_len));
        Bytes out(h.out_len);
        ASSERT_EQ(hydro_hash_hash(out.data(), out.size(), h.msg.data(), h.msg.size(), h.ctx.data(),
                                  key_ptr(h)),
                  0);
        EXPECT_EQ(to_hex(out), h.out);
        // A cycle of {1} feeds one byte per update, and a chunk larger than the message feeds it
        // in a single update.
        EXPECT_EQ(streamed(h, {1}), h.out);
        EXPECT_EQ(streamed(h, {h.msg.size() + 1}), h.out);
      }
    }
  });
}

TEST(Hash, StreamingChunkCyclesGiveTheOneShotResult) {
  const json& hash = vectors().at("hash");
  // The streamed message is the one of the keyed 1000-byte entry.
  Bytes msg;
  // The streaming entries give only a chunk cycle to test. The message they are hashed over is the
  // one from the keyed 1000-byte vector.
  for (const json& c : hash.at("keyed_by_message_length")) {
    if (c.at("msg_len") == 1000)
      msg = from_hex(c.at("msg"));
  }
  ASSERT_EQ(msg.size(), 1000u);
  for_each_backend([&] {
    for (const json& c : hash.at("streaming")) {
      HashCase h = hash_case(c);
      h.msg = msg;
      const auto cycle = c.at("chunk_cycle").get<std::vector<std::size_t>>();
      SCOPED_TRACE(c.at("chunk_cycle").dump());
      EXPECT_EQ(streamed(h, cycle), h.out);
    }
  });
}

TEST(Hash, OutputLengthLimits) {
  const uint8_t key[32] = {};
  for (const json& c : vectors().at("hash").at("output_length_limits")) {
    const auto out_len = c.at("out_len").get<std::size_t>();
    const int expect = c.at("result").get<int>();
    SCOPED_TRACE(out_len);
    // The buffer is 16 bytes longer than out_len and filled with 0xAA, so a write anywhere in it,
    // even past the length, shows.
    Bytes out(out_len + 16, 0xAA);
    EXPECT_EQ(hydro_hash_hash(out.data(), out_len, "m", 1, "hashctx1", key), expect);
    hydro_hash_state st;
    hydro_hash_init(&st, "hashctx1", key);
    hydro_hash_update(&st, "m", 1);
    // A byte copy of the state, so a refused final can be checked to leave the state exactly as it
    // was.
    const hydro_hash_state before = st;
    EXPECT_EQ(hydro_hash_final(&st, out.data(), out_len), expect);
    if (expect != 0) {
      // A refused final leaves the state as it was and writes nothing.
      EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
      EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xAA; }));
    }
  }
}

TEST(Hash, NullOutputWithALengthIsRefused) {
  const uint8_t key[32] = {};
  // Lengths that would be accepted with a buffer are still refused when the output is null.
  for (const std::size_t out_len :
       {std::size_t{16}, std::size_t{hydro_hash_BYTES}, std::size_t{65535}}) {
    SCOPED_TRACE(out_len);
    EXPECT_EQ(hydro_hash_hash(nullptr, out_len, "m", 1, "hashctx1", key), -1);
    hydro_hash_state st;
    hydro_hash_init(&st, "hashctx1", key);
    EXPECT_EQ(hydro_hash_final(&st, nullptr, out_len), -1);
  }
}

TEST(Hash, StateRightAfterInit) {
  const json& dbg = vectors().at("hash").at("debug_state_after_init");
  const Bytes key = from_hex(vectors().at("hash").at("keyed_by_message_length")[0].at("key"));
  for_each_backend([&] {
    hydro_hash_state st;
    hydro_hash_init(&st, "hashctx1", key.data());
    EXPECT_EQ(to_hex(state_bytes(st.state)), dbg.at("keyed_hashctx1").at("state"));
    // The buffer offset after init is checked too, not just the words, since it decides where the
    // next absorbed byte goes.
    EXPECT_EQ(st.buf_off, dbg.at("keyed_hashctx1").at("offset").get<int>());
    hydro_hash_init(&st, "hashctx1", nullptr);
    EXPECT_EQ(to_hex(state_bytes(st.state)), dbg.at("unkeyed_hashctx1").at("state"));
    EXPECT_EQ(st.buf_off, dbg.at("unkeyed_hashctx1").at("offset").get<int>());
  });
}

TEST(Hash, FinalLeavesTheStateSpent) {
  // Finalising without output, then absorbing, must permute before the first new byte: the
  // handshake transcript depends on it. Its state after the protocol name is a vector.
  const json& dbg = vectors().at("kx").at("xx")[0].at("debug").at("transcript_after_protocol_name");
  hydro_hash_state st;
  hydro_hash_init(&st, "hydro_kx", nullptr);
  hydro_hash_update(&st, "Noise_XXpsk0+psk3_hydro1", 24);
  // A null output is accepted when the length is 0, unlike the null-with-a-length cases above.
  ASSERT_EQ(hydro_hash_final(&st, nullptr, 0), 0);
  EXPECT_EQ(to_hex(state_bytes(st.state)), dbg.at("state"));
  EXPECT_EQ(st.buf_off, dbg.at("offset").get<int>());
  // An empty update changes nothing, not even the pending permutation.
  const hydro_hash_state before = st;
  hydro_hash_update(&st, "", 0);
  EXPECT_EQ(std::memcmp(&st, &before, sizeof st), 0);
}

TEST(Hash, CorruptOffsetIsRefused) {
  hydro_hash_state st;
  hydro_hash_init(&st, "hashctx1", nullptr);
  // An offset that init never leaves. Update and final must both refuse it with -1 rather than use
  // it.
  st.buf_off = 17;
  uint8_t out[32];
  EXPECT_EQ(hydro_hash_update(&st, "x", 1), -1);
  EXPECT_EQ(hydro_hash_final(&st, out, sizeof out), -1);
}

TEST(Kdf, DeriveMatchesTheVectors) {
  for_each_backend([&] {
    for (const json& c : vectors().at("kdf").at("derive")) {
      const Bytes key = from_hex(c.at("key"));
      const auto ctx = context(c);
      Bytes out(c.at("out_len").get<std::size_t>());
      // The subkey id is stored in the vector file as a decimal string and read as a 64-bit value
      // by decimal_u64.
      ASSERT_EQ(hydro_internal::kdf_derive_from_key(
                    out.data(), out.size(), decimal_u64(c.at("subkey_id")), ctx.data(), key.data()),
                0);
      EXPECT_EQ(to_hex(out), c.at("out").get<std::string>());
    }
  });
  uint8_t key[32] = {};
  uint8_t out[16];
  // A 15-byte output is refused with -1.
  EXPECT_EQ(hydro_internal::kdf_derive_from_key(out, 15, 0, "hydro_kx", key), -1);
}

} // namespace
