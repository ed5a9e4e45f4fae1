/*
 * Checks kx::hash_password against known-answer vectors for its context-and-key form, and checks
 * that its one-argument form gives the same lowercase hex text every time and does not trim the
 * password.
 */
#include "kx/kx_api.h"
#include "kx/password.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"
#include "support/known_answers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

const nlohmann::json& hydrogen_vectors() {
  return support::hydrogen_known_answers();
}

TEST(HashPassword, GivesTheKnownAnswersForPasswordStyleInputs) {
  ASSERT_EQ(hydro_init(), 0);
  auto cases = hydrogen_vectors()["hash"]["password_style"];
  ASSERT_FALSE(cases.empty());
  bool saw_empty = false;
  for (const auto& c : cases) {
    // Each case gives its context, key and message as hex; the decoded message bytes become the
    // password text.
    auto ctx = text::from_hex(c["ctx_hex"].get<std::string>()).value();
    auto key = text::from_hex(c["key"].get<std::string>()).value();
    auto msg = text::from_hex(c["msg"].get<std::string>()).value();
    ASSERT_EQ(ctx.size(), 8u);
    ASSERT_EQ(key.size(), 32u);
    std::string password(msg.begin(), msg.end());
    // At least one vector must have an empty password, so the empty case is always covered.
    saw_empty = saw_empty || password.empty();
    SCOPED_TRACE(c["msg"].get<std::string>());
    auto hashed = kx::hash_password(
        password, std::span<const char, 8>(reinterpret_cast<const char*>(ctx.data()), 8),
        std::span<const std::uint8_t, 32>(key.data(), 32));
    EXPECT_EQ(hashed, c["out"].get<std::string>());
  }
  EXPECT_TRUE(saw_empty);
}

TEST(HashPassword, BuildKeyGivesStableLowerCaseHex) {
  ASSERT_EQ(hydro_init(), 0);
  // Covers the empty password, surrounding spaces and non-ASCII UTF-8.
  for (const char* password : {"", " secret ", "密码123"}) {
    SCOPED_TRACE(password);
    auto first = kx::hash_password(password);
    EXPECT_EQ(first, kx::hash_password(password)); // no salt: one password, one text
    // Sixty-four hex characters encode 32 bytes.
    ASSERT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // Nothing is trimmed.
  EXPECT_NE(kx::hash_password("pw"), kx::hash_password(" pw"));
}

} // namespace
