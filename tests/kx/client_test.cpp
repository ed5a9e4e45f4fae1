/*
 * Tests the client's path from request to reply. plain_body turns a JSON body and a ts_now value
 * into compact JSON with keys in byte order, and seal_body encrypts that with libhydrogen's
 * secretbox and base64-encodes it. open_reply reverses those steps for the service's answer, and
 * read_envelope takes the data out of the parsed reply or turns its code and message into an
 * error. Each session is built from two fixed 32-byte arrays: the tests seal replies with rx and
 * open requests with tx, and they compare errors with the unscrambled hidden texts. KxApi's user
 * accessors are checked last.
 */
#include <gtest/gtest.h>

#include "config/hidden.h"
#include "kx/client.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"
#include "tovik/build_settings.h"

namespace {

using kx::json;

// Gives the plain text of a hidden constant, for comparison with the errors the client returns.
template <std::size_t N>
std::string plain(const hidden::Hidden<N>& h) {
  return *hidden::unscramble_str(h);
}

TEST(RequestBody, TsNowIsAddedInKeyOrderWithoutWhiteSpace) {
  EXPECT_EQ(kx::detail::plain_body(std::nullopt, 7), R"({"ts_now":7})");
  EXPECT_EQ(kx::detail::plain_body(json{{"section_id", "s1"}}, 42), R"({"section_id":"s1","ts_now":42})");
  EXPECT_EQ(kx::detail::plain_body(json{{"username", "u"}, {"password", "p"}, {"vendor_id", "v"}}, 1),
            R"({"password":"p","ts_now":1,"username":"u","vendor_id":"v"})");
  // A caller's own "ts_now" is replaced.
  EXPECT_EQ(kx::detail::plain_body(json{{"ts_now", 99}}, 5), R"({"ts_now":5})");
  // Non-ASCII text goes out as UTF-8; only what JSON requires is escaped.
  EXPECT_EQ(kx::detail::plain_body(json{{"name", "张三\"\\\n"}}, 0), "{\"name\":\"张三\\\"\\\\\\n\",\"ts_now\":0}");
  // Byte order of keys, not a locale's: "Z" sorts before "a".
  EXPECT_EQ(kx::detail::plain_body(json{{"a", 1}, {"Z", 2}}, 0), R"({"Z":2,"a":1,"ts_now":0})");
}

TEST(RequestBody, UnserialisableBodyFailsWithTheSerialiseText) {
  // A lone 0xff byte is not UTF-8, so serialising the body fails.
  EXPECT_EQ(kx::detail::plain_body(json{{"bad", std::string("\xff")}}, 0).error(), plain(hidden::err_serialize_body));
  // The length is pinned, so any change to the hidden text shows up here.
  EXPECT_EQ(plain(hidden::err_serialize_body).size(), 24u);
}

TEST(RequestBody, TsNowMixesRandomnessIntoTheClock) {
  // Two values drawn in the same second differ almost always; the clock alone would repeat.
  bool differ = false;
  // Up to eight pairs are drawn; one differing pair is enough.
  for (int i = 0; i < 8 && !differ; ++i) differ = kx::detail::ts_now() != kx::detail::ts_now();
  EXPECT_TRUE(differ);
}

// Fills rx and tx each with one repeated byte, so different fills give sessions with different
// keys.
kx::KxSession session_with(std::uint8_t rx_fill, std::uint8_t tx_fill) {
  std::array<std::uint8_t, 32> rx{}, tx{};
  rx.fill(rx_fill);
  tx.fill(tx_fill);
  return kx::new_kx_session(rx, tx);
}

// What the service does with our keys swapped: seal with our rx.
std::string seal_for(const kx::KxSession& ours, std::string_view text) {
  // The sealed buffer is the text plus the secretbox header; message id 1 and
  // settings::secretbox_context must match what open_reply uses, or opening fails.
  kx::Bytes sealed(text.size() + hydro_secretbox_HEADERBYTES);
  hydro_secretbox_encrypt(sealed.data(), text.data(), text.size(), 1, settings::secretbox_context, ours.rx.data());
  return text::base64_encode(sealed);
}

std::expected<json, std::string> open(const kx::KxSession& s, std::string_view body) {
  return kx::detail::open_reply(s, text::as_bytes(body));
}

TEST(SealedReply, OpensWhatTheServiceSealed) {
  const auto s = session_with(1, 2);
  EXPECT_EQ(open(s, seal_for(s, R"({"code":0,"data":[1]})")), (json{{"code", 0}, {"data", {1}}}));
  // Whitespace around the JSON is accepted.
  EXPECT_EQ(open(s, seal_for(s, " \n{\"a\":1}\t ")), (json{{"a", 1}}));
  // An empty body reads as JSON null, unlike a sealed empty text, which fails below.
  EXPECT_EQ(open(s, ""), json(nullptr));
}

TEST(SealedReply, SealedRequestOpensWithTheServicesKey) {
  const auto s = session_with(1, 2);
  const auto wire = kx::detail::seal_body(s, R"({"ts_now":1})");
  ASSERT_TRUE(wire);
  const auto sealed = text::base64_decode(*wire);
  ASSERT_TRUE(sealed);
  // The 12 bytes of {"ts_now":1} plus the 36-byte secretbox header.
  EXPECT_EQ(sealed->size(), 12u + 36u);
  std::string out(12, '\0');
  // Decrypting with tx, the same message id and the same context shows that the request is sealed
  // for the service's side.
  EXPECT_EQ(hydro_secretbox_decrypt(out.data(), sealed->data(), sealed->size(), 1, settings::secretbox_context,
                                    s.tx.data()),
            0);
  EXPECT_EQ(out, R"({"ts_now":1})");
}

TEST(SealedReply, FailuresBeforeTheEnvelope) {
  const auto s = session_with(1, 2);
  const auto other = session_with(9, 9);
  const std::string good = seal_for(s, "{}");
  // Base64 is checked strictly: a trailing newline or missing padding fails before any decryption,
  // and a body of 35 zero bytes is one short of the 36-byte header.
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"trailing newline", good + "\n", plain(hidden::err_invalid_base64)},
      {"padding left off", good.substr(0, good.find('=')), plain(hidden::err_invalid_base64)},
      {"sealed with another key", seal_for(other, "{}"), plain(hidden::err_open_reply)},
      {"shorter than the header", text::base64_encode(kx::Bytes(35, 0)), plain(hidden::err_open_reply)},
      {"opened reply not UTF-8", seal_for(s, "\"\xff\""), plain(hidden::err_reply_not_utf8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(open(s, c.body).error(), c.error);
  }
  using namespace std::string_literals;
  // Each text opens but is not a single JSON value: it is empty, has trailing words, lacks a
  // value, has data after a NUL, or starts with a byte-order mark.
  for (const std::string& bad : {""s, "{} x"s, "{\"a\":}"s, "{\"code\":0,\"data\":1}\0garbage"s,
                                "\xEF\xBB\xBF{\"code\":0,\"data\":1}"s}) {
    SCOPED_TRACE(bad);
    const auto r = open(s, seal_for(s, bad));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to deserialize response: ")) << r.error();
  }
}

// Code must be a non-negative integer, so -1, 0.5, 0.0, text, true, null, a missing or differently
// cased key, and any non-object all give the code error. Code 0 needs a data member, which may be
// null. Any other code, even the largest 64-bit value, gives its message text as the error, and a
// missing or non-text message gives the message error. With a repeated key, the parser keeps the
// last one.
TEST(Envelope, TableOfReplies) {
  const std::string e10 = plain(hidden::err_envelope_code);
  const std::string e11 = plain(hidden::err_envelope_data);
  const std::string e12 = plain(hidden::err_envelope_message);
  const struct {
    const char* reply;
    std::optional<json> data;
    std::string error;
  } cases[] = {
      {R"({"code":0,"data":[1,2]})", json{1, 2}, ""},
      {R"({"code":0,"data":null})", json(nullptr), ""},
      {R"({"code":0,"data":{"a":1},"extra":true})", json{{"a", 1}}, ""},
      {R"({"code":0,"message":"no data here"})", std::nullopt, e11},
      {R"({"code":0})", std::nullopt, e11},
      {R"({"code":5,"message":"密码错误"})", std::nullopt, "密码错误"},
      {R"({"code":5,"message":""})", std::nullopt, ""},
      {R"({"code":5})", std::nullopt, e12},
      {R"({"code":5,"message":3})", std::nullopt, e12},
      {R"({"code":18446744073709551615,"message":"big"})", std::nullopt, "big"},
      {R"({"code":-1,"message":"m"})", std::nullopt, e10},
      {R"({"code":0.5,"data":1})", std::nullopt, e10},
      {R"({"code":0.0,"data":1})", std::nullopt, e10},
      {R"({"code":"0","data":1})", std::nullopt, e10},
      {R"({"code":true,"data":1})", std::nullopt, e10},
      {R"({"code":null,"data":1})", std::nullopt, e10},
      {R"({"data":1})", std::nullopt, e10},
      {R"({})", std::nullopt, e10},
      {R"([0,1])", std::nullopt, e10},
      {R"("text")", std::nullopt, e10},
      {R"({"Code":0,"data":1})", std::nullopt, e10},
      {R"({"code":1,"code":0,"data":"last wins"})", json("last wins"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto r = kx::read_envelope(json::parse(c.reply));
    if (c.data) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.data);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(Envelope, HiddenTextsHaveTheirLengthsAndDiffer) {
  // The lengths are pinned, so a change to any hidden text is noticed.
  EXPECT_EQ(plain(hidden::err_envelope_code).size(), 18u);
  EXPECT_EQ(plain(hidden::err_envelope_data).size(), 18u);
  EXPECT_EQ(plain(hidden::err_envelope_message).size(), 21u);
  EXPECT_NE(plain(hidden::err_envelope_code), plain(hidden::err_envelope_data));
  EXPECT_NE(plain(hidden::err_send_request), plain(hidden::err_open_reply));
}

TEST(KxApi, UserAccessors) {
  kx::KxApi api(kx::KxClient{session_with(1, 2), nullptr});
  EXPECT_FALSE(api.is_logged_in());
  EXPECT_EQ(api.current_user_token().error(), "Not logged in");
  EXPECT_EQ(api.current_account().error(), "Not logged in");
  // set_user takes the account and then the token, as the accessors below show.
  api.set_user({"ann", "tok-1"});
  EXPECT_TRUE(kx::is_logged_in(api));
  EXPECT_EQ(kx::current_user_token(api), "tok-1");
  EXPECT_EQ(kx::current_account(api), "ann");
  // A second set_user replaces the token rather than adding a user.
  api.set_user({"ann", "tok-2"});
  EXPECT_EQ(api.current_user_token(), "tok-2");
  // clear_user brings back the not-logged-in state.
  api.clear_user();
  EXPECT_FALSE(api.is_logged_in());
}

}  // namespace
