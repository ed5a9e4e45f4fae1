/*
 * Tests the stored configuration record and the rules that turn an access-point name into a host
 * and URL schemes. The configuration is shared process state: get_config answers the stored record
 * if one was set, and otherwise fresh defaults built from the main API host. Tests can override
 * that host through config::testing. The fixture clears the store before and after each test and
 * resets the host override afterwards, so no test sees another's state.
 */
#include "config/config.h"
#include "config/testing.h"
#include "tovik/build_settings.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using config::Config;

class ConfigTest : public ::testing::Test {
protected:
  void SetUp() override { config::testing::clear_config(); }
  void TearDown() override {
    config::testing::clear_config();
    config::testing::reset_main_api_host();
  }
};

TEST_F(ConfigTest, GetBeforeAnyStoreAnswersDefaultsWithoutStoringThem) {
  EXPECT_EQ(config::get_config(), config::default_config());
  // The defaults follow the main host; had they been stored, the override would not show.
  config::testing::set_main_api_host("10.0.0.5:1");
  EXPECT_EQ(config::get_config().host, "10.0.0.5:1");
  EXPECT_EQ(config::get_config().http_protocol, "http");
}

TEST_F(ConfigTest, DefaultsAreTheBuildSettings) {
  const Config c = config::default_config();
  EXPECT_EQ(c.host, settings::main_api_host);
  EXPECT_EQ(c.packet_key, settings::packet_key);
  // The default schemes come from the same host rule as any other host.
  EXPECT_EQ(std::pair(c.http_protocol, c.ws_protocol), config::protocols_for_host(c.host));
}

TEST_F(ConfigTest, SetThenGetAnswersAnEqualRecord) {
  // Field order is http scheme, ws scheme, host, packet key.
  const Config c{"http", "ws", "192.168.1.20:8080", std::string(34, 'k')};
  config::set_config(c);
  EXPECT_EQ(config::get_config(), c);
  config::testing::set_main_api_host("elsewhere.example");
  // Once stored, a record no longer follows the host override.
  EXPECT_EQ(config::get_config(), c);
}

TEST_F(ConfigTest, ForEndpointChangesOnlyHostAndSchemes) {
  const Config live{"http", "ws", "10.1.1.1", std::string(34, 'p')};
  config::set_config(live);
  // An empty endpoint answers the live record unchanged.
  EXPECT_EQ(config::config_for_endpoint(""), live);

  config::testing::set_main_api_host("api.example.test");
  // A named endpoint is lowercased into a subdomain of the main host, and it gets https and wss
  // because the result is not an IPv4 literal. The packet key is carried over from the live
  // record.
  const Config c = config::config_for_endpoint("ABC");
  EXPECT_EQ(c.host, "abc.api.example.test");
  EXPECT_EQ(c.http_protocol, "https");
  EXPECT_EQ(c.ws_protocol, "wss");
  EXPECT_EQ(c.packet_key, live.packet_key);
  EXPECT_EQ(config::get_config(), live) << "config_for_endpoint must not store";
}

TEST_F(ConfigTest, MainHostOverrideReachesEveryRule) {
  config::testing::set_main_api_host("127.0.0.1:5555");
  EXPECT_EQ(config::main_api_host(), "127.0.0.1:5555");
  EXPECT_EQ(config::default_config().host, "127.0.0.1:5555");
  EXPECT_EQ(config::default_config().ws_protocol, "ws");
  // The name "main" maps to the main host itself rather than to a subdomain.
  EXPECT_EQ(config::endpoint_host("main").host, "127.0.0.1:5555");
  config::testing::reset_main_api_host();
  EXPECT_EQ(config::main_api_host(), settings::main_api_host);
}

// The access-point and scheme rules, one case per row.
struct RuleCase {
  // Which rule a row checks; the field comment below says how expected is read for each kind.
  enum Kind { scheme, valid, host } kind;
  std::string input;
  std::string expected; // scheme: "http"/"https"; valid: "yes"/"no"; host: the host
};

class AccessPointRules : public ConfigTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(AccessPointRules, Hold) {
  // The main host is fixed for every row, so host rows are relative to api.example.test.
  config::testing::set_main_api_host("api.example.test");
  const RuleCase& c = GetParam();
  switch (c.kind) {
  case RuleCase::scheme: {
    const auto [http, ws] = config::protocols_for_host(c.input);
    EXPECT_EQ(http, c.expected);
    // The ws scheme pairs with the http one: ws with http, wss with https.
    EXPECT_EQ(ws, c.expected == "http" ? "ws" : "wss");
    break;
  }
  case RuleCase::valid:
    EXPECT_EQ(config::is_valid_endpoint(c.input), c.expected == "yes");
    break;
  case RuleCase::host: {
    const auto e = config::endpoint_host(c.input);
    EXPECT_EQ(e.host, c.expected);
    // An endpoint's schemes follow its resulting host by the same rule.
    EXPECT_EQ(std::pair(e.http_protocol, e.ws_protocol), config::protocols_for_host(e.host));
    break;
  }
  }
}

