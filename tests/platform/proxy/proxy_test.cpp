#include "platform/proxy/proxy.h"

#include <gtest/gtest.h>
#include <map>

namespace {

using Vars = std::map<std::string, std::string>;

proxy::Lookup from(const Vars& vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    if (it == vars.end())
      return std::nullopt;
    return it->second;
  };
}

// Which variable names the proxy for each kind of address, and which one wins when several do.
TEST(ProxyEnvironment, VariablesAndTheirOrder) {
  const struct {
    Vars vars;
    const char* http;
    const char* https;
  } cases[] = {
      {{}, "", ""},
      {{{"https_proxy", "p:1"}}, "", "p:1"},
      {{{"HTTPS_PROXY", "p:1"}}, "", "p:1"},
      {{{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:1"}}, "", "lower:1"},
      {{{"http_proxy", "p:1"}}, "p:1", ""},
      // The upper-case form for plain http is never read, as libcurl never reads it.
      {{{"HTTP_PROXY", "p:1"}}, "", ""},
      {{{"all_proxy", "all:1"}}, "all:1", "all:1"},
      {{{"ALL_PROXY", "all:1"}}, "all:1", "all:1"},
      {{{"all_proxy", "lower:1"}, {"ALL_PROXY", "upper:1"}}, "lower:1", "lower:1"},
      {{{"all_proxy", "all:1"}, {"https_proxy", "tls:1"}}, "all:1", "tls:1"},
      {{{"all_proxy", "all:1"}, {"http_proxy", "plain:1"}}, "plain:1", "all:1"},
      // Set but empty: no proxy for that kind, and the general one is not looked at.
      {{{"all_proxy", "all:1"}, {"https_proxy", ""}}, "all:1", ""},
      {{{"all_proxy", "all:1"}, {"http_proxy", ""}}, "", "all:1"},
      {{{"ALL_PROXY", "all:1"}, {"all_proxy", ""}}, "", ""},
      {{{"HTTPS_PROXY", "upper:1"}, {"https_proxy", ""}}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.vars));
    const auto env = proxy::read_environment(from(c.vars));
    EXPECT_EQ(env.http, c.http);
    EXPECT_EQ(env.https, c.https);
  }
  EXPECT_EQ(proxy::read_environment(from({{"no_proxy", "a"}, {"NO_PROXY", "b"}})).no_proxy, "a");
  EXPECT_EQ(proxy::read_environment(from({{"NO_PROXY", "b"}})).no_proxy, "b");
  EXPECT_EQ(proxy::read_environment(from({{"no_proxy", ""}, {"NO_PROXY", "b"}})).no_proxy, "");
}

TEST(ProxyAddress, FormsOfTheProxysAddress) {
  const struct {
    const char* text;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* url;
  } cases[] = {
      {"proxy.example:3128", "proxy.example", 3128, "", "", "http://proxy.example:3128"},
      {"http://proxy.example:3128", "proxy.example", 3128, "", "", "http://proxy.example:3128"},
      {"HTTP://proxy.example:3128/", "proxy.example", 3128, "", "", "http://proxy.example:3128"},
      {"http://proxy.example", "proxy.example", 1080, "", "", "http://proxy.example:1080"},
      {"proxy.example:", "proxy.example", 1080, "", "", "http://proxy.example:1080"},
      {"127.0.0.1:8080/some/path?q#f", "127.0.0.1", 8080, "", "", "http://127.0.0.1:8080"},
      {"http://[::1]:8080", "::1", 8080, "", "", "http://[::1]:8080"},
      {"http://[::1]", "::1", 1080, "", "", "http://[::1]:1080"},
      {"http://ann:s%40cret@proxy:3128", "proxy", 3128, "ann", "s@cret", "http://proxy:3128"},
      {"http://ann@proxy:3128", "proxy", 3128, "ann", "", "http://proxy:3128"},
      {"http://a@b:c@proxy:3128", "proxy", 3128, "a@b", "c", "http://proxy:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto p = proxy::parse_proxy(c.text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
    EXPECT_EQ(p->user, c.user);
    EXPECT_EQ(p->password, c.password);
    EXPECT_EQ(p->url(), c.url);
  }
  for (const char* bad : {"socks5://proxy:1080", "socks5h://proxy:1080", "https://proxy:443",
                          "ftp://p:1", "", "http://", "http://:3128", "proxy:0", "proxy:65536",
                          "proxy:80x", "http://[::1:80", "http://[::1]x", "http://[nothere]:1",
                          "pro xy:1", "http://u:%zz@proxy:1", "http://u:%4@proxy:1"}) {
    SCOPED_TRACE(bad);
    const auto p = proxy::parse_proxy(bad);
    EXPECT_FALSE(p);
    if (!p) {
      EXPECT_FALSE(p.error().empty());
    }
  }
}

// Each row was checked against libcurl's own reading of the same list.
TEST(ProxyExemption, NoProxyForms) {
  const struct {
    const char* no_proxy;
    const char* host;
    bool exempt;
  } cases[] = {
      {"", "example.com", false},
      {"*", "example.com", true},
      {"*", "127.0.0.1", true},
      // "*" counts only as the whole list.
      {"*,other", "example.com", false},
      {" *", "example.com", false},
      {"*.example.com", "www.example.com", false},
      {"example.com", "example.com", true},
      {"example.com", "www.example.com", true},
      {"example.com", "a.b.example.com", true},
      {"example.com", "notexample.com", false},
      {"ample.com", "example.com", false},
      {"example.com", "example.com.org", false},
      {".example.com", "example.com", true},
      {".example.com", "www.example.com", true},
      {"..example.com", "example.com", false},
      {"EXAMPLE.COM.", "example.com", true},
      {"example.com", "Example.Com.", true},
      {"other,example.com", "example.com", true},
      {"other, example.com", "example.com", true},
      {"other example.com", "example.com", true},
      {"other , example.com ,", "example.com", true},
      {",,,", "example.com", false},
      // An entry with a port matches nothing.
      {"example.com:443", "example.com", false},
      {"127.0.0.1:443", "127.0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.2", "127.0.0.1", false},
      {"127.0.0.0/8", "127.0.0.1", true},
      {"10.0.0.0/8", "10.1.2.3", true},
      {"10.0.0.0/8", "11.1.2.3", false},
      {"10.0.0.0/9", "10.128.0.1", false},
      {"127.0.0.1/0", "127.0.0.1", true},
      {"127.0.0.1/0", "10.0.0.1", false},
      {"127.0.0.1/33", "127.0.0.1", false},
      // A host name entry never matches an address, nor the other way round.
      {"localhost", "127.0.0.1", false},
      {"127.0.0.1", "localhost", false},
      {"::1", "::1", true},
      {"::1", "[::1]", true},
      {"0::1", "::1", true},
      {"fe80::/10", "fe80::1", true},
      {"fe80::/10", "fec0::1", false},
      {"[::1]", "::1", false},
      {"127.0.0.1", "::1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " | " + c.host);
    EXPECT_EQ(proxy::is_exempt(c.no_proxy, c.host), c.exempt);
  }
}

TEST(ProxyChoice, EachKindOfAddressGetsItsProxyUnlessExempt) {
  const proxy::Environment env{"plain:1", "tls:2", "direct.example"};
  const struct {
    const char* scheme;
    const char* host;
    const char* proxy; // host:port, or "" for a direct connection
  } cases[] = {
      {"https", "api.example", "tls:2"}, {"wss", "api.example", "tls:2"},
      {"WSS", "api.example", "tls:2"},   {"http", "api.example", "plain:1"},
      {"ws", "api.example", "plain:1"},  {"https", "direct.example", ""},
      {"wss", "a.direct.example", ""},   {"ws", "direct.example", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + "://" + c.host);
    const auto p = proxy::proxy_for(c.scheme, c.host, env);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p ? (*p)->host + ":" + std::to_string((*p)->port) : "", c.proxy);
  }
  EXPECT_FALSE(*proxy::proxy_for("https", "api.example", proxy::Environment{}));
  // A proxy the program cannot speak to is an error, never a silent direct connection.
  const auto socks = proxy::proxy_for("https", "api.example", {"", "socks5://p:1", ""});
  ASSERT_FALSE(socks);
  EXPECT_NE(socks.error().find("socks5"), std::string::npos) << socks.error();
  // An exempt host needs no usable proxy.
  EXPECT_TRUE(proxy::proxy_for("https", "api.example", {"", "socks5://p:1", "api.example"}));
}

} // namespace

namespace {

// The list handed to a library with its own reader keeps only what matches the same hosts there.
TEST(ProxyExemption, EntriesInTheirPlainForm) {
  const struct {
    const char* no_proxy;
    std::vector<std::string> entries;
  } cases[] = {
      {"", {}},
      {"example.com, .other.org,third.net.", {"example.com", "other.org", "third.net"}},
      {"a b\tc,,d", {"a", "b", "c", "d"}},
      {"127.0.0.1,10.0.0.0/8,::1,fe80::/10", {"127.0.0.1", "10.0.0.0/8", "::1", "fe80::/10"}},
      {"127.0.0.1/0,::1/0", {"127.0.0.1", "::1"}},
      {"127.0.0.1/33,::1/129", {}},
      {"example.com:443,127.0.0.1:80,[::1],*.example.com,..example.com,*,a/b", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy);
    EXPECT_EQ(proxy::exempt_entries(c.no_proxy), c.entries);
  }
}

TEST(ProxyAddress, CredentialsInTheUrlOnlyWhenAskedFor) {
  const auto p = proxy::parse_proxy("http://ann:s%40c%3Ar t@proxy:3128");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->password, "s@c:r t");
  EXPECT_EQ(p->url(), "http://proxy:3128");
  EXPECT_EQ(p->url(true), "http://ann:s%40c%3Ar%20t@proxy:3128");
  EXPECT_EQ(proxy::parse_proxy("proxy:1")->url(true), "http://proxy:1");
}

} // namespace
