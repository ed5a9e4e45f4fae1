// Session start through the command surface, against the stand-in service.
#include <gtest/gtest.h>

#include "config/config.h"
#include "config/testing.h"
#include "kvcache/kvcache.h"
#include "kx/client.h"
#include "support/commands.h"
#include "support/course_service.h"
#include "tovik/commit_hash.h"

namespace {

using nlohmann::json;
using testsupport::CourseService;
using testsupport::is_null_answer;
using testsupport::rejection;

// The exact rejection connect_kx gives when the key exchange cannot reach the access point's host;
// tests compare the whole text, so any change to the message must be made here as well.
constexpr char connect_failure[] = "无法连接到服务器，请检查网络或接入点设置";

class SessionStart : public ::testing::Test {
 protected:
  // The main API host and the config are process-wide, so without this reset one test's host,
  // whose service is gone by then, would carry into the next test; SSL_CERT_FILE is cleared
  // because the TLS fixture sets it.
  void TearDown() override {
    config::testing::reset_main_api_host();
    config::testing::clear_config();
    ::unsetenv("SSL_CERT_FILE");
  }
  // Runs one command with stdout and stderr captured and keeps both in printed and printed_err,
  // overwriting the previous call's, so tests can match the exact lines a command wrote and show
  // them on failure.
  testsupport::Outcome quiet(const std::string& name, json args = json::object()) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto o = app.call(name, std::move(args));
    printed = testing::internal::GetCapturedStdout();
    printed_err = testing::internal::GetCapturedStderr();
    return o;
  }
  testsupport::AppFixture app;
  std::string printed, printed_err;
};

TEST_F(SessionStart, ConnectKxPlainPrintsItsLinesFillsTheSlotAndKeepsTheName) {
  CourseService service;
  config::testing::set_main_api_host(service.host());
  // "MAIN" is accepted: the config host stays the main host itself, while the cache keeps the name
  // exactly as it was typed.
  const auto o = quiet("connect_kx", {{"endpoint", "MAIN"}});
  ASSERT_TRUE(is_null_answer(o)) << rejection(o) << "\n" << printed << printed_err;
  const std::string h = settings::commit_hash;
  // Exact order: the access point's host, the build's commit hash, the version check with that
  // same hash, then the key-exchange URL at /kx/ws on that host; any extra line fails the
  // equality.
  EXPECT_EQ(printed, "kx connecting to: " + service.host() + "\ncommit hash: " + h + "\ncheck update: " + h +
                         "\nkx connecting to: ws://" + service.host() + "/kx/ws\n");
  auto api = app.slot();
  ASSERT_TRUE(api);
  // A fresh session has no user until a login sets one.
  EXPECT_FALSE(api->is_logged_in());
  EXPECT_EQ(kvcache::get_kvcache(app.dir.path(), "endpoint"), "MAIN");
  EXPECT_EQ(config::get_config().host, service.host());
  // The session works: a sealed request comes back.
  auto echo = kx::send_request(api->client(), "/__test/echo", json{{"x", 1}});
  ASSERT_TRUE(echo) << echo.error();
  EXPECT_EQ((*echo)["x"], 1);
}

TEST_F(SessionStart, InitKxWithoutAStoredNameStartsMainAndWritesNothing) {
  CourseService service;
  config::testing::set_main_api_host(service.host());
  const auto o = quiet("init_kx");
  ASSERT_TRUE(is_null_answer(o)) << rejection(o);
  EXPECT_TRUE(printed.starts_with("commit hash: ")) << printed;
  EXPECT_TRUE(app.slot());
  // Falling back to main writes nothing, so the kvcache file is never created.
  EXPECT_FALSE(std::filesystem::exists(app.dir.path() / "kvcache"));
}

