// Service replies cut on their way back, after every one of their lengths, by a proxy on
// loopback: only a whole reply is an answer, anything less is the transport's failure.
#include "api/api_fixture.h"
#include "config/hidden.h"
#include "support/cut_server.h"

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

} // namespace
} // namespace apitest
