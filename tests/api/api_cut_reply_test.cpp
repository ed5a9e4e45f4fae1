// Service replies cut on their way back, after every one of their lengths, by a proxy on
// loopback: only a whole reply is an answer, anything less is the transport's failure.
#include "api/api_fixture.h"
#include "config/hidden.h"
#include "support/cut_server.h"
#include "updater/updater.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <vector>

namespace apitest {
namespace {

class CutReplyTest : public ApiTest {
protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(login("student", "student123")["status"], "success");
    // From here the sealed requests travel through the proxy.
    auto cfg = config::get_config();
    cfg.host = proxy_.host();
    config::set_config(cfg);
  }
  testsupport::CutServer proxy_{testsupport::CutServer::forward_to(service_.port())};
};

TEST_F(CutReplyTest, ACutReplyIsTheTransportsFailureNeverAnAnswer) {
  const std::string no_response = *hidden::unscramble_str(hidden::err_send_request);
  const std::string body_failed = "Failed to get response body: ";
  const json heartbeat = {{"sectionId", "s-go-1"}, {"now", 5}, {"total", 60}};
  const struct {
    const char* name;
    const char* command;
    json args;
    const char* whole; // the answer to the whole reply; nullptr: the notice list
  } cases[] = {
      {"a password change",
       "change_password",
       {{"oldPassword", "student123"}, {"newPassword", "student123"}},
       "success"},
      {"a password change answered with an empty body",
       "change_password",
       {{"oldPassword", "student123"}, {"newPassword", "empty-reply"}},
       "success"},
      {"a refused password change",
       "change_password",
       {{"oldPassword", "not-the-password"}, {"newPassword", "x"}},
       "原密码错误"},
      {"a heartbeat", "send_heartbeat", heartbeat, "success"},
      {"a heartbeat answered with an empty body",
       "send_heartbeat",
       {{"sectionId", "empty"}, {"now", 5}, {"total", 60}},
       "success"},
      {"the notices", "get_notices", json::object(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_.cut_after(std::string::npos);
    const Answer whole = call(c.command, c.args);
    ASSERT_TRUE(whole.resolved()) << whole.text();
    if (c.whole) {
      ASSERT_EQ(whole.text(), c.whole);
    } else {
      const json list = json::parse(whole.text(), nullptr, false);
      ASSERT_TRUE(list.is_array() && list.size() == 3) << whole.text();
    }
    const std::string reply = proxy_.last_reply();
    const std::size_t head = reply.find("\r\n\r\n") + 4;
    ASSERT_GT(head, 4u) << reply;
    // Every cut answered otherwise, with its answer: "length:answer".
    std::string wrong;
    for (std::size_t cut = 0; cut < reply.size(); ++cut) {
      proxy_.cut_after(cut);
      const Answer a = call(c.command, c.args);
      const bool transport = a.resolved() && (cut < head ? a.text() == no_response
                                                         : a.text().starts_with(body_failed));
      if (!transport)
        wrong += " " + std::to_string(cut) + ":" + a.text();
    }
    EXPECT_EQ(wrong, "") << "head " << head << " of " << reply.size() << " bytes";
  }
}

// How the scripted service frames a reply that the stand-in service gave with a length.
enum class Framing {
  as_given,
  http10_to_the_end,   // HTTP/1.0, no length: the body ends with the connection
  closing_to_the_end,  // HTTP/1.1 with "Connection: close", no length
  http10_cut,          // as http10_to_the_end, but the connection ends 4 bytes early
  declared_length_cut, // its length kept, the connection ends 1 byte early
  chunked_cut,         // one chunk, the connection ends before the last chunk
};

// The stand-in service's reply, framed anew: its head without the lines that frame its body.
std::string reframe(const std::string& reply, Framing framing) {
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (framing == Framing::as_given || head_end == std::string::npos)
    return reply;
  std::string body = reply.substr(head_end + 4);
  std::string head;
  std::size_t at = reply.find("\r\n") + 2;
  std::string status_line = reply.substr(0, at - 2);
  while (at < head_end + 2) {
    const std::size_t end = reply.find("\r\n", at);
    std::string line = reply.substr(at, end - at);
    at = end + 2;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.starts_with("content-length:") && !lower.starts_with("connection:") &&
        !lower.starts_with("transfer-encoding:"))
      head += line + "\r\n";
  }
  switch (framing) {
  case Framing::http10_to_the_end:
    return "HTTP/1.0" + status_line.substr(8) + "\r\n" + head + "\r\n" + body;
  case Framing::closing_to_the_end:
    return status_line + "\r\n" + head + "Connection: close\r\n\r\n" + body;
  case Framing::http10_cut:
    return "HTTP/1.0" + status_line.substr(8) + "\r\n" + head + "\r\n" +
           body.substr(0, body.size() - 4);
  case Framing::declared_length_cut:
    return status_line + "\r\n" + head + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body.substr(0, body.size() - 1);
  case Framing::chunked_cut: {
    char size[32];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return status_line + "\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" +
           body + "\r\n";
  }
  case Framing::as_given:
    break;
  }
  return reply;
}

// A body that ends with the connection is a whole reply for every reader of service replies: a
// sealed command, the version check and the access-point validation. Where the reply declared
// its end and the connection ended before it, the body failed; where it did not, a cut shows
// as a sealed reply that does not open or a plain one that does not parse.
TEST_F(CutReplyTest, ABodyThatEndsWithTheConnectionIsAWholeReply) {
  const std::string body_failed = "Failed to get response body: ";
  const std::string not_opened = *hidden::unscramble_str(hidden::err_open_reply);
  std::atomic<Framing> framing{Framing::as_given};
  testsupport::CutServer scripted([&](const std::string& request) {
    return reframe(testsupport::CutServer::forward_to(service_.port())(request), framing.load());
  });
  auto cfg = config::get_config();
  cfg.host = scripted.host();
  config::set_config(cfg);
  config::testing::set_main_api_host(scripted.host());

  enum class Outcome { whole, failed_body, cut_unseen };
  const struct {
    const char* name;
    Framing framing;
    Outcome outcome;
  } cases[] = {
      {"the stand-in service's own framing", Framing::as_given, Outcome::whole},
      {"HTTP/1.0 without a length", Framing::http10_to_the_end, Outcome::whole},
      {"HTTP/1.1 closing its connection, without a length", Framing::closing_to_the_end,
       Outcome::whole},
      {"a declared length cut short", Framing::declared_length_cut, Outcome::failed_body},
      {"chunks cut short", Framing::chunked_cut, Outcome::failed_body},
      {"HTTP/1.0 without a length, cut short", Framing::http10_cut, Outcome::cut_unseen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    framing = c.framing;

    const Answer notices = call("get_notices");
    ASSERT_TRUE(notices.resolved()) << notices.text();
    const json list = json::parse(notices.text(), nullptr, false);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto version = updater::check_update();
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    const Answer valid = call("validate_endpoint", {{"endpoint", "demo"}});

    switch (c.outcome) {
    case Outcome::whole:
      EXPECT_TRUE(list.is_array() && list.size() == 3) << notices.text();
      EXPECT_EQ(version, true) << (version ? "" : version.error());
      EXPECT_EQ(err, "");
      EXPECT_TRUE(valid.resolved() && valid.value == json(true)) << valid.text();
      break;
    case Outcome::failed_body:
      EXPECT_TRUE(notices.text().starts_with(body_failed)) << notices.text();
      ASSERT_FALSE(version);
      EXPECT_TRUE(version.error().starts_with("检测更新失败: " + body_failed)) << version.error();
      EXPECT_TRUE(err.starts_with("检测更新解析失败: " + body_failed)) << err;
      EXPECT_TRUE(valid.rejected()) << valid.text();
      break;
    case Outcome::cut_unseen:
      EXPECT_EQ(notices.text(), not_opened);
      ASSERT_FALSE(version);
      EXPECT_TRUE(version.error().starts_with("检测更新失败: ")) << version.error();
      EXPECT_FALSE(version.error().starts_with("检测更新失败: " + body_failed)) << version.error();
      EXPECT_TRUE(err.starts_with("检测更新解析失败: ")) << err;
      EXPECT_TRUE(valid.rejected() && valid.text() == "验证接入点失败: 解析响应错误")
          << valid.text();
      break;
    }
  }
}

// The stand-in service's reply with its status line and Content-Length lines given anew: `status`
// (when set) replaces the status line and empties the body; each of `lengths` becomes a
// Content-Length line, with "N" standing for the body's own length.
std::string rehead(const std::string& reply, const char* status,
                   const std::vector<std::string>& lengths) {
  const std::size_t head_end = reply.find("\r\n\r\n");
  if (head_end == std::string::npos)
    return reply;
  const std::string body = status ? std::string() : reply.substr(head_end + 4);
  std::string head = status ? std::string(status) : reply.substr(0, reply.find("\r\n"));
  for (std::size_t at = reply.find("\r\n") + 2; at < head_end + 2;) {
    const std::size_t end = reply.find("\r\n", at);
    const std::string line = reply.substr(at, end - at);
    at = end + 2;
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!lower.starts_with("content-length:"))
      head += "\r\n" + line;
  }
  for (std::string length : lengths) {
    for (auto n = length.find('N'); n != std::string::npos; n = length.find('N'))
      length.replace(n, 1, std::to_string(body.size()));
    head += "\r\nContent-Length:" + length;
  }
  return head + "\r\n\r\n" + body;
}

// A reply whose head a service or a box on the way got wrong never turns a failure into
// success: an empty body is the value null only under a success status, and a body whose
// lengths differ or are not a number is a body that failed, for every reader of the service's
// replies.
TEST_F(CutReplyTest, AFailingStatusOrAFaultyLengthIsNeverSuccess) {
  const std::string body_failed = "Failed to get response body: ";
  struct Reply {
    const char* status = nullptr;
    std::vector<std::string> lengths = {" N"};
  };
  std::mutex lock;
  Reply hostile;
  testsupport::CutServer scripted([&](const std::string& request) {
    const std::string reply = testsupport::CutServer::forward_to(service_.port())(request);
    std::lock_guard g(lock);
    return rehead(reply, hostile.status, hostile.lengths);
  });
  auto cfg = config::get_config();
  cfg.host = scripted.host();
  config::set_config(cfg);
  config::testing::set_main_api_host(scripted.host());

  enum class Outcome { whole, empty_success, empty_failure, failed_body };
  const struct {
    const char* name;
    Reply reply;
    Outcome outcome;
    const char* failure = nullptr; // for empty_failure
  } cases[] = {
      {"the service's own head", {}, Outcome::whole},
      {"the same length twice", {nullptr, {" N", " N"}}, Outcome::whole},
      {"a list of copies of the length", {nullptr, {" N, N"}}, Outcome::whole},
      {"an empty body under 200", {"HTTP/1.1 200 OK", {" 0"}}, Outcome::empty_success},
      {"an empty body under 204", {"HTTP/1.1 204 No Content", {}}, Outcome::empty_success},
      {"an empty body under 500",
       {"HTTP/1.1 500 Internal Server Error", {" 0"}},
       Outcome::empty_failure,
       "服务器返回空响应 (HTTP 500)"},
      {"an empty body under 502",
       {"HTTP/1.1 502 Bad Gateway", {" 0"}},
       Outcome::empty_failure,
       "服务器返回空响应 (HTTP 502)"},
      {"an empty body under 401",
       {"HTTP/1.1 401 Unauthorized", {" 0"}},
       Outcome::empty_failure,
       "服务器返回空响应 (HTTP 401)"},
      {"an empty body under 408",
       {"HTTP/1.1 408 Request Timeout", {" 0"}},
       Outcome::empty_failure,
       "服务器返回空响应 (HTTP 408)"},
      {"an empty body under 302",
       {"HTTP/1.1 302 Found", {" 0"}},
       Outcome::empty_failure,
       "服务器返回空响应 (HTTP 302)"},
      {"the length, then a shorter one", {nullptr, {" N", " 3"}}, Outcome::failed_body},
      {"the length, then 0", {nullptr, {" N", " 0"}}, Outcome::failed_body},
      {"a list of two lengths", {nullptr, {" N, 3"}}, Outcome::failed_body},
      {"a length with a letter after it", {nullptr, {" Nx"}}, Outcome::failed_body},
      {"a length with a sign", {nullptr, {" +N"}}, Outcome::failed_body},
      {"a length with a space inside", {nullptr, {" 1 N"}}, Outcome::failed_body},
      {"a length beyond 64 bits", {nullptr, {" 99999999999999999999999"}}, Outcome::failed_body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard g(lock);
      hostile = c.reply;
    }
    // A password change that the service refuses, and a heartbeat it takes.
    const Answer refused = call(
        "change_password", {{"oldPassword", "not-the-password"}, {"newPassword", "student123"}});
    const Answer heartbeat =
        call("send_heartbeat", {{"sectionId", "s-go-1"}, {"now", 5}, {"total", 60}});

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto version = updater::check_update();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    const Answer valid = call("validate_endpoint", {{"endpoint", "demo"}});

    ASSERT_TRUE(refused.resolved() && heartbeat.resolved());
    switch (c.outcome) {
    case Outcome::whole:
      EXPECT_EQ(refused.text(), "原密码错误");
      EXPECT_EQ(heartbeat.text(), "success");
      EXPECT_EQ(version, true) << (version ? "" : version.error());
      EXPECT_TRUE(valid.resolved() && valid.value == json(true)) << valid.text();
      break;
    case Outcome::empty_success:
    case Outcome::empty_failure: {
      // An empty sealed reply says nothing of how the call went but by its status.
      const std::string answer = c.outcome == Outcome::empty_success ? "success" : c.failure;
      EXPECT_EQ(refused.text(), answer);
      EXPECT_EQ(heartbeat.text(), answer);
      // The plain readers need a JSON body whatever the status.
      ASSERT_FALSE(version);
      EXPECT_TRUE(version.error().starts_with("检测更新失败: ")) << version.error();
      EXPECT_TRUE(valid.rejected() && valid.text() == "验证接入点失败: 解析响应错误")
          << valid.text();
      break;
    }
    case Outcome::failed_body:
      EXPECT_TRUE(refused.text().starts_with(body_failed)) << refused.text();
      EXPECT_TRUE(heartbeat.text().starts_with(body_failed)) << heartbeat.text();
      ASSERT_FALSE(version);
      EXPECT_TRUE(version.error().starts_with("检测更新失败: " + body_failed)) << version.error();
      EXPECT_TRUE(valid.rejected() && valid.text() == "验证接入点失败: 网络错误") << valid.text();
      break;
    }
  }
}

} // namespace
} // namespace apitest