TEST_F(SessionStart, InitKxTakesAStoredNameThatFailsTheCheckForMissing) {
  CourseService service;
  // Where a forged stored value would send the key exchange and every request after it.
  CourseService elsewhere;
  config::testing::set_main_api_host(service.host());
  // Two values would redirect the key-exchange URL to the other service if they were spliced in;
  // the rest are a hyphen, surrounding whitespace, nine letters, a non-ASCII letter and 100000
  // characters, none of which passes connect_kx's format check.
  const std::string cases[] = {
      "127.0.0.1:" + std::to_string(elsewhere.port()) + "/kx/ws#",
      "127.0.0.1:" + std::to_string(elsewhere.port()) + "?",
      "a-b",
      " main",
      "main\n",
      "abcdefghi",
      "é",
      std::string(100000, 'a'),
  };
  for (const auto& stored : cases) {
    // The trace is cut to 40 characters so the 100000-character case stays readable.
    SCOPED_TRACE(stored.substr(0, 40));
    // The page may write any key of the cache, this one included.
    ASSERT_TRUE(is_null_answer(quiet("set_kvcache", {{"key", "endpoint"}, {"value", stored}})));
    const auto o = quiet("init_kx");
    ASSERT_TRUE(is_null_answer(o)) << rejection(o) << "\n" << printed;
    EXPECT_NE(printed.find("kx connecting to: ws://" + service.host() + "/kx/ws\n"), std::string::npos)
        << printed;
    EXPECT_EQ(config::get_config().host, service.host());
    EXPECT_TRUE(app.slot());
    // The stored value itself is left as it was written.
    EXPECT_EQ(kvcache::get_kvcache(app.dir.path(), "endpoint"), stored);
  }
  // Across every case, the other service received no request at all, so neither the version gate
  // nor the key exchange went there.
  EXPECT_EQ(elsewhere.requests(), json::array());
}

