/*
 * Pins the contracts of the text helpers: the strict JSON reader and its depth limit, padded
 * Base64, UTF-8 checking and decoding, and hex. Each test feeds a table of inputs and compares
 * either the exact output or the refusal. Refusals must carry a non-empty message, and for depth
 * the message must match exactly.
 */
#include "platform/text/json_text.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

namespace {

// `decoded` is read only when `valid` is true.
struct Base64Case {
  const char* input;
  bool valid;
  const char* decoded;
};

TEST(JsonText, OneValueWithOnlyWhiteSpaceAround) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    const char* value;  // its compact form; nullptr: refused
  } cases[] = {
      {R"({"code":0,"data":1})", R"({"code":0,"data":1})"},
      {" \t\r\n[1] \n", "[1]"},
      {R"("a\u0000b")", R"("a\u0000b")"},
      {"{\"code\":0,\"data\":1}\0garbage"s, nullptr},
      {"{}\0"s, nullptr},
      {"\0{}"s, nullptr},
      {"\"a\0b\""s, nullptr},
      {"\xEF\xBB\xBF{}", nullptr},
      {"{} \xEF\xBB\xBF", nullptr},
      {"{} x", nullptr},
      {"", nullptr},
      {" ", nullptr},
      {"\"\xff\"", nullptr},
  };
  for (const auto& c : cases) {
    // PrintToString shows zero bytes and other unprintable bytes in the trace, where plain text
    // would cut the label short.
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto v = text::parse_json(c.text);
    if (c.value) {
      ASSERT_TRUE(v) << v.error();
      EXPECT_EQ(v->dump(), c.value);
    } else {
      ASSERT_FALSE(v);
      EXPECT_FALSE(v.error().empty());
    }
  }
}

// Builds `depth` openers followed by `depth` closers. With the object opener this leaves `{"a":}`
// empty at the centre, so callers must insert a value there.
std::string nested(std::size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  text.reserve(depth * (open.size() + close.size()));
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// Nesting is refused before any value exists, since a value that deep could not even be
// destroyed without running out of stack.
TEST(JsonText, RefusesNestingDeeperThanTheLimit) {
  // With the limit of 512 that the messages expect, the reported byte is the position of the first
  // opener past the limit, counted from one. After the 5 bytes of `{"k":`, which already hold one
  // level, the 512th bracket reaches level 513 at byte 517.
  const std::size_t limit = text::max_json_depth;
  const std::string deep_strings(100'000, '[');
  const struct {
    std::string label;
    std::string text;
    const char* error;  // what the refusal says; nullptr: read
  } cases[] = {
      {"arrays at the limit", nested(limit), nullptr},
      {"objects at the limit", nested(limit, "{\"a\":", "}").replace(limit * 5, 0, "1"), nullptr},
      {"brackets inside strings", "[\"" + deep_strings + "\", \"\\\"{{{\"]", nullptr},
      {"one array too deep", nested(limit + 1),
       "parse error at byte 513: nesting deeper than 512 levels is not allowed"},
      {"objects and arrays too deep", "{\"k\":" + nested(limit) + "}",
       "parse error at byte 517: nesting deeper than 512 levels is not allowed"},
      {"300,000 arrays", nested(300'000),
       "parse error at byte 513: nesting deeper than 512 levels is not allowed"},
      {"300,000 unclosed objects", std::string(300'000, '{'),
       "parse error at byte 513: nesting deeper than 512 levels is not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto v = text::parse_json(c.text);
    if (!c.error) {
      ASSERT_TRUE(v) << v.error();
      continue;
    }
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
  }
}

// "Zh==" and "Zm9=" are refused because the last character carries bits beyond the bytes decoded,
// which a canonical encoder would have left zero.
TEST(Base64, DecodesOnlyTheStrictPaddedForm) {
  const Base64Case cases[] = {
      {"", true, ""},
      {"Zg==", true, "f"},
      {"Zm8=", true, "fo"},
      {"Zm9v", true, "foo"},
      {"Zm9vYg==", true, "foob"},
      {"Zg", false, nullptr},          // padding missing
      {"Zg=", false, nullptr},         // padding short
      {"Zm9v\n", false, nullptr},      // trailing newline
      {"Zm 9v", false, nullptr},       // white space inside
      {"Zh==", false, nullptr},        // non-zero trailing bits
      {"Zm9=", false, nullptr},        // non-zero trailing bits
      {"Zg==Zg==", false, nullptr},    // data after padding
      {"Zm-v", false, nullptr},        // URL-safe alphabet
      {"=Zg=", false, nullptr},
  };
  for (const auto& c : cases) {
    auto out = text::base64_decode(c.input);
    ASSERT_EQ(out.has_value(), c.valid) << c.input;
    if (c.valid) {
      EXPECT_EQ(std::string(out->begin(), out->end()), c.decoded) << c.input;
    }
  }
}

TEST(Base64, EncodeRoundTripsEveryLength) {
  text::Bytes data;
  // Pushing after encoding makes the first pass cover the empty input. Lengths 0 to 69 cover every
  // remainder modulo 3, and n * 37 + 11 wraps into varied byte values.
  for (int n = 0; n < 70; ++n) {
    auto enc = text::base64_encode(data);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(text::base64_decode(enc).value(), data);
    data.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
}

TEST(Utf8, RejectsMalformedSequences) {
  EXPECT_TRUE(text::is_valid_utf8("plain"));
  EXPECT_TRUE(text::is_valid_utf8("接入点"));
  // The length is given explicitly because a "\0" literal used as a C string would be empty.
  EXPECT_TRUE(text::is_valid_utf8(std::string("\0", 1)));
  EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(text::is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(text::is_valid_utf8("\xE6\x8E"));          // cut short
  EXPECT_FALSE(text::is_valid_utf8("\xFF"));
}

TEST(Hex, AcceptsBothCasesAndRejectsOddOrForeign) {
  EXPECT_EQ(text::from_hex("0aFf").value(), (text::Bytes{0x0a, 0xff}));
  // Odd-length input cannot form whole bytes and is refused; to_hex writes lowercase.
  EXPECT_FALSE(text::from_hex("abc").has_value());
  EXPECT_FALSE(text::from_hex("zz").has_value());
  EXPECT_EQ(text::to_hex(text::Bytes{0x00, 0xab}), "00ab");
}

TEST(Utf8, CodePointsRoundTripAndIllFormedBytesStayPut) {
  // The values sit on each side of the 1-, 2-, 3- and 4-byte encoding boundaries, up to the
  // highest code point U+10FFFF.
  for (char32_t cp : {U'\0', U'A', U'\x7f', U'\x80', U'\x7ff', U'\x800', U'\xfffd', U'\x10000',
                      U'\x10ffff'}) {
    std::string s;
    text::append_utf8(cp, s);
    std::size_t i = 0;
    EXPECT_EQ(text::decode_utf8(s, i), cp);
    EXPECT_EQ(i, s.size());
  }
  for (std::string bad : {"\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    // On ill-formed input, decode_utf8 returns no value and leaves the index where it was.
    std::size_t i = 0;
    EXPECT_FALSE(text::decode_utf8(bad, i).has_value());
    EXPECT_EQ(i, 0u);
  }
}

}  // namespace
