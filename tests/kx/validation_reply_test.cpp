// The access-point validation's reply, read as the service's other replies are.
#include "kx/kx_api.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(ValidationReply, OneJsonValueWithOnlyWhiteSpaceAround) {
  using namespace std::string_literals;
  const std::string valid = R"({"code":0,"data":{"valid":true}})";
  const struct {
    std::string body;
    std::expected<bool, std::string> answer;
  } cases[] = {
      {valid, true},
      {"\r\n " + valid + "\n", true},
      {R"({"code":0,"data":{"valid":false}})", false},
      {valid + '\0' + "garbage", std::unexpected("验证接入点失败: 解析响应错误")},
      {"\xEF\xBB\xBF" + valid, std::unexpected("验证接入点失败: 解析响应错误")},
      {valid + " x", std::unexpected("验证接入点失败: 解析响应错误")},
      {"", std::unexpected("验证接入点失败: 解析响应错误")},
      {R"({"code":"0"})", std::unexpected("验证接入点失败: 响应格式错误")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    EXPECT_EQ(kx::read_validation_reply(c.body), c.answer);
  }
}

} // namespace
