// The program against the stand-in course service as the demo runs it: TLS on the build's main
// API port of both loopback addresses, a throw-away CA trusted through SSL_CERT_FILE.
//
// The main API host and its port are fixed by the build, so two tests that each start a service
// would fight over one port; every test has a network namespace of its own (e2e/isolation.h).
#pragma once

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/fixture.h"
#include "e2e/isolation.h"
#include "platform/http/http.h"
#include "support/course_service.h"

namespace e2e {

namespace detail {

// The web engine (GnuTLS) trusts the system's CA bundle only; SSL_CERT_FILE does not reach it.
// Inside this test's mount namespace the bundle is replaced by one that also holds the
// throw-away CA, so the page's own requests (playlists, segments, documents) reach the
// stand-in's media host as they would reach a real one.
inline void trust_ca_in_web_engine(const std::string& ca) {
  static bool done = false;
  if (done || !mounts_isolated) return;
  const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";
  std::string bundle = (std::filesystem::temp_directory_path() / "tovik-e2e-ca-bundle-XXXXXX").string();
  const int fd = ::mkstemp(bundle.data());
  if (fd < 0) return;
  ::close(fd);
  {
    std::ifstream sys(system_bundle, std::ios::binary), extra(ca, std::ios::binary);
    std::ofstream out(bundle, std::ios::binary | std::ios::trunc);
    out << sys.rdbuf() << "\n" << extra.rdbuf();
  }
  const bool mounted = ::mount(bundle.c_str(), system_bundle, nullptr, MS_BIND, nullptr) == 0;
  // The mount holds the copy for as long as the test runs; the name is not needed any more.
  std::filesystem::remove(bundle);
  if (!mounted) {
    std::perror("e2e: the web engine does not trust the throw-away CA");
    return;
  }
  done = true;
}

}  // namespace detail

// The port of the build's main API host ("api.tovik.localhost:47800" by default).
inline int main_api_port() {
  const std::string host = TOVIK_E2E_MAIN_API_HOST;
  const auto colon = host.rfind(':');
  return colon == std::string::npos ? 443 : std::stoi(host.substr(colon + 1));
}

// The stand-in service on the main API port, TLS with the throw-away CA's certificate.
class DemoService {
 public:
  explicit DemoService(std::vector<std::string> extra = {}) {
    if (!detail::network_isolated) throw std::runtime_error("no network namespace for the service");
    std::vector<std::string> args{"--port", std::to_string(main_api_port())};
    for (auto& a : testsupport::TestCerts::tls_args()) args.push_back(a);
    for (auto& a : extra) args.push_back(a);
    service_ = std::make_unique<testsupport::CourseService>(args);
    detail::trust_ca_in_web_engine(testsupport::TestCerts::ca());
    // The test's own requests to the service (its request log) trust the same CA.
    ::setenv("SSL_CERT_FILE", testsupport::TestCerts::ca().c_str(), 1);
  }
  testsupport::CourseService& service() { return *service_; }
  // What the service received, in order.
  json requests() const { return service_->requests(true); }
  // Posts a JSON body to one of the service's test routes ("/__test/reset", ...); answers the
  // reply's status.
  long post(const std::string& path, const json& body = json::object()) const {
    auto client = http::Client::create();
    if (!client) throw std::runtime_error("no HTTP client: " + client.error());
    const std::string text = body.dump();
    const http::Header type{"Content-Type", "application/json"};
    auto r = (*client)->post("https://" + service_->host("api.tovik.localhost") + path, {&type, 1},
                             {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!r) throw std::runtime_error("POST " + path + ": " + r.error().message);
    return r->status;
  }
  // The sealed operations' targets ("/kx/users/login", ...), in order.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
      if (r.value("kind", "") == "sealed") out.push_back(r.value("target", ""));
    return out;
  }

 private:
  std::unique_ptr<testsupport::CourseService> service_;
};

// A notice record of the stand-in service, as `DemoRun::open_notices` takes a list of them.
inline json notice_record(const std::string& title, const std::string& content,
                          const std::string& type = "system") {
  return {{"title", title},
          {"content", content},
          {"created_at", "2026-12-12T10:00:00Z"},
          {"type", type}};
}

// A Markdown list nested `depth` deep, one item a line ("- item N"), each two spaces further in.
inline std::string nested_list(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i)
    text += std::string(2 * static_cast<std::size_t>(i), ' ') + "- item " + std::to_string(i) +
            "\n";
  return text;
}

// One run of the program as the demo starts it: trusting the throw-away CA, version gate asked.
class DemoRun : public ProgramRun {
 public:
  explicit DemoRun(const TempDir& home, std::map<std::string, std::string> env = {})
      : ProgramRun(TOVIK_PROGRAM, home, with_ca(std::move(env))) {}

  // Loads a path of the page afresh and waits until the window shell has drawn.
  void open(const std::string& path) {
    load_path(page(), path);
    page().wait_for("return location.pathname === " + json(path).dump() +
                    " && document.readyState === 'complete' && document.querySelector('.app-container') !== null;");
  }
  // Opens the notices screen afresh, with `notices` (the stand-in's list of notice records) in
  // place of the service's own when given, and waits until the screen has its list.
  void open_notices(const DemoService& service, const json& notices = nullptr) {
    if (!notices.is_null() && service.post("/__test/notices", {{"notices", notices}}) != 200)
      throw std::runtime_error("the stand-in service did not take the notices");
    open("/notice");
    page().wait_for(
        "return document.querySelector('.notice-container')?.dataset.state === 'ready';");
  }
  // Moves the page to a path as its own navigation does (no reload, so the page's stores keep
  // what they hold), and waits until `ready` answers true.
  void go_to(const std::string& path, const std::string& ready) {
    page().execute("history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));",
                   json::array({path}));
    page().wait_for(ready);
  }
  // Starts a session on "main" and logs the account in through the commands, as the login
  // screen would, without touching the screen; answers the parsed LoginResult.
  json login(const std::string& username = "student", const std::string& password = "student123",
             const std::string& vendor_id = "") {
    page().wait_for("return document.readyState === 'complete';");
    const json kx = page().invoke("connect_kx", {{"endpoint", "main"}});
    if (kx["ok"] != true) throw std::runtime_error("connect_kx: " + kx.dump());
    const json r = page().invoke("login", {{"username", username}, {"password", password}, {"vendorId", vendor_id}});
    if (r["ok"] != true) throw std::runtime_error("login: " + r.dump());
    return json::parse(r["value"].get<std::string>());
  }
  // The stored text under a key-value cache key ("" when there is none).
  std::string kvcache(const std::string& key) {
    const json r = page().invoke("get_kvcache", {{"key", key}});
    if (r["ok"] != true) throw std::runtime_error("get_kvcache: " + r.dump());
    return r["value"].get<std::string>();
  }

 private:
  static std::map<std::string, std::string> with_ca(std::map<std::string, std::string> env) {
    env["SSL_CERT_FILE"] = testsupport::TestCerts::ca();
    return env;
  }
};

}  // namespace e2e
