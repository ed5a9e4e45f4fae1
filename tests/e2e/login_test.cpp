// The login screen in the real program against the stand-in service over TLS, as the demo runs
// them: each road a student can take, what reaches the service, what stays in the key-value
// cache, and what the next start of the program does with it.
#include "e2e/demo.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace e2e {
namespace {

constexpr char access_point_warning[] = "请输入接入点：main 或 字母数字（不超过8位）";
constexpr char connect_failure[] = "无法连接到服务器，请检查网络或接入点设置";

std::string js(const std::string& text) {
  return json(text).dump();
}

// The screen as a student uses it: fields typed into, buttons pressed, toasts read.
class LoginScreen {
public:
  explicit LoginScreen(DemoRun& run) : run_(run) {}

  Session& page() { return run_.page(); }

  // Waits for the card with the fields that the screen fills from the key-value cache (the
  // access point is never empty then), once the automatic login (if any) has given up.
  void wait_card() {
    page().wait_for("const e = document.querySelector('.login-card .endpoint-input input');"
                    "return e !== null && e.value !== ''"
                    " && document.querySelector('.auto-login-overlay') === null;");
  }
  void wait_path(const std::string& path) {
    page().wait_for("return location.pathname === " + js(path) + ";");
  }
  void fill(const std::string& field, const std::string& value) {
    page().execute(
        "const el = document.querySelector(arguments[0] + ' input');"
        "if (!el) throw new Error('no field ' + arguments[0]);"
        "el.value = arguments[1]; el.dispatchEvent(new Event('input', {bubbles: true}));",
        json::array({field, value}));
  }
  std::string value(const std::string& field) {
    return page()
        .execute("return document.querySelector(arguments[0] + ' input').value;",
                 json::array({field}))
        .get<std::string>();
  }
  void click(const std::string& selector, int index = 0) {
    page().execute("const el = document.querySelectorAll(arguments[0])[arguments[1]];"
                   "if (!el) throw new Error('nothing to click at ' + arguments[0]);"
                   "el.click();",
                   json::array({selector, index}));
  }
  void use_sms() {
    click(".login-type .el-radio-button", 1);
    page().wait_for("return document.querySelector('.phone-input') !== null;");
  }
  // Waits for a toast of the UI kit ("error", "warning", "success") with exactly this text.
  void wait_toast(const std::string& type, const std::string& text) {
    page().wait_for("return [...document.querySelectorAll('.el-message--" + type +
                    " .el-message__content')].some((e) => e.textContent === " + js(text) + ");");
  }
  int toasts() {
    return page().execute("return document.querySelectorAll('.el-message').length;").get<int>();
  }
  bool shown(const std::string& selector) {
    return page()
        .execute("const el = document.querySelector(arguments[0]);"
                 "return el !== null && el.offsetParent !== null;",
                 json::array({selector}))
        .get<bool>();
  }
  // Saves a screenshot once the page has painted what it shows now. A page that paints no frame
  // within two seconds (a machine under heavy load) is taken as it is: the picture is for people
  // to look at, not something the test decides on.
  void screenshot(const std::string& name) {
    page().execute_async("const done = arguments[arguments.length - 1];"
                         "const late = setTimeout(() => done(false), 2000);"
                         "requestAnimationFrame(() => requestAnimationFrame(() => { "
                         "clearTimeout(late); done(true); }));");
    page().save_screenshot(name);
  }
  void password_login(const std::string& username, const std::string& password) {
    fill(".username-input", username);
    fill(".password-input", password);
    click(".login-button");
  }

private:
  DemoRun& run_;
};

// Waits until a key-value cache entry holds the expected text.
void wait_kvcache(DemoRun& run, const std::string& key, const std::string& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (run.kvcache(key) != expected) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << key << " never became " << expected;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The opened bodies of the sealed requests to a target, in order.
std::vector<json> sealed_bodies(const DemoService& service, const std::string& target) {
  std::vector<json> out;
  for (const auto& r : service.requests())
    if (r.value("kind", "") == "sealed" && r.value("target", "") == target)
      out.push_back(json::parse(r.value("plain", "{}")));
  return out;
}

// The last sealed request that carried a refresh token, or null.
json last_refresh(const DemoService& service) {
  json found = nullptr;
  for (const auto& r : service.requests()) {
    if (r.value("kind", "") != "sealed")
      continue;
    const json body = json::parse(r.value("plain", "{}"), nullptr, false);
    if (body.is_object() && body.contains("refresh_token"))
      found = body;
  }
  return found;
}

TEST(Login, PasswordLoginIsResumedAtTheNextStartUntilTheServiceRejectsTheToken) {
  DemoService service;
  TempDir home;
  std::string first_token;
  {
    DemoRun run(home);
    LoginScreen screen(run);
    screen.wait_card();
    EXPECT_EQ(screen.value(".endpoint-input"), "main");
    screen.screenshot("login-card-password");
    screen.password_login("student", "student123");
    screen.wait_path("/courses");
    EXPECT_EQ(run.kvcache("endpoint"), "main");
    EXPECT_EQ(run.kvcache("username"), "student");
    first_token = run.kvcache("refresh_token:main");
    EXPECT_TRUE(first_token.starts_with("rt-")) << first_token;
    EXPECT_EQ(run.page().execute("return localStorage.getItem('currentUsername');"), "student");
    const auto logins = sealed_bodies(service, "/kx/users/login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0]["username"], "student");
    EXPECT_EQ(logins[0]["vendor_id"], "");
  }

  // The refresh answers late, so that the automatic-login overlay can be seen.
  ASSERT_EQ(service.post("/__test/refresh", {{"delay_ms", 2500}}), 200);
  {
    DemoRun run(home);
    LoginScreen screen(run);
    screen.page().wait_for("const t = document.querySelector('.auto-login-text'); return t !== "
                           "null && t.textContent === '正在自动登录...';");
    EXPECT_FALSE(screen.shown(".login-card"));
    screen.screenshot("login-auto-login");
    screen.wait_path("/courses");
    EXPECT_EQ(run.page().execute("return document.querySelector('.login-card');"), nullptr);
    const json refresh = last_refresh(service);
    ASSERT_TRUE(refresh.is_object());
    EXPECT_EQ(refresh["refresh_token"], first_token);
    // The token works once; the one handed out in its place is kept.
    const std::string next = run.kvcache("refresh_token:main");
    EXPECT_TRUE(next.starts_with("rt-") && next != first_token) << next;
  }

  ASSERT_EQ(service.post("/__test/refresh", {{"reject", true}, {"delay_ms", 0}}), 200);
  {
    DemoRun run(home);
    LoginScreen screen(run);
    wait_kvcache(run, "refresh_token:main", "");
    screen.wait_card();
    EXPECT_EQ(run.page().execute("return location.pathname;"), "/");
    EXPECT_EQ(screen.toasts(), 0);
    EXPECT_EQ(screen.value(".username-input"), "student");
    EXPECT_EQ(screen.value(".password-input"), "");
  }
}

TEST(Login, SeveralVendorsOpenTheDialogAndTheChosenOneLogsIn) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  LoginScreen screen(run);
  screen.wait_card();
  screen.password_login("multi", "multi123");
  screen.page().wait_for("const d = document.querySelector('.vendor-dialog'); return d !== null && "
                         "d.offsetParent !== null;");
  EXPECT_EQ(screen.page().execute(
                "return document.querySelector('.vendor-dialog .el-dialog__title').textContent;"),
            "选择商户");
  EXPECT_EQ(screen.page().execute("return [...document.querySelectorAll('.vendor-list "
                                  ".el-radio')].map((e) => e.textContent.trim());"),
            json::array({"北方职业学院", "南方技术学校"}));
  EXPECT_EQ(screen.page().execute("return document.querySelector('.vendor-confirm').disabled;"),
            true);
  EXPECT_EQ(screen.page().execute(
                "return document.querySelector('.vendor-dialog .el-dialog__headerbtn');"),
            nullptr);
  // The busy overlay gives way to the dialog (it fades out).
  screen.page().wait_for("const m = document.querySelector('.el-loading-mask');"
                         "return m === null || getComputedStyle(m).display === 'none';");
  screen.click(".vendor-list .el-radio", 1);
  screen.page().wait_for("return document.querySelector('.vendor-confirm').disabled === false;");
  screen.screenshot("login-vendor-dialog");
  screen.click(".vendor-confirm");
  screen.wait_path("/courses");
  const auto logins = sealed_bodies(service, "/kx/users/login");
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0]["vendor_id"], "");
  EXPECT_EQ(logins[1]["vendor_id"], "v-south");
  EXPECT_EQ(run.kvcache("username"), "multi");
}

