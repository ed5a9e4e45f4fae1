// The access-point validation: a plain request to the main host, whatever session is in use.
#include "api/api_fixture.h"

namespace apitest {
namespace {

class EndpointTest : public ApiTest {
protected:
  EndpointTest() { start_session_ = false; }
};

TEST_F(EndpointTest, EveryRowOfTheFailureTable) {
  struct Row {
    const char* name;
    bool sent;        // whether a request reaches the service
    int valid;        // 1 true, 0 false, -1 rejected
    const char* text; // the rejection
  };
  const std::vector<Row> rows = {
      {"main", false, 1, nullptr},
      {"MAIN", false, 1, nullptr},
      {"Main", false, 1, nullptr},
      {"", false, -1, "接入点格式无效"},
      {"abcdefghi", false, -1, "接入点格式无效"},
      {"a-b", false, -1, "接入点格式无效"},
      {" demo", false, -1, "接入点格式无效"},
      {"demo", true, 1, nullptr},
      {"School1", true, 0, nullptr}, // sent as given: the service knows only "school1"
      {"unknown1", true, 0, nullptr},
      {"notjson", true, -1, "验证接入点失败: 解析响应错误"},
      {"nocode", true, -1, "验证接入点失败: 响应格式错误"},
      {"negcode", true, -1, "验证接入点失败: 响应格式错误"},
      {"textcode", true, -1, "验证接入点失败: 响应格式错误"},
      {"arrayrep", true, -1, "验证接入点失败: 响应格式错误"},
      {"code3", true, -1, "验证接入点失败: 未知错误"},
      {"refused", true, -1, "验证接入点失败: 接入点已停用"},
      {"textval", true, 0, nullptr},
      {"nodata", true, 0, nullptr},
      {"err500", true, 1, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    log_.reset();
    auto answer = call("validate_endpoint", {{"endpoint", row.name}});
    if (row.valid < 0) {
      EXPECT_TRUE(answer.rejected());
      EXPECT_EQ(answer.text(), row.text);
    } else {
      EXPECT_TRUE(answer.resolved());
      EXPECT_EQ(answer.value, json(row.valid == 1));
    }
    auto received = log_.received();
    EXPECT_EQ(received.size(), row.sent ? 1u : 0u);
    if (row.sent && received.size() == 1) {
      EXPECT_EQ(received[0]["target"],
                std::string("/public/validate-endpoint?endpoint=") + row.name);
      // A plain request: none of the secure channel's headers.
      for (const auto& h : received[0]["headers"]) {
        EXPECT_NE(h[0], "X-Kx-Token");
        EXPECT_NE(h[0], "Authorization");
      }
    }
  }
}

TEST_F(EndpointTest, AlwaysAsksTheMainHostEvenWithAnotherAccessPointInForce) {
  config::set_config(config::Config{"http", "ws", "127.0.0.1:1", "x"});
  EXPECT_EQ(call("validate_endpoint", {{"endpoint", "demo"}}).value, json(true));
  EXPECT_EQ(config::get_config().host, "127.0.0.1:1"); // and leaves the configuration alone
}

TEST_F(EndpointTest, NoConnectionIsANetworkError) {
  // The port of a service that has ended: nobody listens there any more.
  std::string host;
  {
    testsupport::CourseService gone{{"--listen", "127.0.0.1"}};
    host = gone.host();
  }
  config::testing::set_main_api_host(host);
  auto answer = call("validate_endpoint", {{"endpoint", "demo"}});
  EXPECT_TRUE(answer.rejected());
  EXPECT_EQ(answer.text(), "验证接入点失败: 网络错误");
}

} // namespace
} // namespace apitest
