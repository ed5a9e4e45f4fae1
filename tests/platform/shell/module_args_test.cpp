// The page-side modules' arguments, read before a module acts on them: a hostile value gets a
// refusal text, never an exception, a request line the page did not mean, or undefined
// arithmetic.
#include "platform/shell/plugin.h"

#include <gtest/gtest.h>
#include <limits>

namespace shell {
namespace {

TEST(ModuleArgs, StorePathNamesAFileInsideTheDirectory) {
  const std::filesystem::path dir = "/data/app";
  const struct {
    const char* name;
    const char* file; // null: refused
  } cases[] = {
      {"settings.json", "/data/app/settings.json"},
      {"sub/ai-helper.json", "/data/app/sub/ai-helper.json"},
      {"./a.json", "/data/app/a.json"},
      {"", nullptr},
      {"/etc/passwd", nullptr},
      {"../x.json", nullptr},
      {"a/../../x.json", nullptr},
      // The directory itself, or a directory in it, is no store file.
      {".", nullptr},
      {"./", nullptr},
      {"sub/", nullptr},
      {"sub/.", nullptr},
      // The core's own files beside the stores, by any spelling of the same path.
      {"kvcache", nullptr},
      {"./kvcache", nullptr},
      {"kvcache.lock", nullptr},
      {"device_uuid", nullptr},
      {"cache", nullptr},
      {"cache/x.json", nullptr},
      {"./cache//x.json", nullptr},
      {".device_uuid.tmp-0123456789ab", nullptr},
      // Another directory's file of that name, or another name, is a store's.
      {"sub/kvcache", "/data/app/sub/kvcache"},
      {"KVCACHE", "/data/app/KVCACHE"},
      {"kvcache.json", "/data/app/kvcache.json"},
      {"cache.json", "/data/app/cache.json"},
  };
  for (const auto& c : cases) {
    const auto file = store_file_path(dir, c.name);
    if (c.file) {
      ASSERT_TRUE(file.has_value()) << c.name << ": " << file.error();
      EXPECT_EQ(*file, c.file) << c.name;
    } else {
      ASSERT_FALSE(file.has_value()) << c.name << " gave " << *file;
      EXPECT_EQ(file.error(), std::string("not a store path inside the data directory: ") + c.name);
    }
  }
}

// The http module's headers: a list of [name, value] pairs.
json pairs(std::initializer_list<std::pair<std::string, std::string>> list) {
  json out = json::array();
  for (const auto& [name, value] : list)
    out.push_back(json::array({name, value}));
  return out;
}

TEST(ModuleArgs, FetchRefusesWhatCannotBeSentAsAsked) {
  const json ok_url = "https://example.com/chat";
  const struct {
    json args;
    const char* error; // null: accepted
  } cases[] = {
      {{{"url", ok_url}}, nullptr},
      {{{"url", ok_url}, {"method", "POST"}, {"headers", pairs({{"Content-Type", "text/plain"}})}},
       nullptr},
      {{{"url", ok_url}, {"headers", pairs({{"X-Empty", ""}, {"X-Tab", "a\tb"}})}}, nullptr},
      {json::object(), "fetch needs the address as a text \"url\""},
      {{{"url", 5}}, "fetch needs the address as a text \"url\""},
      {{{"url", "file:///etc/passwd"}}, "only http and https addresses can be fetched"},
      {{{"url", ok_url}, {"method", "get"}}, "not an HTTP method: get"},
      {{{"url", ok_url}, {"headers", pairs({{"X-A", "1\r\nX-B: 2"}})}}, "not a usable header: X-A"},
      // A NUL would end the header line early; other control bytes and a blank or separator in
      // the name make a line that is not an HTTP header.
      {{{"url", ok_url}, {"headers", pairs({{std::string("X-A\0B", 5), "1"}})}},
       "not a usable header: X-A"},
      {{{"url", ok_url},
        {"headers", pairs({{"X-A", std::string("1\0"
                                               "2",
                                               3)}})}},
       "not a usable header: X-A"},
      {{{"url", ok_url}, {"headers", pairs({{"X-A", "1\x01"}})}}, "not a usable header: X-A"},
      {{{"url", ok_url}, {"headers", pairs({{"X A", "1"}})}}, "not a usable header: X A"},
      {{{"url", ok_url}, {"headers", pairs({{"X(A)", "1"}})}}, "not a usable header: X(A)"},
      {{{"url", ok_url}, {"headers", pairs({{"X-A", "\x7f"}})}}, "not a usable header: X-A"},
  };
  for (const auto& c : cases) {
    std::expected<FetchRequest, std::string> r = std::unexpected(std::string("threw"));
    EXPECT_NO_THROW(r = fetch_request(c.args)) << c.args.dump();
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.args.dump();
      EXPECT_EQ(r.error().substr(0, std::string(c.error).size()), c.error) << c.args.dump();
    } else {
      EXPECT_TRUE(r.has_value()) << c.args.dump() << ": " << r.error();
    }
  }
}

TEST(ModuleArgs, OpenUrlNeedsItsAddressAsText) {
  EXPECT_EQ(open_url_argument({{"url", "https://example.com/"}}), "https://example.com/");
  for (const json& args : {json::object(), json{{"url", nullptr}}, json{{"url", 1}}}) {
    std::expected<std::string, std::string> r = std::string("threw");
    EXPECT_NO_THROW(r = open_url_argument(args)) << args.dump();
    EXPECT_EQ(r, std::unexpected(std::string("open_url needs the address as a text \"url\"")))
        << args.dump();
  }
  EXPECT_EQ(open_url_argument({{"url", "https://example.com/"}, {"with", "firefox"}}),
            std::unexpected(std::string("not allowed: opening with a named application")));
}

// A point far outside any screen is a point outside every monitor, not an overflowing
// conversion.
TEST(ModuleArgs, WindowPointBeyondIntegersIsClamped) {
  constexpr int most = std::numeric_limits<int>::max();
  constexpr int least = std::numeric_limits<int>::min();
  const struct {
    json args;
    int scale;
    int x, y;
  } cases[] = {
      {{{"x", 100}, {"y", -50.7}}, 1, 100, -50},
      {{{"x", 301}, {"y", 99}}, 2, 150, 49},
      {{{"x", 1e300}, {"y", -1e300}}, 1, most, least},
      {{{"x", 4294967296.0}, {"y", 18446744073709551615ull}}, 2, most / 2, most / 2},
      {{{"x", -9223372036854775807ll}, {"y", 0}}, 1, least, 0},
  };
  for (const auto& c : cases) {
    const auto p = window_point_argument(c.args, c.scale);
    ASSERT_TRUE(p.has_value()) << c.args.dump();
    EXPECT_EQ(p->x, c.x) << c.args.dump();
    EXPECT_EQ(p->y, c.y) << c.args.dump();
  }
  EXPECT_FALSE(window_point_argument({{"x", "1"}, {"y", 2}}, 1).has_value());
}

} // namespace
} // namespace shell
