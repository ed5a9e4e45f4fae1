// The page's permissions: every call of the capability passes the check and reaches its
// module; a refused call is rejected and its module never sees it.
#include <gtest/gtest.h>

#include "platform/shell/plugin.h"

namespace shell {
namespace {

struct Recorded {
  std::optional<json> resolved, rejected;
};

class RecordingResponder final : public Responder {
 public:
  explicit RecordingResponder(Recorded& r) : r_(r) {}
  void resolve(json v) override { r_.resolved = std::move(v); }
  void resolve_bytes(Bytes) override { r_.resolved = "bytes"; }
  void reject(json v) override { r_.rejected = std::move(v); }

 private:
  Recorded& r_;
};

class RecordingModule final : public PageModule {
 public:
  RecordingModule(std::string module, std::vector<std::string>& log) : module_(std::move(module)), log_(log) {}
  std::string_view name() const override { return module_; }
  void call(PluginCall&& c) override {
    log_.push_back(module_ + "|" + c.call);
    c.responder->resolve(nullptr);
  }

 private:
  std::string module_;
  std::vector<std::string>& log_;
};

class Capability : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = generate_context();
    ASSERT_TRUE(c.has_value());
    context_ = std::move(*c);
    router_ = std::make_unique<PluginRouter>(context_);
    for (const char* m : {"event", "http", "opener", "os", "path", "store", "window"})
      router_->add(std::make_unique<RecordingModule>(m, log_));
  }
  Recorded call(const std::string& name, json args) {
    Recorded r;
    CommandRequest req;
    req.name = name;
    req.payload = std::move(args);
    req.responder = std::make_shared<RecordingResponder>(r);
    router_->dispatch(std::move(req));
    return r;
  }
  Context context_;
  std::unique_ptr<PluginRouter> router_;
  std::vector<std::string> log_;
};

TEST_F(Capability, EveryPermittedCallReachesItsModule) {
  ASSERT_EQ(context_.permissions.size(), 63u);
  for (const auto& p : context_.permissions) {
    SCOPED_TRACE(p.module + "|" + p.call);
    json args = json::object();
    if (p.module == "http") args = {{"url", "https://api.tovik.localhost:47800/ai/chat-stream"}, {"rid", 1}};
    if (p.module == "opener") args = {{"url", "https://example.com/page"}};
    log_.clear();
    const Recorded r = call("plugin:" + p.module + "|" + p.call, args);
    EXPECT_TRUE(r.resolved.has_value());
    EXPECT_FALSE(r.rejected.has_value());
    EXPECT_EQ(log_, std::vector<std::string>{p.module + "|" + p.call});
  }
}

TEST_F(Capability, RefusedCallsAreRejectedWithoutActing) {
  const struct {
    const char* name;
    json args;
  } refused[] = {
      {"plugin:os|hostname", json::object()},
      {"plugin:event|unlisten", {{"event", "x"}, {"eventId", 1}}},
      {"plugin:event|emit", {{"event", "x"}}},
      {"plugin:window|set_title", {{"value", "x"}}},
      {"plugin:window|set_always_on_top", {{"value", true}}},
      {"plugin:store|close", {{"rid", 1}}},
      {"plugin:http|fetch", {{"url", "https://cdn.tovik-oss.localhost:47800/video.ts"}}},
      {"plugin:http|fetch", {{"url", "https://example.com/"}}},
      {"plugin:http|fetch", {{"url", "http://api.tovik.localhost:47800/"}}},
      {"plugin:http|fetch", {{"url", "https://api.tovik.localhost:47801/"}}},
      {"plugin:http|fetch", {{"url", "https://tovik.localhost:47800/"}}},
      {"plugin:http|fetch", {{"url", "https://evil.example/x.tovik.localhost:47800/"}}},
      {"plugin:http|fetch", {{"url", "https://user@api.tovik.localhost:47800/"}}},
      {"plugin:http|fetch", {{"url", "https://evil.example?.tovik.localhost:47800"}}},
      {"plugin:http|fetch", json::object()},
      {"plugin:http|fetch", {{"url", 7}}},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}},
      {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}},
      {"plugin:opener|open_url", {{"url", "ftp://example.com/"}}},
      {"plugin:opener|open_url", json::object()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    log_.clear();
    const Recorded r = call(c.name, c.args);
    ASSERT_TRUE(r.rejected.has_value());
    EXPECT_EQ(r.rejected->get<std::string>().rfind("not allowed: ", 0), 0u) << *r.rejected;
    EXPECT_FALSE(r.resolved.has_value());
    EXPECT_TRUE(log_.empty());
  }
}

TEST_F(Capability, OnlyTheMainWindowHoldsTheCapability) {
  EXPECT_FALSE(refusal(context_, "main", "os", "platform", json::object()).has_value());
  EXPECT_TRUE(refusal(context_, "other", "os", "platform", json::object()).has_value());
}

TEST_F(Capability, MalformedModuleCallsAreRejected) {
  const struct {
    const char* name;
    json args;
  } cases[] = {
      {"plugin:os", json::object()},
      {"plugin:nothing|here", json::object()},
      {"plugin:os|platform", json::array({1, 2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    EXPECT_TRUE(call(c.name, c.args).rejected.has_value());
    EXPECT_TRUE(log_.empty());
  }
}

TEST(UrlScope, PatternsMatchPartByPart) {
  const struct {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://*.tovik.localhost:47800", "https://api.tovik.localhost:47800/", true},
      {"https://*.tovik.localhost:47800", "https://API.Tovik.localhost:47800/a/b?c=d", true},
      {"https://*.tovik.localhost:47800", "https://a.b.tovik.localhost:47800", true},
      {"https://*.tovik.localhost:47800", "https://api.tovik.localhost/", false},
      {"https://*.tovik.localhost:47800", "https://api.tovik.localhost:47800@evil.example/", false},
      {"https://*.tovik.localhost:47800", "https://evil.example#.tovik.localhost:47800", false},
      {"https://*", "https://example.com:8443/x", true},
      {"http://*", "https://example.com/", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"tel:*", "tel:+8610000", true},
      {"mailto:*", "file:///etc/passwd", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    EXPECT_EQ(url_matches(c.pattern, c.url), c.matches);
  }
}

}  // namespace
}  // namespace shell
