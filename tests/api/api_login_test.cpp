// The login family, logout, the user token and the password change against the stand-in.
#include "api/api_fixture.h"

namespace apitest {
namespace {

class LoginTest : public ApiTest {};

TEST_F(LoginTest, EveryRoadOfThePasswordLogin) {
  // Each road is one password login attempt. A null message means the answer's message must be
  // JSON null, vendors -1 means the vendors field must be null (otherwise an array of that
  // length), and logged_in is what get_user_token reports afterwards.
  struct Road {
    const char* name;
    const char* username;
    const char* password;
    const char* vendor_id;
    const char* status;
    const char* message; // nullptr: null
    bool refresh_token;
    int vendors; // -1: null
    bool logged_in;
  };
  const std::vector<Road> roads = {
      {"success with a refresh token", "student", "student123", "", "success", nullptr, true, -1,
       true},
      {"success without a refresh token", "norefresh", "whatever1", "", "success", nullptr, false,
       -1, true},
      {"user token of the wrong type", "wrongtype", "whatever1", "", "error", "Missing user token.",
       false, -1, false},
      {"two vendors and none chosen", "multi", "multi123", "", "select_vendor", nullptr, false, 2,
       false},
      {"two vendors, one chosen", "multi", "multi123", "v-south", "success", nullptr, true, -1,
       true},
      {"empty vendor list", "novendor", "whatever1", "", "select_vendor", nullptr, false, 0, false},
      {"vendor lacking its name", "badvendor", "whatever1", "", "error", "Failed to parse vendors",
       false, -1, false},
      {"code 2 without data", "nodata2", "whatever1", "", "error", "Failed to get data", false, -1,
       false},
      {"code 2 without vendors", "novendors", "whatever1", "", "error", "Failed to get vendors",
       false, -1, false},
      {"empty reply body", "emptyreply", "whatever1", "", "error", "Unknown error", false, -1,
       false},
      {"a reply nested 300,000 deep", "deepnest", "whatever1", "", "error",
       "Failed to deserialize response: parse error at byte 513: nesting deeper than 512 levels "
       "is not allowed",
       false, -1, false},
      {"code as a text", "textcode", "whatever1", "", "error", "code given as text", false, -1,
       false},
      {"code as a fraction", "floatcode", "whatever1", "", "error", "Unknown error", false, -1,
       false},
      {"wrong password", "student", "not-the-password", "", "error", "用户名或密码错误", false, -1,
       false},
  };
  // All roads share one session and one service. Each ends with a logout, so the next road starts
  // logged out; otherwise its login would be refused with "User already logged in." and send
  // nothing.
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    // login records the password and its hash as secrets, and login_result records any returned
    // tokens, so the output guard searches the printed output for all of them when the run ends.
    json r = login(road.username, road.password, road.vendor_id);
    EXPECT_EQ(r["status"], road.status);
    EXPECT_EQ(r["message"], road.message ? json(road.message) : json(nullptr));
    // A user token string is expected exactly when the status is "success". The "select_vendor"
    // and "error" roads return none.
    EXPECT_EQ(r["user_token"].is_string(), road.status == std::string("success"));
    EXPECT_EQ(r["refresh_token"].is_string(), road.refresh_token);
    if (road.vendors < 0) {
      EXPECT_TRUE(r["vendors"].is_null());
    } else {
      ASSERT_TRUE(r["vendors"].is_array());
      EXPECT_EQ(r["vendors"].size(), static_cast<std::size_t>(road.vendors));
    }
    EXPECT_EQ(logged_in(), road.logged_in);
    // logout answers "success" even when nobody is logged in, so it can be asserted on failed
    // roads too.
    EXPECT_EQ(call("logout").text(), "success");
  }
}

TEST_F(LoginTest, VendorChoiceListsTheVendorsInOrderAndTheRetryLogsIn) {
  json choice = login("multi", "multi123");
  ASSERT_EQ(choice["status"], "select_vendor");
  EXPECT_EQ(
      choice["vendors"].dump(),
      R"([{"vendor_id":"v-north","vendor_name":"北方职业学院"},{"vendor_id":"v-south","vendor_name":"南方技术学校"}])");
  // Retrying with the same credentials and the first listed vendor id ("v-north") completes the
  // login.
  json done = login("multi", "multi123", choice["vendors"][0]["vendor_id"]);
  EXPECT_EQ(done["status"], "success");
  auto token = call("get_user_token");
  ASSERT_TRUE(token.resolved());
  // The token the command hands out is the very one the login answer carried.
  EXPECT_EQ(token.value, done["user_token"]);
}

TEST_F(LoginTest, TheRequestCarriesTheHashAndTheDevice) {
  login("student", "student123", "v-tovik");
  // sealed_bodies opens each sealed request to this path made since SetUp's reset. Exactly one
  // means the login sent a single request.
  auto bodies = log_.sealed_bodies("/kx/users/login");
  ASSERT_EQ(bodies.size(), 1u);
  const json& b = bodies[0];
  EXPECT_EQ(b["username"], "student");
  // Only kx::hash_password of the password goes on the wire, never the plain text.
  EXPECT_EQ(b["password"], kx::hash_password("student123"));
  EXPECT_EQ(b["vendor_id"], "v-tovik");
  EXPECT_EQ(b["device_id"], app_.state->device_id);
  // The device information travels as one JSON string, not as a nested object.
  EXPECT_EQ(b["device_info"], app_.state->device_info);
  EXPECT_TRUE(b["ts_now"].is_number_unsigned());
}

TEST_F(LoginTest, AnEmptyPasswordIsSentAsTheHashOfTheEmptyText) {
  login("student", "", "");
  auto bodies = log_.sealed_bodies("/kx/users/login");
  ASSERT_EQ(bodies.size(), 1u);
  // Even the empty password yields a full 64-character hash rather than an empty field.
  EXPECT_EQ(bodies[0]["password"].get<std::string>().size(), 64u);
  EXPECT_EQ(bodies[0]["password"], kx::hash_password(""));
}

TEST_F(LoginTest, ASecondLoginIsRefusedWithoutARequest) {
  ASSERT_EQ(login("student", "student123")["status"], "success");
  auto first = call("get_user_token").value;
  // The reset clears the earlier successful login from the log. request_count then counts only
  // what the refused attempts sent, minus the session-start requests it skips.
  log_.reset();
  json again = login("multi", "multi123", "v-north");
  EXPECT_EQ(again["status"], "error");
  EXPECT_EQ(again["message"], "User already logged in.");
  json by_sms = login_result(
      call("login_by_sms", {{"phone", "13800000002"}, {"smsCode", "135790"}, {"vendorId", ""}}));
  EXPECT_EQ(by_sms["message"], "User already logged in.");
  // Zero requests: both the password and the SMS login are refused locally while a user is logged
  // in.
  EXPECT_EQ(log_.request_count(), 0u);
  EXPECT_EQ(call("get_user_token").value, first);
}

TEST_F(LoginTest, SmsCodeRequestAndSmsLogin) {
  // send_sms_code answers with the same five fields as a login, so login_result can parse it and
  // record any tokens.
  auto sms = [this](const char* phone, const char* vendor) {
    return login_result(call("send_sms_code", {{"phone", phone}, {"vendorId", vendor}}));
  };
  // The whole answer, as the page receives it: "success" and four nulls.
  EXPECT_EQ(
      call("send_sms_code", {{"phone", "13800000001"}, {"vendorId", ""}}).text(),
      R"({"status":"success","user_token":null,"refresh_token":null,"vendors":null,"message":null})");
  EXPECT_EQ(sms("13800000002", "")["status"], "select_vendor");
  EXPECT_EQ(sms("13999999999", "")["message"], "手机号未注册");
  // The first body comes from the 13800000001 call, the earliest since the reset in SetUp.
  auto bodies = log_.sealed_bodies("/kx/users/send-sms-code");
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0]["phone"], "13800000001");
  EXPECT_EQ(bodies[0]["vendor_id"], "");

  auto sms_login = [this](const char* code) {
    // At six characters the code just meets Secrets::add's minimum length. Being shorter than the
    // 10-character window, it is searched for whole rather than by runs.
    Secrets::get().add("sms code", code);
    return login_result(
        call("login_by_sms", {{"phone", "13800000001"}, {"smsCode", code}, {"vendorId", ""}}));
  };
  EXPECT_EQ(sms_login("000000")["message"], "验证码错误");
  EXPECT_FALSE(logged_in());
  json in = sms_login("246810");
  EXPECT_EQ(in["status"], "success");
  EXPECT_TRUE(in["refresh_token"].is_string());
  EXPECT_TRUE(logged_in());
  // Asking for a code while logged in leaves the login in place.
  EXPECT_EQ(sms("13800000001", "")["status"], "success");
  EXPECT_EQ(call("get_user_token").value, in["user_token"]);
}

