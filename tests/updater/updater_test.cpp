/*
 * Tests the update check from two sides: judge_reply, which turns a reply body and a commit hash
 * into yes, no or an error text, and check_update, which reads TOVIK_SKIP_UPDATE and the main API
 * host. The table shows that the hash must appear exactly as given, case included; that only a
 * numeric code of 0 can answer yes; and that "data" may be an object holding "version_hash_list"
 * or an array holding one list. The environment tests set and unset the variable and the host
 * around a single call, so later tests see the usual state again.
 */
#include "updater/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "config/testing.h"
#include "tovik/commit_hash.h"

namespace {

TEST(VersionGate, AnswersForEachReply) {
  const std::string h = "abc1234";
  // One row per reply: the body, the expected answer (empty when an error is expected) and the
  // error text that must then come back.
  const struct {
    const char* body;
    std::optional<bool> answer;  // nothing: an error
    std::string error;
  } cases[] = {
      {R"({"code":0,"data":{"version_hash_list":["0000000","abc1234"]}})", true, ""},
      {R"({"code":0,"data":{"version_hash_list":["abc1234","abc1234"],"other":1}})", true, ""},
      {R"({"code":0,"data":[["abc1234"]]})", true, ""},
      {R"({"code":0,"data":{"version_hash_list":[]}})", false, ""},
      {R"({"code":0,"data":{"version_hash_list":["ABC1234"]}})", false, ""},
      {R"({"code":1,"message":"please update","data":{"version_hash_list":["abc1234"]}})", false, ""},
      {R"({"code":-1,"data":{"version_hash_list":["abc1234"]}})", false, ""},
      {R"({"code":"0","data":{"version_hash_list":["abc1234"]}})", false, ""},
      {R"({"data":{"version_hash_list":["abc1234"]}})", false, ""},
      {R"({"code":0})", false, ""},
      {R"([{"code":0}])", false, ""},
      {R"({"code":0,"data":null})", std::nullopt, "检测更新失败!"},
      {R"({"code":0,"data":"abc1234"})", std::nullopt, "检测更新失败!"},
      {R"({"code":0,"data":{}})", std::nullopt, "检测更新失败!"},
      {R"({"code":0,"data":{"version_hash_list":["abc1234",7]}})", std::nullopt, "检测更新失败!"},
      {R"({"code":0,"data":[["abc1234"],["x"]]})", std::nullopt, "检测更新失败!"},
  };
  for (const auto& c : cases) {
    // Tags any failure inside the loop with the body that caused it.
    SCOPED_TRACE(c.body);
    const auto r = updater::judge_reply(c.body, h);
    if (c.answer) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(VersionGate, BodyThatIsNotJsonFailsWithTheReadersText) {
  using namespace std::string_literals;
  const std::string good = R"({"code":0,"data":{"version_hash_list":["abc1234"]}})";
  ASSERT_EQ(updater::judge_reply(good, "abc1234"), true);
  // 300,000 nested arrays inside "data"; the reader must report this as a parse failure, like the
  // other bodies in the list.
  const std::string deep = R"({"code":0,"data":)" + std::string(300'000, '[') +
                           std::string(300'000, ']') + "}";
  for (const std::string& body : {""s, "<html>maintenance</html>"s, "{} trailing"s, good + '\0' + "garbage",
                                 "\xEF\xBB\xBF" + good, deep}) {
    SCOPED_TRACE(body.substr(0, 80));
    // Each parse failure also writes a line to standard error, which is captured here so its
    // prefix can be checked.
    testing::internal::CaptureStderr();
    const auto r = updater::judge_reply(body, "abc1234");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("检测更新失败: ")) << r.error();
    // The error must carry the reader's own text after the prefix, not just the prefix alone.
    EXPECT_GT(r.error().size(), std::string("检测更新失败: ").size());
    EXPECT_TRUE(err.starts_with("检测更新解析失败: ")) << err;
  }
}

TEST(VersionGate, SkippedWhenTheVariableIsSetEvenEmpty) {
  ::setenv("TOVIK_SKIP_UPDATE", "", 1);
  testing::internal::CaptureStdout();
  const auto r = updater::check_update();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "TOVIK_SKIP_UPDATE is set, skipping update check\n");
  ::unsetenv("TOVIK_SKIP_UPDATE");
  // A skipped check answers true, so the program goes on.
  EXPECT_EQ(r, true);
}

TEST(VersionGate, ANonUtf8ValueCountsAsAbsent) {
  ::setenv("TOVIK_SKIP_UPDATE", "\xff", 1);
  config::testing::set_main_api_host("127.0.0.1:1");  // nothing listens there
  // Standard output must show both hash lines, which proves that a value of "\xff" did not cause
  // the check to be skipped.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  (void)updater::check_update();  // asks the (absent) main host
  const std::string out = testing::internal::GetCapturedStdout();
  // The failed request's text is discarded; only standard output matters here.
  testing::internal::GetCapturedStderr();
  ::unsetenv("TOVIK_SKIP_UPDATE");
  config::testing::reset_main_api_host();
  EXPECT_EQ(out, std::string("commit hash: ") + settings::commit_hash + "\ncheck update: " + settings::commit_hash + "\n");
}

}  // namespace
