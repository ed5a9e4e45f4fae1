// A whole session behind an HTTP proxy that the environment names, against the stand-in service:
// the service answers only connections from the proxy's side, so any connection that goes
// around the proxy fails the session.
#include "config/config.h"
#include "config/testing.h"
#include "support/commands.h"
#include "support/connect_proxy.h"
#include "support/course_service.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

using nlohmann::json;
using testsupport::ConnectProxy;
using testsupport::CourseService;
using testsupport::is_null_answer;
using testsupport::rejection;

constexpr char connect_failure[] = "无法连接到服务器，请检查网络或接入点设置";
// The address the test proxy connects from; the service answers nothing else.
constexpr char proxy_side[] = "127.0.0.2";

const char* const proxy_variables[] = {"http_proxy", "https_proxy",      "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",        "no_proxy",
                                       "NO_PROXY",   "TOVIK_SKIP_UPDATE"};

class BehindAProxy : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : proxy_variables)
      ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : proxy_variables)
      ::unsetenv(name);
    config::testing::reset_main_api_host();
    config::testing::clear_config();
    ::unsetenv("SSL_CERT_FILE");
  }
  testsupport::Outcome quiet(const std::string& name, json args = json::object()) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto o = app.call(name, std::move(args));
    printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    return o;
  }
  // Session start (version check and key exchange), access-point validation, login and the
  // catalogue; each must succeed.
  void whole_session() {
    auto o = quiet("connect_kx", {{"endpoint", "main"}});
    ASSERT_TRUE(is_null_answer(o)) << rejection(o) << "\n" << printed;
    o = quiet("validate_endpoint", {{"endpoint", "demo"}});
    const auto* valid = std::get_if<testsupport::Resolved>(&o);
    ASSERT_TRUE(valid) << rejection(o) << "\n" << printed;
    EXPECT_EQ(valid->value, json(true));
    o = quiet("login", {{"username", "student"}, {"password", "student123"}, {"vendorId", ""}});
    const auto* login = std::get_if<testsupport::Resolved>(&o);
    ASSERT_TRUE(login) << rejection(o);
    ASSERT_EQ(json::parse(login->value.get<std::string>()).value("status", ""), "success")
        << login->value;
    o = quiet("get_playlist");
    const auto* playlist = std::get_if<testsupport::Resolved>(&o);
    ASSERT_TRUE(playlist) << rejection(o);
    EXPECT_NE(playlist->value.dump().find("c-go"), std::string::npos) << playlist->value;
  }
  // The kinds and targets the service saw, apart from the test's own look at its log.
  static std::vector<std::string> seen(const json& log) {
    std::vector<std::string> out;
    for (const auto& r : log)
      out.push_back(r.value("kind", "") + " " + r.value("target", ""));
    return out;
  }
  testsupport::AppFixture app;
  std::string printed;
};