TEST(Login, SmsCodeLoginAndTheNextStartPrefillsThePhoneNumber) {
  DemoService service;
  TempDir home;
  {
    DemoRun run(home);
    LoginScreen screen(run);
    screen.wait_card();
    screen.use_sms();
    EXPECT_EQ(screen.page().execute("return document.querySelector('.send-code-button').disabled;"),
              true);
    screen.fill(".phone-input", "13800000001");
    screen.click(".send-code-button");
    screen.wait_toast("success", "验证码已发送");
    screen.page().wait_for("const b = document.querySelector('.send-code-button');"
                           "return b.disabled && /^[0-9]+s$/.test(b.textContent.trim());");
    screen.fill(".code-input", "246810");
    screen.screenshot("login-card-sms");
    screen.click(".login-button");
    screen.wait_path("/courses");
    EXPECT_EQ(run.kvcache("username"), "13800000001");
    EXPECT_TRUE(run.kvcache("refresh_token:main").starts_with("rt-"));
  }

  ASSERT_EQ(service.post("/__test/refresh", {{"reject", true}}), 200);
  {
    DemoRun run(home);
    LoginScreen screen(run);
    wait_kvcache(run, "refresh_token:main", "");
    screen.wait_card();
    EXPECT_EQ(screen.value(".username-input"), "13800000001");
    screen.use_sms();
    EXPECT_EQ(screen.value(".phone-input"), "");
  }
}

TEST(Login, FailuresStayOnTheCardWithTheirMessage) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  LoginScreen screen(run);
  screen.wait_card();

  // A wrong password: the service's own message.
  screen.password_login("student", "wrong-password");
  screen.wait_toast("error", "用户名或密码错误");
  EXPECT_EQ(run.page().execute("return location.pathname;"), "/");
  EXPECT_TRUE(screen.shown(".login-card"));
  EXPECT_EQ(run.kvcache("refresh_token:main"), "");
  EXPECT_EQ(run.kvcache("username"), "");

  // An access point with a space: refused on the page, nothing reaches the service.
  ASSERT_EQ(service.post("/__test/reset"), 200);
  screen.fill(".endpoint-input", " main");
  screen.click(".login-button");
  screen.wait_toast("warning", access_point_warning);
  EXPECT_EQ(service.requests(), json::array());

  // An access point where no service answers: the core's connection text.
  screen.fill(".endpoint-input", "nohost");
  screen.click(".login-button");
  screen.wait_toast("error", connect_failure);
  EXPECT_EQ(run.page().execute("return location.pathname;"), "/");
  EXPECT_EQ(run.kvcache("endpoint"), "main");
}

} // namespace
} // namespace e2e
