// The service commands against the stand-in course service, through the command surface: the
// service runs as its own process on 127.0.0.1, the test starts a session with connect_kx and
// then calls commands by name as the page does.
//
// Everything the test process prints is also checked for secrets: a guard holds standard output
// in a file while the tests run, and at the end looks for every token, refresh token, password
// and password hash that the tests handled (and then prints what it held).
#pragma once

#include "config/config.h"
#include "config/testing.h"
#include "kx/password.h"
#include "platform/http/http.h"
#include "support/commands.h"
#include "support/course_service.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace apitest {

using json = nlohmann::json;

// ---- Secrets and the output guard ------------------------------------------------------------

class Secrets {
public:
  static Secrets& get() {
    static Secrets s;
    return s;
  }
  void add(const std::string& kind, const std::string& value) {
    if (value.size() < 6)
      return; // too short to tell apart from ordinary text
    std::lock_guard g(lock_);
    values_.insert({kind, value});
  }
  // A password, and the hash that stands for it on the wire.
  void add_password(const std::string& password) {
    add("password", password);
    add("password hash", kx::hash_password(password));
  }
  std::set<std::pair<std::string, std::string>> all() {
    std::lock_guard g(lock_);
    return values_;
  }

private:
  std::mutex lock_;
  std::set<std::pair<std::string, std::string>> values_;
};

class OutputGuard : public ::testing::Environment {
public:
  void SetUp() override {
    std::fflush(stdout);
    char path[] = "/tmp/api-output-XXXXXX";
    capture_ = ::mkstemp(path);
    path_ = path;
    saved_ = ::dup(1);
    ::dup2(capture_, 1);
  }
  void TearDown() override {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    std::string out;
    ::lseek(capture_, 0, SEEK_SET);
    char buf[4096];
    for (ssize_t n; (n = ::read(capture_, buf, sizeof buf)) > 0;)
      out.append(buf, static_cast<std::size_t>(n));
    ::close(capture_);
    ::unlink(path_.c_str());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    // Not even a part of a secret may show: every run of `window` characters of one counts.
    constexpr std::size_t window = 10;
    std::unordered_set<std::string_view> runs;
    for (std::size_t i = 0; i + window <= out.size(); ++i)
      runs.insert({out.data() + i, window});
    for (const auto& [kind, value] : Secrets::get().all()) {
      bool shown = false;
      if (value.size() < window) {
        shown = out.find(value) != std::string::npos;
      } else {
        for (std::size_t i = 0; i + window <= value.size() && !shown; ++i)
          shown = runs.contains(std::string_view(value).substr(i, window));
      }
      // Only the kind is named: the message must not repeat the secret.
      if (shown)
        ADD_FAILURE() << "the output holds (part of) a " << kind;
    }
  }

  // What the process has printed so far.
  std::string printed() const {
    std::fflush(stdout);
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t at = 0; (n = ::pread(capture_, buf, sizeof buf, at)) > 0; at += n)
      out.append(buf, static_cast<std::size_t>(n));
    return out;
  }

private:
  int capture_ = -1;
  int saved_ = -1;
  std::string path_;
};

inline OutputGuard* const output_guard =
    static_cast<OutputGuard*>(::testing::AddGlobalTestEnvironment(new OutputGuard));

// ---- The stand-in service and the calls --------------------------------------------------------

// What the service received since the last reset (its test log).
class ServiceLog {
public:
  ServiceLog(const testsupport::CourseService& service, bool tls) : service_(service), tls_(tls) {}

  json received() const { return service_.requests(tls_); }
  // The opened bodies of the sealed requests to this path.
  std::vector<json> sealed_bodies(const std::string& path) const {
    std::vector<json> out;
    for (const auto& e : received())
      if (e.value("kind", "") == "sealed" && e.value("target", "") == path && e.contains("plain"))
        out.push_back(json::parse(e["plain"].get<std::string>()));
    return out;
  }
  // Every request except those of a session start.
  std::size_t request_count() const {
    std::size_t n = 0;
    for (const auto& e : received()) {
      const std::string target = e.value("target", "");
      if (target != "/kx/ws" && !target.starts_with("/public/version-hash"))
        ++n;
    }
    return n;
  }
  void reset() const {
    auto client = http::Client::create();
    if (client)
      (void)(*client)->post(tls_ ? "https://" + service_.host("api.tovik.localhost") +
                                       "/__test/reset"
                                 : "http://" + service_.host() + "/__test/reset",
                            {}, {});
  }

private:
  const testsupport::CourseService& service_;
  bool tls_;
};

// A command's answer, seen the way these tests look at it.
struct Answer {
  bool resolved_ = false;
  json value;

  bool resolved() const { return resolved_; }
  bool rejected() const { return !resolved_; }
  // The text of a resolved text answer or of a rejection.
  std::string text() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// A fresh stand-in service, the main host pointed at it, a registered AppState, and (unless a
// test says otherwise) a session started with connect_kx, as the page starts one.
class ApiTest : public ::testing::Test {
protected:
  // Plain HTTP on 127.0.0.1 unless a test suite serves TLS (then the main host is named, as in
  // production, and the certificate must name it).
  explicit ApiTest(std::vector<std::string> service_args = {"--listen", "127.0.0.1"},
                   bool tls = false)
      : service_(std::move(service_args)), log_(service_, tls),
        main_host_(tls ? service_.host("api.tovik.localhost") : service_.host()) {}

  void SetUp() override {
    config::testing::set_main_api_host(main_host_);
    config::testing::clear_config();
    app_.state->device_id = "6f1c2a4e-8b3d-4c5e-9f70-112233445566";
    app_.state->device_info = R"({"cpu_count":"4","host_name":"test-host"})";
    if (start_session_) {
      auto started = call("connect_kx", {{"endpoint", "main"}});
      ASSERT_TRUE(started.resolved()) << started.text();
    }
    log_.reset();
  }
  void TearDown() override {
    config::testing::reset_main_api_host();
    config::testing::clear_config();
  }

  Answer call(const std::string& name, json args = json::object()) {
    auto outcome = app_.call(name, std::move(args));
    if (auto* r = std::get_if<testsupport::Resolved>(&outcome))
      return {true, r->value};
    if (auto* r = std::get_if<testsupport::Rejected>(&outcome))
      return {false, r->value};
    return {false, "(raw bytes)"};
  }

  // A login-family answer, parsed; its tokens are recorded as secrets.
  json login_result(const Answer& a) {
    EXPECT_TRUE(a.resolved()) << a.text();
    json r = json::parse(a.text());
    if (r["user_token"].is_string())
      Secrets::get().add("user token", r["user_token"]);
    if (r["refresh_token"].is_string())
      Secrets::get().add("refresh token", r["refresh_token"]);
    return r;
  }

  json login(const std::string& username, const std::string& password,
             const std::string& vendor_id = "") {
    Secrets::get().add_password(password);
    return login_result(
        call("login", {{"username", username}, {"password", password}, {"vendorId", vendor_id}}));
  }

  // Whether somebody is logged in, as the page can tell: get_user_token answers or is rejected.
  bool logged_in() { return call("get_user_token").resolved(); }

  bool start_session_ = true;
  testsupport::CourseService service_;
  ServiceLog log_;
  std::string main_host_;
  testsupport::AppFixture app_;
};

} // namespace apitest