TEST_F(SessionStart, InvalidNamesChangeNothing) {
  CourseService service;
  config::testing::set_main_api_host(service.host());
  ASSERT_TRUE(is_null_answer(quiet("connect_kx", {{"endpoint", "main"}})));
  const auto before = app.slot();
  const auto config_before = config::get_config();
  // Starting from a working session, each malformed name, the empty one included, is refused
  // before any step runs: nothing is printed, the slot and the config are unchanged, and the
  // stored name is still "main".
  for (const char* name : {"", "a-b", "abcdefghi", " main", "é"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(rejection(quiet("connect_kx", {{"endpoint", name}})), "接入点格式无效");
    EXPECT_EQ(printed, "");
    EXPECT_EQ(app.slot(), before);
    EXPECT_EQ(config::get_config(), config_before);
  }
  EXPECT_EQ(kvcache::get_kvcache(app.dir.path(), "endpoint"), "main");
}

TEST_F(SessionStart, UnreachableAccessPointLeavesTheSlotEmptyAndTheNameAlone) {
  CourseService service;
  config::testing::set_main_api_host(service.host());
  ASSERT_TRUE(is_null_answer(quiet("connect_kx", {{"endpoint", "main"}})));
  // "abc." followed by an IPv4 host names nothing; the version gate still asks the main host.
  EXPECT_EQ(rejection(quiet("connect_kx", {{"endpoint", "abc"}})), connect_failure);
  EXPECT_NE(printed.find("check update: "), std::string::npos);
  EXPECT_FALSE(app.slot());
  EXPECT_EQ(config::get_config().host, "abc." + service.host());
  EXPECT_EQ(kvcache::get_kvcache(app.dir.path(), "endpoint"), "main");
}

TEST_F(SessionStart, VersionGateRefusingOrFailing) {
  // In the first three cases the rejection is a fixed text. For "html" and "empty" the reply does
  // not parse, so the rejection is a fixed beginning followed by the parser's text, and a line is
  // written to stderr.
  const struct {
    const char* version;
    std::string text;  // the rejection, or its beginning when it ends with the reader's text
    bool prefix;
  } cases[] = {
      {"refuse", "请更新程序, 否则无法正常使用!", false},
      {"code1", "请更新程序, 否则无法正常使用!", false},
      {"null-data", "检测更新失败!", false},
      {"html", "检测更新失败: ", true},
      {"empty", "检测更新失败: ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    CourseService service({"--version", c.version});
    config::testing::set_main_api_host(service.host());
    const std::string r = rejection(quiet("connect_kx", {{"endpoint", "main"}}));
    if (c.prefix) {
      // The parser's text after the prefix must not be empty.
      EXPECT_TRUE(r.starts_with(c.text) && r.size() > c.text.size()) << r;
      EXPECT_TRUE(printed_err.starts_with("检测更新解析失败: ")) << printed_err;
    } else {
      EXPECT_EQ(r, c.text);
    }
    // Every refusal leaves no session behind.
    EXPECT_FALSE(app.slot());
    // No key exchange was tried.
    EXPECT_EQ(printed.find("/kx/ws"), std::string::npos);
  }
}

TEST_F(SessionStart, VersionGateWithoutAnAnswer) {
  std::string host;
  {
    // The service is destroyed at the end of this block, so its host no longer answers the version
    // check.
    CourseService gone;
    host = gone.host();
  }
  config::testing::set_main_api_host(host);
  const std::string r = rejection(quiet("connect_kx", {{"endpoint", "main"}}));
  EXPECT_TRUE(r.starts_with("检测更新失败: ")) << r;
  // The error line carries the version check's full URL, with the build's hash as the query,
  // followed by the transport error.
  EXPECT_TRUE(printed_err.starts_with("检测更新请求失败: url=http://" + host + "/public/version-hash?hash=" +
                                      settings::commit_hash + ", error="))
      << printed_err;
}

// A version refusal in init_kx keeps the earlier session object in the slot, even though the
// config host has already moved to the refusing service.
TEST_F(SessionStart, InitKxRefusedKeepsThePreviousSession) {
  CourseService accepting;
  CourseService refusing({"--version", "refuse"});
  config::testing::set_main_api_host(accepting.host());
  ASSERT_TRUE(is_null_answer(quiet("init_kx")));
  const auto before = app.slot();
  ASSERT_TRUE(before);
  config::testing::set_main_api_host(refusing.host());
  EXPECT_EQ(rejection(quiet("init_kx")), "请更新程序, 否则无法正常使用!");
  EXPECT_EQ(app.slot(), before);
  EXPECT_EQ(config::get_config().host, refusing.host());
}

TEST_F(SessionStart, SkipVariablePassesTheGateWithoutAsking) {
  CourseService service({"--version", "refuse"});
  config::testing::set_main_api_host(service.host());
  ::setenv("TOVIK_SKIP_UPDATE", "1", 1);
  // The variable is removed right after the call and before any assertion, so a failing check
  // cannot leave it set for later tests.
  const auto o = quiet("connect_kx", {{"endpoint", "main"}});
  ::unsetenv("TOVIK_SKIP_UPDATE");
  EXPECT_TRUE(is_null_answer(o)) << rejection(o);
  EXPECT_NE(printed.find("TOVIK_SKIP_UPDATE is set, skipping update check\n"), std::string::npos);
  // rfind(x, 0) == 0 tests for a prefix; no request path began with /public/, so the version
  // endpoint was never asked.
  for (const auto& r : service.requests()) EXPECT_NE(r["target"].get<std::string>().rfind("/public/", 0), 0u);
}

class TlsSessionStart : public SessionStart {
 protected:
  // Makes the client trust the test CA that signs the service's certificate; the inherited
  // TearDown clears the variable.
  void SetUp() override { ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1); }
  static std::vector<std::string> tls_args() { return testsupport::TestCerts::tls_args(); }
};

TEST_F(TlsSessionStart, OldSessionSendsToTheNewAccessPointsHost) {
  CourseService service(tls_args());
  const std::string main_host = service.host("api.tovik.localhost");
  config::testing::set_main_api_host(main_host);
  ASSERT_TRUE(is_null_answer(quiet("connect_kx", {{"endpoint", "main"}}))) << printed;
  const auto old_api = app.slot();
  ASSERT_TRUE(old_api);
  ASSERT_TRUE(kx::send_request(old_api->client(), "/__test/echo"));

  const auto o = quiet("connect_kx", {{"endpoint", "Abc"}});
  ASSERT_TRUE(is_null_answer(o)) << rejection(o);
  // The new host is the name lower-cased and prefixed to the main host: "Abc" becomes "abc." +
  // main_host.
  EXPECT_TRUE(printed.starts_with("kx connecting to: abc." + main_host + "\n")) << printed;
  EXPECT_NE(app.slot(), old_api);
  EXPECT_EQ(kvcache::get_kvcache(app.dir.path(), "endpoint"), "Abc");

  // The command that still holds the old service object: the new host, the old keys.
  auto echo = kx::send_request(old_api->client(), "/__test/echo", json{{"n", 2}});
  ASSERT_TRUE(echo) << echo.error();
  const auto log = service.requests(true);
  // Searches the log from its end for the last sealed request and throws if there is none, which
  // fails the test.
  const json& last = [&]() -> const json& {
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if ((*it)["kind"] == "sealed") return *it;
    throw std::runtime_error("no sealed request");
  }();
  std::string host_header;
  // Headers are logged as [name, value] pairs; the last "Host" pair found wins.
  for (const auto& h : last["headers"])
    if (h[0] == "Host") host_header = h[1];
  EXPECT_EQ(host_header, "abc." + main_host);
  // A matching token shows the request still used the old session's keys while going to the new
  // host.
  EXPECT_EQ(last["kx_token"], old_api->client().session.kx_token);
}

}  // namespace
