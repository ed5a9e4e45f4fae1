/*
 * Tests every Gimli back end listed by hydro_internal::gimli_impls that reports itself supported
 * on this machine. Each one is checked against the permutation vectors, and the portable back end
 * must always be supported and sit last in the list. Each back end's bulk kernels (absorb,
 * encrypt, decrypt and squeeze) must also match the portable permutation applied one 16-byte block
 * at a time from the same random starting state. The state is twelve 32-bit words, moved to and
 * from bytes by load_state and state_bytes.
 */
#include "platform/hydrogen/vectors.h"

#include <cstring>
#include <random>

namespace {

using namespace hydrogen_test;
using hydro_internal::GimliImpl;

// Keeps only the back ends whose supported() is true, so a kernel this machine cannot run is never
// called.
std::vector<const GimliImpl*> supported_backends() {
  std::vector<const GimliImpl*> out;
  for (const GimliImpl* impl : hydro_internal::gimli_impls()) {
    if (impl->supported())
      out.push_back(impl);
  }
  return out;
}

TEST(Gimli, PermutationMatchesTheVectorsOnEveryBackend) {
  const json& cases = vectors().at("gimli").at("permutation");
  ASSERT_FALSE(cases.empty());
  for (const GimliImpl* impl : supported_backends()) {
    for (const json& c : cases) {
      SCOPED_TRACE(std::string(impl->name) + ": " + c.at("name").get<std::string>());
      uint32_t s[12];
      load_state(s, from_hex(c.at("input")));
      // The vector's tag is passed with the permutation, and the result is compared as the hex of
      // the whole state's bytes.
      impl->permute(s, c.at("tag").get<uint8_t>());
      EXPECT_EQ(to_hex(state_bytes(s)), c.at("output").get<std::string>());
    }
  }
}

TEST(Gimli, PortableIsAlwaysThereAndTheChosenBackendRunsHere) {
  EXPECT_TRUE(hydro_internal::gimli_portable.supported());
  EXPECT_TRUE(hydro_internal::gimli().supported());
  EXPECT_EQ(hydro_internal::gimli_impls().back(), &hydro_internal::gimli_portable);
}

// The bulk kernels of every back end against the portable permutation applied block by block.
TEST(Gimli, BulkKernelsAgreeWithBlockwisePermutation) {
  // A fixed seed gives the same random inputs on every run, so a failure repeats.
  std::mt19937 rng(1234);
  const auto random_bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b)
      x = static_cast<uint8_t>(rng());
    return b;
  };
  const GimliImpl& ref = hydro_internal::gimli_portable;
  for (const GimliImpl* impl : supported_backends()) {
    // One block, two blocks, and a count that is neither one nor even exercise the kernels' loops
    // over blocks.
    for (std::size_t blocks : {1u, 2u, 5u}) {
      for (const int tag_value : {0x00, 0x02, 0xFF}) {
        const auto tag = static_cast<uint8_t>(tag_value);
        SCOPED_TRACE(std::string(impl->name) + " blocks " + std::to_string(blocks) + " tag " +
                     std::to_string(tag));
        const Bytes start = random_bytes(48);
        const Bytes in = random_bytes(16 * blocks);
        uint32_t expect[12];
        uint32_t got[12];
        Bytes expect_out(in.size());
        Bytes got_out(in.size());

        // absorb
        load_state(expect, start);
        for (std::size_t b = 0; b < blocks; ++b) {
          for (std::size_t i = 0; i < 16; ++i) {
            // Byte i of a block goes into word i/4 at bit offset 8*(i%4), so the 16 bytes fill the
            // first four words, the rate. For example byte 6 lands in word 1, bits 16 to 23.
            expect[i / 4] ^= static_cast<uint32_t>(in[16 * b + i]) << (8 * (i % 4));
          }
          ref.permute(expect, tag);
        }
        load_state(got, start);
        impl->absorb(got, in.data(), blocks, tag);
        EXPECT_EQ(state_bytes(got), state_bytes(expect)) << "absorb";

        // encrypt: output is the rate after XOR, before the permutation
        load_state(expect, start);
        for (std::size_t b = 0; b < blocks; ++b) {
          for (std::size_t i = 0; i < 16; ++i) {
            expect[i / 4] ^= static_cast<uint32_t>(in[16 * b + i]) << (8 * (i % 4));
          }
          // The first 16 bytes of the state's bytes are the rate just XORed, which is the
          // ciphertext block.
          const Bytes rate = state_bytes(expect);
          std::memcpy(expect_out.data() + 16 * b, rate.data(), 16);
          ref.permute(expect, tag);
        }
        load_state(got, start);
        impl->encrypt(got, got_out.data(), in.data(), blocks, tag);
        EXPECT_EQ(state_bytes(got), state_bytes(expect)) << "encrypt";
        EXPECT_EQ(got_out, expect_out) << "encrypt output";

        // decrypt undoes encrypt, also in place
        load_state(got, start);
        Bytes buf = expect_out;
        // Decrypt starts from the same state and takes the ciphertext from the same buffer it
        // writes into. It must give back the plaintext and end in the same state as encrypt, since
        // XORing the ciphertext back out leaves the plaintext absorbed.
        impl->decrypt(got, buf.data(), buf.data(), blocks, tag);
        EXPECT_EQ(buf, in) << "decrypt in place";
        EXPECT_EQ(state_bytes(got), state_bytes(expect)) << "decrypt";

        // squeeze
        load_state(expect, start);
        for (std::size_t b = 0; b < blocks; ++b) {
          // Squeeze permutes before it reads each block, the reverse of encrypt's order.
          ref.permute(expect, tag);
          const Bytes rate = state_bytes(expect);
          std::memcpy(expect_out.data() + 16 * b, rate.data(), 16);
        }
        load_state(got, start);
        impl->squeeze(got, got_out.data(), blocks, tag);
        EXPECT_EQ(state_bytes(got), state_bytes(expect)) << "squeeze";
        EXPECT_EQ(got_out, expect_out) << "squeeze output";
      }
    }
  }
}

} // namespace