// Refreshing replaces the logged-in user with a new token, and a refresh token is refused once it
// has been used.
TEST_F(LoginTest, RefreshReplacesTheUserAndItsTokenWorksOnce) {
  json first = login("student", "student123");
  ASSERT_EQ(first["status"], "success");
  auto refresh = [this](const json& token) {
    return login_result(call("refresh_login", {{"refreshToken", token}}));
  };
  json second = refresh(first["refresh_token"]);
  ASSERT_EQ(second["status"], "success");
  EXPECT_NE(second["user_token"], first["user_token"]);
  EXPECT_TRUE(second["refresh_token"].is_string());
  EXPECT_EQ(call("get_user_token").value, second["user_token"]);
  // The refreshed token is the one the service now accepts.
  EXPECT_TRUE(json::parse(call("get_notices").text()).is_array());

  // Reusing the first refresh token is refused, and the current login from the second token stays
  // in force.
  json reused = refresh(first["refresh_token"]);
  EXPECT_EQ(reused["status"], "error");
  EXPECT_EQ(reused["message"], "登录已过期，请重新登录");
  EXPECT_EQ(call("get_user_token").value, second["user_token"]);

  // These two refresh tokens draw the failure messages shown; neither failure disturbs the current
  // user token.
  EXPECT_EQ(refresh("rt-code2")["message"], "请选择机构");
  EXPECT_EQ(refresh("rt-empty")["message"], "Refresh failed");
  EXPECT_EQ(call("get_user_token").value, second["user_token"]);

  // A refresh needs nobody logged in.
  EXPECT_EQ(call("logout").text(), "success");
  // second's refresh token was never used, so after the logout it still logs in.
  json third = refresh(second["refresh_token"]);
  EXPECT_EQ(third["status"], "success");
  EXPECT_EQ(call("get_user_token").value, third["user_token"]);
  auto bodies = log_.sealed_bodies("/kx/users/refresh");
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0]["device_id"], app_.state->device_id);
  // bodies[0] is the earliest refresh, so it carries first's refresh token along with the device
  // id.
  EXPECT_EQ(bodies[0]["refresh_token"], first["refresh_token"]);
}