TEST_F(BehindAProxy, TheWholeSessionGoesThroughTheProxy) {
  const struct {
    const char* name;
    bool tls;
    std::map<std::string, std::string> env; // "PROXY" stands for the proxy's address
  } cases[] = {
      {"plain, http_proxy", false, {{"http_proxy", "PROXY"}}},
      {"plain, all_proxy", false, {{"all_proxy", "PROXY"}}},
      {"plain, no_proxy for another host",
       false,
       {{"http_proxy", "PROXY"}, {"no_proxy", "localhost,10.0.0.0/8"}}},
      {"TLS, https_proxy", true, {{"https_proxy", "PROXY"}}},
      {"TLS, HTTPS_PROXY without scheme", true, {{"HTTPS_PROXY", "127.0.0.1:PORT"}}},
      {"TLS, ALL_PROXY", true, {{"ALL_PROXY", "PROXY"}}},
      {"TLS, credentials", true, {{"https_proxy", "http://ann:s%40cret@127.0.0.1:PORT"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--only-from", proxy_side};
    if (c.tls) {
      ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1);
      for (auto& a : testsupport::TestCerts::tls_args())
        args.push_back(a);
    }
    CourseService service(args);
    ConnectProxy proxy(ConnectProxy::Answer::tunnel, proxy_side);
    const std::string host = c.tls ? service.host("api.tovik.localhost") : service.host();
    config::testing::set_main_api_host(host);
    for (const auto& [name, value] : c.env) {
      std::string v = value == "PROXY" ? proxy.url() : value;
      if (const auto at = v.find("PORT"); at != std::string::npos)
        v.replace(at, 4, std::to_string(proxy.port()));
      ::setenv(name.c_str(), v.c_str(), 1);
    }
    whole_session();
    for (const auto& [name, value] : c.env)
      ::unsetenv(name.c_str());

    // Every connection was a tunnel to the service; the version check, the key exchange, the
    // validation and the sealed requests all arrived.
    const auto tunnels = proxy.tunnels();
    EXPECT_GE(tunnels.size(), 3u);
    for (const auto& t : tunnels)
      EXPECT_EQ(t, host);
    EXPECT_EQ(proxy.requests().size(), tunnels.size()) << testing::PrintToString(proxy.requests());
    const auto log = seen(service.requests(c.tls));
    for (const char* wanted : {"plain /public/version-hash", "kx /kx/ws",
                               "plain /public/validate-endpoint", "sealed /kx/users/login"}) {
      const bool found = std::any_of(log.begin(), log.end(),
                                     [&](const std::string& s) { return s.starts_with(wanted); });
      EXPECT_TRUE(found) << wanted << " not in " << testing::PrintToString(log);
    }
    if (std::string(c.name) == "TLS, credentials") {
      for (const auto& a : proxy.credentials())
        EXPECT_EQ(a, "Basic YW5uOnNAY3JldA==");
    }
    ::unsetenv("SSL_CERT_FILE");
  }
}

TEST_F(BehindAProxy, ExemptHostsGoDirect) {
  const struct {
    const char* variable;
    const char* list;
  } cases[] = {
      {"no_proxy", "127.0.0.1"},
      {"NO_PROXY", "127.0.0.0/8"},
      {"no_proxy", "*"},
      {"no_proxy", "example.com, api.tovik.localhost"},
      {"no_proxy", ".tovik.localhost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.list);
    const bool by_name = std::string(c.list).find("localhost") != std::string::npos;
    std::vector<std::string> args;
    if (by_name) {
      ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1);
      args = testsupport::TestCerts::tls_args();
    }
    CourseService service(args);
    ConnectProxy proxy;
    config::testing::set_main_api_host(by_name ? service.host("api.tovik.localhost")
                                               : service.host());
    ::setenv("http_proxy", proxy.url().c_str(), 1);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    ::setenv(c.variable, c.list, 1);
    whole_session();
    ::unsetenv("http_proxy");
    ::unsetenv("https_proxy");
    ::unsetenv(c.variable);
    EXPECT_EQ(proxy.requests(), std::vector<std::string>());
    ::unsetenv("SSL_CERT_FILE");
  }
}

// A proxy that refuses the tunnel fails the connection at once, with the text each step gives
// for a connection that could not be made.
TEST_F(BehindAProxy, ARefusedTunnelIsAConnectionFailure) {
  const struct {
    const char* name;
    ConnectProxy::Answer answer;
  } cases[] = {
      {"407", ConnectProxy::Answer::need_auth},
      {"403", ConnectProxy::Answer::forbidden},
      {"502", ConnectProxy::Answer::bad_gateway},
      {"closed", ConnectProxy::Answer::close},
  };
  for (const bool tls : {false, true}) {
    std::vector<std::string> args;
    if (tls) {
      ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1);
      args = testsupport::TestCerts::tls_args();
    }
    CourseService service(args);
    config::testing::set_main_api_host(tls ? service.host("api.tovik.localhost") : service.host());
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (tls ? ", TLS" : ", plain"));
      ConnectProxy proxy(c.answer);
      ::setenv(tls ? "https_proxy" : "http_proxy", proxy.url().c_str(), 1);

      const std::string gate = rejection(quiet("connect_kx", {{"endpoint", "main"}}));
      EXPECT_TRUE(gate.starts_with("检测更新失败: ") && gate.size() > 20) << gate;
      EXPECT_NE(printed.find("检测更新请求失败: url="), std::string::npos) << printed;
      ::setenv("TOVIK_SKIP_UPDATE", "1", 1);
      EXPECT_EQ(rejection(quiet("connect_kx", {{"endpoint", "main"}})), connect_failure) << printed;
      ::unsetenv("TOVIK_SKIP_UPDATE");
      EXPECT_EQ(rejection(quiet("validate_endpoint", {{"endpoint", "demo"}})),
                "验证接入点失败: 网络错误");
      EXPECT_FALSE(app.slot());

      // The version check, the key exchange and the validation each asked for a tunnel, and
      // nothing reached the service.
      const auto requests = proxy.requests();
      EXPECT_GE(requests.size(), 3u);
      for (const auto& r : requests)
        EXPECT_TRUE(r.starts_with("CONNECT ")) << r;
      ::unsetenv(tls ? "https_proxy" : "http_proxy");
    }
    EXPECT_EQ(seen(service.requests(tls)), std::vector<std::string>());
    ::unsetenv("SSL_CERT_FILE");
  }
}

// A proxy the program cannot speak to (another kind than HTTP) fails every connection, rather
// than being gone around.
TEST_F(BehindAProxy, AProxyOfAnotherKindIsNeverGoneAround) {
  CourseService service;
  config::testing::set_main_api_host(service.host());
  ::setenv("http_proxy", "socks5://127.0.0.1:1", 1);
  EXPECT_TRUE(rejection(quiet("connect_kx", {{"endpoint", "main"}})).starts_with("检测更新失败: "));
  ::setenv("TOVIK_SKIP_UPDATE", "1", 1);
  EXPECT_EQ(rejection(quiet("connect_kx", {{"endpoint", "main"}})), connect_failure);
  ::unsetenv("http_proxy");
  EXPECT_EQ(seen(service.requests()), std::vector<std::string>());
}

} // namespace
