/*
 * Tests hidden::unscramble_str, which recovers text stored byte by byte XOR-ed with hidden::table
 * repeating every 64 bytes, and which fails when the result is not valid UTF-8. stored_form builds
 * the stored form the same way, so round trips can be checked without depending on the table's
 * contents.
 */
#include "config/hidden.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Byte i is XOR-ed with table[i % 64]; byte 65, for example, uses table[1].
std::vector<unsigned char> stored_form(std::string_view plain) {
  std::vector<unsigned char> s(plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i)
    s[i] = static_cast<unsigned char>(static_cast<unsigned char>(plain[i]) ^ hidden::table[i % 64]);
  return s;
}

TEST(HiddenText, RoundTripsAndWrapsAroundTheTable) {
  // 130 bytes: bytes 64 and 128 use table byte 0 again.
  std::string plain;
  for (int i = 0; i < 130; ++i) plain.push_back(static_cast<char>('a' + i % 26));
  auto stored = stored_form(plain);
  EXPECT_EQ(stored[64], static_cast<unsigned char>(plain[64] ^ hidden::table[0]));
  EXPECT_EQ(stored[129], static_cast<unsigned char>(plain[129] ^ hidden::table[1]));
  EXPECT_EQ(hidden::unscramble_str(stored).value(), plain);
}

TEST(HiddenText, ZeroBytesStayPartOfTheText) {
  // A table byte XOR-ed with zero is the table byte itself, so the first two stored bytes decode
  // to NUL characters.
  std::vector<unsigned char> stored = {hidden::table[0], hidden::table[1],
                                       static_cast<unsigned char>('x' ^ hidden::table[2])};
  auto plain = hidden::unscramble_str(stored);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(*plain, std::string("\0\0x", 3));
}

TEST(HiddenText, InvalidUtf8GivesTheFailureAndNoText) {
  // 0xC3 is a lead byte with no continuation byte after it, so the decoded text is not UTF-8.
  auto stored = stored_form("ok\xC3(");
  EXPECT_FALSE(hidden::unscramble_str(stored).has_value());
}

TEST(HiddenText, CompileTimeFormsGiveThePlainTexts) {
  EXPECT_EQ(hidden::unscramble_str(hidden::err_send_request).value(), "Failed to send request");
  // Only the length of the decoded path is checked here: 21 bytes.
  EXPECT_EQ(hidden::unscramble_str(hidden::path_playlist).value().size(), 21u);
  // The stored form is not the plain text.
  EXPECT_NE(hidden::err_send_request.bytes[0], static_cast<unsigned char>('F'));
}

}  // namespace