TEST_F(LoginTest, LogoutTwiceAndTheTokenAfterIt) {
  ASSERT_EQ(login("student", "student123")["status"], "success");
  EXPECT_EQ(call("logout").text(), "success");
  // A second logout with nobody logged in still answers "success".
  EXPECT_EQ(call("logout").text(), "success");
  auto token = call("get_user_token");
  EXPECT_TRUE(token.rejected());
  EXPECT_EQ(token.text(), "Not logged in");
  // The secure channel stays: a new login needs no new key exchange.
  log_.reset();
  EXPECT_EQ(login("student", "student123")["status"], "success");
  // No /kx/ws request after the reset shows the relogin reused the existing secure channel.
  for (const auto& e : log_.received())
    EXPECT_NE(e.value("target", ""), "/kx/ws");
}

TEST_F(LoginTest, PasswordChange) {
  // change_password does not go through login(), so both new passwords and their hashes are
  // recorded as secrets by hand before use.
  Secrets::get().add_password("n3w-Passw0rd");
  Secrets::get().add_password("empty-reply");
  ASSERT_EQ(login("student", "student123")["status"], "success");
  auto change = [this](const char* old_pw, const char* new_pw) {
    return call("change_password", {{"oldPassword", old_pw}, {"newPassword", new_pw}});
  };
  auto refused = change("wrong-old-pw", "n3w-Passw0rd");
  // A wrong old password still resolves; the refusal arrives as the resolved text, not as a
  // rejection.
  EXPECT_TRUE(refused.resolved());
  EXPECT_EQ(refused.text(), "原密码错误");
  EXPECT_EQ(change("student123", "empty-reply").text(), "success");
  EXPECT_EQ(change("student123", "n3w-Passw0rd").text(), "success");
  auto bodies = log_.sealed_bodies("/kx/users/change-password-v01");
  // The refused change sends a request too, making three bodies; bodies[2] is the last, successful
  // change.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2]["old_password"], kx::hash_password("student123"));
  EXPECT_EQ(bodies[2]["new_password"], kx::hash_password("n3w-Passw0rd"));
  // The login stays as it was; the new password is the one that works now.
  EXPECT_TRUE(logged_in());
  call("logout");
  // After logging out, the old password fails and the new one logs in, proving the change reached
  // the service.
  EXPECT_EQ(login("student", "student123")["message"], "用户名或密码错误");
  EXPECT_EQ(login("student", "n3w-Passw0rd")["status"], "success");
}

} // namespace
} // namespace apitest