// Scheme rows: http only for a strict dotted IPv4 literal, meaning four parts of 0 to 255 with no
// leading zeros, no extra dots and no spaces, plus an optional port. Anything else, including
// localhost, IPv6 and the empty text, gets https. Valid rows: one to eight ASCII letters or digits
// in any case, with no spaces or punctuation. Host rows: Unicode White_Space is trimmed, the text
// is fully lowercased, "main" gives the main host, and any other name gives name plus "." plus the
// main host, even names that are not valid endpoints.
INSTANTIATE_TEST_SUITE_P(
    Table, AccessPointRules,
    ::testing::Values(
        RuleCase{RuleCase::scheme, "10.0.0.5", "http"},
        RuleCase{RuleCase::scheme, "10.0.0.5:8080", "http"},
        RuleCase{RuleCase::scheme, "192.168.1.20:8080", "http"},
        RuleCase{RuleCase::scheme, "0.0.0.0", "http"},
        RuleCase{RuleCase::scheme, "255.255.255.255", "http"},
        RuleCase{RuleCase::scheme, "010.0.0.5", "https"},
        RuleCase{RuleCase::scheme, "256.0.0.1", "https"},
        RuleCase{RuleCase::scheme, "1.2.3", "https"},
        RuleCase{RuleCase::scheme, "1.2.3.4.", "https"},
        RuleCase{RuleCase::scheme, "1.2.3.4.5", "https"},
        RuleCase{RuleCase::scheme, "1..2.3", "https"},
        RuleCase{RuleCase::scheme, "1.2.3.0001", "https"},
        RuleCase{RuleCase::scheme, " 1.2.3.4", "https"},
        RuleCase{RuleCase::scheme, "localhost", "https"},
        RuleCase{RuleCase::scheme, "localhost:3000", "https"},
        RuleCase{RuleCase::scheme, "[::1]:8080", "https"},
        RuleCase{RuleCase::scheme, "::1", "https"}, RuleCase{RuleCase::scheme, "", "https"},
        RuleCase{RuleCase::valid, "", "no"}, RuleCase{RuleCase::valid, "main", "yes"},
        RuleCase{RuleCase::valid, "MAIN", "yes"}, RuleCase{RuleCase::valid, "mAiN", "yes"},
        RuleCase{RuleCase::valid, "abc123", "yes"}, RuleCase{RuleCase::valid, "12345678", "yes"},
        RuleCase{RuleCase::valid, "A", "yes"}, RuleCase{RuleCase::valid, "123456789", "no"},
        RuleCase{RuleCase::valid, "a-b", "no"}, RuleCase{RuleCase::valid, "a_b", "no"},
        RuleCase{RuleCase::valid, "a.b", "no"}, RuleCase{RuleCase::valid, "ab c", "no"},
        RuleCase{RuleCase::valid, " abc", "no"}, RuleCase{RuleCase::valid, "abc ", "no"},
        RuleCase{RuleCase::valid, " main", "no"}, RuleCase{RuleCase::valid, "\xC3\xA9", "no"}, // é
        RuleCase{RuleCase::valid, "ma\xC4\xB0n", "no"}, // İ lowers to i + dot, not i
        RuleCase{RuleCase::host, " Main\t", "api.example.test"},
        RuleCase{RuleCase::host, "main", "api.example.test"},
        RuleCase{RuleCase::host, "ABC", "abc.api.example.test"},
        RuleCase{RuleCase::host, "\xE3\x80\x80x1\xC2\xA0", "x1.api.example.test"}, // U+3000, U+00A0
        RuleCase{RuleCase::host, "\xE2\x80\xA8MAIN\xC2\x85", "api.example.test"},  // U+2028, U+0085
        RuleCase{RuleCase::host, "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9.api.example.test"},
        RuleCase{RuleCase::host, "\xD0\x9C\xD0\x98\xD0\xA0",
                 "\xD0\xBC\xD0\xB8\xD1\x80.api.example.test"},
        RuleCase{RuleCase::host, "\xE2\x80\x8Bx",
                 "\xE2\x80\x8Bx.api.example.test"})); // ZWSP is not White_Space

TEST(UnicodeLower, FullMappingsBeyondTheSimpleTables) {
  // unicode_lower applies full mappings, so one character can lower to two code points.
  EXPECT_EQ(config::unicode_lower("\xC4\xB0"), "i\xCC\x87"); // İ -> i + combining dot above
  // Σ at the end of a word is final sigma, elsewhere ordinary sigma: ΟΔΟΣ -> οδος, Σ alone -> σ.
  EXPECT_EQ(config::unicode_lower("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"),
            "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");
  EXPECT_EQ(config::unicode_lower("\xCE\xA3"), "\xCF\x83");
  // A capital sigma followed by a letter is not word-final, so it lowers to the ordinary sigma.
  EXPECT_EQ(config::unicode_lower("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");
  EXPECT_EQ(config::unicode_lower("\xE2\x84\xAA"), "k"); // KELVIN SIGN
  // Bytes that are not valid UTF-8 are copied through unchanged while the letters around them are
  // still lowered.
  EXPECT_EQ(config::unicode_lower("A\xFF"
                                  "B"),
            "a\xFF"
            "b")
      << "invalid bytes are kept";
}

} // namespace
