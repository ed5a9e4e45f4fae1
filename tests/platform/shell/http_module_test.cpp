// The http module's reply head, from a server on 127.0.0.1: what the page receives as headers
// are header lines with a name, never the other lines of a lenient reply.
#include "platform/shell/plugin.h"
#include "support/fake_responder.h"
#include "support/reply_server.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

class Host final : public PluginHost {
public:
  const Context& context() const override { return context_; }
  AppHandle& app() override { std::abort(); }
  GtkWindow* window() const override { return nullptr; }
  std::optional<ButtonPress> last_button_press() const override { return std::nullopt; }
  std::uint64_t listen(std::string) override { return 1; }
  void emit(std::string_view, const json&) override {}

private:
  Context context_;
};

json answer_of(PageModule& module, const std::string& call, json args) {
  auto r = std::make_shared<testsupport::FakeResponder>();
  module.call(PluginCall{call, std::move(args), r});
  const auto outcome = r->wait();
  if (const auto* resolved = std::get_if<testsupport::Resolved>(&outcome))
    return resolved->value;
  ADD_FAILURE() << call << " was not resolved";
  return nullptr;
}

TEST(HttpModule, HeadHoldsOnlyHeaderLinesWithAName) {
  testsupport::ReplyServer server({
      "HTTP/1.1 200 OK\r\n: no name\r\nX-Ok: 1\r\nBad Name: 2\r\nX(y): 3\r\nContent-Length: "
      "0\r\n\r\n",
  });
  Host host;
  auto plugin = http_plugin();
  auto* module = dynamic_cast<PageModule*>(plugin.get());
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(module->init(host).has_value());
  const json rid = answer_of(*module, "fetch", {{"url", server.url()}});
  const json head = answer_of(*module, "fetch_send", {{"rid", rid}});
  EXPECT_EQ(head.value("status", 0), 200);
  EXPECT_EQ(head.value("headers", json()),
            json::parse(R"([["X-Ok", "1"], ["Content-Length", "0"]])"));
  answer_of(*module, "fetch_cancel", {{"rid", rid}});
  module->on_exit();
}

// A status code is three digits, read as libcurl reads them: more digits do not make a larger
// status.
TEST(HttpModule, StatusIsThreeDigits) {
  testsupport::ReplyServer server({"HTTP/. 20011 OK\r\nContent-Length: 0\r\n\r\n"});
  Host host;
  auto plugin = http_plugin();
  auto* module = dynamic_cast<PageModule*>(plugin.get());
  ASSERT_NE(module, nullptr);
  ASSERT_TRUE(module->init(host).has_value());
  const json rid = answer_of(*module, "fetch", {{"url", server.url()}});
  const json head = answer_of(*module, "fetch_send", {{"rid", rid}});
  EXPECT_EQ(head.value("status", 0), 200);
  answer_of(*module, "fetch_cancel", {{"rid", rid}});
  module->on_exit();
}

} // namespace
} // namespace shell
