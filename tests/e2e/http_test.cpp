// The http module against a loopback HTTPS server whose CA the program trusts only through
// SSL_CERT_FILE: the body arrives piece by piece, a cancel ends the transfer, and addresses
// outside the scope are refused before any connection is made.
#include <gtest/gtest.h>

#include "e2e/fixture.h"
#include "e2e/support/tls_server.h"

namespace e2e {
namespace {

class Http : public ::testing::Test {
 protected:
  // Builds everything the suite shares, once. It creates a home directory, the step gate and the
  // TLS server, whose handler answers by path. It then starts the program, which trusts the
  // server's CA and is scoped to subdomains of tovik.localhost on that port. wait_ready blocks
  // until the program takes calls.
  static void SetUpTestSuite() {
    home_ = new TempDir;
    steps_ = new Steps;
    server_ = new TlsServer(home_->path(), [](Exchange& x) {
      if (x.path() == "/stream") {
        x.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Test: yes\r\n"
                "Transfer-Encoding: chunked\r\n\r\n");
        // Piece i goes out only after the test's i-th allow; when a wait answers false, the
        // handler returns without ending the body.
        for (int i = 1; i <= 3; ++i) {
          if (!steps_->wait(i)) return;
          x.chunk("piece-" + std::to_string(i));
        }
        // The empty chunk ends the chunked body, so the body ends only after a fourth allow.
        if (steps_->wait(4)) x.chunk("");
      } else if (x.path() == "/hang") {
        x.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
        x.chunk("first");
        // The handler never ends this body; the flag is set only when wait_closed reports that the
        // client closed the connection.
        if (x.wait_closed()) hang_closed_ = true;
      } else {
        x.write("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone");
      }
    });
    const std::string port = std::to_string(server_->port());
    run_ = new ProgramRun(TOVIK_SHELL_HOST, *home_,
                          {{"SSL_CERT_FILE", server_->ca_file().string()},
                           {"TOVIK_TEST_HTTP_SCOPE", "https://*.tovik.localhost:" + port}});
    run_->wait_ready();
  }
  static void TearDownTestSuite() {
    delete run_;
    // /stream waits on steps 1 to 4, so four allows let a handler still blocked there go on before
    // the server is deleted.
    for (int i = 0; i < 4; ++i) steps_->allow();
    delete server_;
    delete steps_;
    delete home_;
  }
  static std::string url(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(server_->port()) + path;
  }
  Session& page() { return run_->page(); }
  // Each call goes to plugin:http|name and answers an object with ok and value.
  json call(const std::string& name, const json& args) { return page().invoke("plugin:http|" + name, args); }
  std::uint64_t fetch(const std::string& address) {
    const json r = call("fetch", {{"method", "GET"}, {"url", address}, {"headers", json::array({json::array({"Accept", "text/event-stream"})})}});
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    return r["value"].get<std::uint64_t>();
  }
  // value is an array of byte numbers, each turned back into a char; an empty array marks the end
  // of the body.
  std::string read_body(std::uint64_t rid) {
    const json r = call("fetch_read_body", {{"rid", rid}});
    EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
    std::string out;
    for (const auto& b : r["value"]) out.push_back(static_cast<char>(b.get<int>()));
    return out;
  }

  static inline TempDir* home_ = nullptr;
  static inline Steps* steps_ = nullptr;
  static inline TlsServer* server_ = nullptr;
  static inline ProgramRun* run_ = nullptr;
  // Atomic because the server's handler writes it while the test body polls it.
  static inline std::atomic<bool> hang_closed_{false};
};

TEST_F(Http, TheBodyArrivesInOrderWhileTheAnswerIsStillOpen) {
  const auto rid = fetch(url("api.tovik.localhost", "/stream"));
  const json head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head["ok"].get<bool>()) << head.dump();
  EXPECT_EQ(head["value"]["status"], 200);
  EXPECT_EQ(head["value"]["statusText"], "OK");
  EXPECT_NE(head["value"]["headers"].dump().find("[\"X-Test\",\"yes\"]"), std::string::npos) << head.dump();
  const auto body = head["value"]["rid"].get<std::uint64_t>();
  for (int i = 1; i <= 3; ++i) {
    // The server sends piece i only now, and holds the rest of the answer back until told.
    steps_->allow();
    std::string piece;
    while (piece.size() < 7) piece += read_body(body);
    EXPECT_EQ(piece, "piece-" + std::to_string(i));
  }
  // The fourth allow, which releases the closing empty chunk.
  steps_->allow();
  EXPECT_EQ(read_body(body), "");  // the end of the body
}

TEST_F(Http, CancelEndsTheTransfer) {
  const auto rid = fetch(url("api.tovik.localhost", "/hang"));
  const json head = call("fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head["ok"].get<bool>()) << head.dump();
  EXPECT_EQ(read_body(rid), "first");
  EXPECT_TRUE(call("fetch_cancel", {{"rid", rid}})["ok"].get<bool>());
  // Polls at most 1000 times at 10 ms, about 10 seconds in all, for the server to see the close.
  for (int i = 0; i < 1000 && !hang_closed_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hang_closed_) << "the server never saw the connection end";
  EXPECT_FALSE(call("fetch_read_body", {{"rid", rid}})["ok"].get<bool>());
}

TEST_F(Http, StatusOfAnErrorAnswerReachesThePage) {
  const auto rid = fetch(url("api.tovik.localhost", "/missing"));
  const json head = call("fetch_send", {{"rid", rid}});
  EXPECT_EQ(head["value"]["status"], 404);
  EXPECT_EQ(read_body(rid), "gone");
  EXPECT_EQ(read_body(rid), "");
}

TEST_F(Http, AddressesOutsideTheScopeAreRefusedWithoutAConnection) {
  const int before = server_->connections();
  // The three addresses are a host outside *.tovik.localhost, bare localhost, and the right host
  // over plain http.
  for (const auto& address : {url("tovik-oss.localhost", "/stream"), url("localhost", "/stream"),
                              "http://api.tovik.localhost:" + std::to_string(server_->port()) + "/stream"}) {
    SCOPED_TRACE(address);
    const json r = call("fetch", {{"method", "GET"}, {"url", address}, {"headers", json::array()}});
    EXPECT_FALSE(r["ok"].get<bool>());
    // rfind at position 0 only checks that the message begins with "not allowed: ".
    EXPECT_EQ(r["value"].get<std::string>().rfind("not allowed: ", 0), 0u) << r.dump();
  }
  // An unchanged count shows that no refused address opened a connection.
  EXPECT_EQ(server_->connections(), before);
}

}  // namespace
}  // namespace e2e
