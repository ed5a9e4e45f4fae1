// The key-value cache and media cache commands through the command surface.
#include <gtest/gtest.h>

#include "cache/cache.h"
#include "config/config.h"
#include "config/testing.h"
#include "kx/client.h"
#include "support/commands.h"
#include "support/course_service.h"

namespace {

using nlohmann::json;
using testsupport::is_null_answer;
using testsupport::rejection;
using testsupport::Resolved;
using testsupport::ResolvedBytes;

// Returns a resolved outcome's JSON value, or a marker no test expects, so a rejection or a bytes
// answer fails the comparison readably.
json value_of(const testsupport::Outcome& o) {
  const auto* r = std::get_if<Resolved>(&o);
  return r ? r->value : json("(not resolved)");
}

class StorageCommands : public ::testing::Test {
 protected:
  // A started session, optionally with a logged-in user.
  void start_session(bool logged_in) {
    // Starts a session on this service and throws away the lines connect_kx prints; when logged_in
    // is set, a user is put straight into the session without a login request.
    config::testing::set_main_api_host(service.host());
    testing::internal::CaptureStdout();
    const auto o = app.call("connect_kx", {{"endpoint", "main"}});
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(is_null_answer(o)) << rejection(o);
    if (logged_in) app.slot()->set_user({"ann", "token-1"});
  }
  void TearDown() override {
    config::testing::reset_main_api_host();
    config::testing::clear_config();
  }
  testsupport::Outcome store(const std::string& uri, shell::Bytes body) {
    // The body goes as raw bytes, and the uri as a header rather than in the body.
    return app.call_raw("cache_resource", std::move(body), {{"uri", uri}});
  }

  testsupport::CourseService service;
  testsupport::AppFixture app;
};

TEST_F(StorageCommands, KvCacheAnswersTheEmptyTextForNothing) {
  EXPECT_EQ(value_of(app.call("get_kvcache", {{"key", "endpoint"}})), "");
  EXPECT_TRUE(is_null_answer(app.call("set_kvcache", {{"key", "endpoint"}, {"value", "abc"}})));
  EXPECT_EQ(value_of(app.call("get_kvcache", {{"key", "endpoint"}})), "abc");
  // A missing value is rejected with a message that names the field.
  EXPECT_TRUE(rejection(app.call("set_kvcache", {{"key", "endpoint"}})).find("value") != std::string::npos);
}

TEST_F(StorageCommands, TwoMebibytesStoredAndReadBackByteForByte) {
  start_session(true);
  // 2 << 20 is 2097152 bytes. Each byte is i*131 + (i >> 9) truncated, so it depends on both the
  // position and the 512-byte block; for example, i=0 gives 0 and i=512 gives 1. A misplaced chunk
  // would therefore not compare equal.
  shell::Bytes body(2 << 20);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  const std::string uri = "https://media.tovik-oss.localhost/v1/seg-00001.ts";
  EXPECT_EQ(value_of(app.call("check_cache", {{"uri", uri}})), false);
  ASSERT_TRUE(is_null_answer(store(uri, body)));
  EXPECT_EQ(value_of(app.call("check_cache", {{"uri", uri}})), true);
  const auto got = app.call("get_cache", {{"uri", uri}});
  const auto* bytes = std::get_if<ResolvedBytes>(&got);
  ASSERT_TRUE(bytes) << rejection(got);
  EXPECT_TRUE(bytes->bytes == body);
  EXPECT_EQ(value_of(app.call("remove_cache", {{"uri", uri}})), "success");
  EXPECT_EQ(rejection(app.call("get_cache", {{"uri", uri}})), "File not found");
}

TEST_F(StorageCommands, CacheResourceChecksInOrder) {
  // No session at all.
  EXPECT_EQ(rejection(store("u", {1})), "未初始化");
  EXPECT_EQ(rejection(app.call("get_cache", {{"uri", "u"}})), "未初始化");
  start_session(false);
  EXPECT_EQ(rejection(store("u", {1})), "Not logged in");
  EXPECT_EQ(rejection(app.call("get_cache", {{"uri", "u"}})), "Not logged in");
  app.slot()->set_user({"ann", "token-1"});
  EXPECT_EQ(rejection(app.call_raw("cache_resource", shell::Bytes{1})), "MissingHeader");
  EXPECT_NE(rejection(store("caf\xc3\xa9.ts", {1})), "(not rejected)");
  EXPECT_EQ(rejection(app.call("cache_resource", json{{"uri", "u"}}, {{"uri", "u"}})), "RequestBodyMustBeRaw");
  // None of the refused stores left an entry behind.
  EXPECT_EQ(value_of(app.call("check_cache", {{"uri", "caf\xc3\xa9.ts"}})), false);
  EXPECT_EQ(value_of(app.call("check_cache", {{"uri", "u"}})), false);
}

TEST_F(StorageCommands, ClearAnswersTheBytesFreed) {
  start_session(true);
  ASSERT_TRUE(is_null_answer(store("a.ts", shell::Bytes(100, 1))));
  ASSERT_TRUE(is_null_answer(store("b.ts", shell::Bytes(250, 2))));
  // 100 + 250 = 350 bytes are freed; the second clear finds nothing and answers 0.
  EXPECT_EQ(value_of(app.call("clear_video_cache")), 350);
  EXPECT_EQ(value_of(app.call("clear_video_cache")), 0);
}

TEST_F(StorageCommands, AMissingCacheDirectoryIsAnErrorOnlyForStoring) {
  start_session(true);
  // With the directory gone, only storing fails; checking, removing and clearing succeed, and none
  // of them recreates the directory.
  std::filesystem::remove_all(app.state->cache_dir);
  EXPECT_NE(rejection(store("a.ts", {1})), "(not rejected)");
  EXPECT_EQ(value_of(app.call("check_cache", {{"uri", "a.ts"}})), false);
  EXPECT_EQ(value_of(app.call("remove_cache", {{"uri", "a.ts"}})), "success");
  EXPECT_EQ(value_of(app.call("clear_video_cache")), 0);
  EXPECT_FALSE(std::filesystem::exists(app.state->cache_dir));
}

}  // namespace
