// The catalogue, resources, notices, transcripts, playlist text and heartbeats against the
// stand-in, and what every command answers without a login or without a session.
#include "api/api_fixture.h"
#include "kx/kx_api.h"

#include <cstdint>
#include <limits>

namespace apitest {
namespace {

// Each test here starts logged in as the student account, so commands reach the service.
class ContentTest : public ApiTest {
protected:
  // The log is cleared after the login, so request counts and captured bodies in each test cover
  // only that test's own calls.
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(login("student", "student123")["status"], "success");
    log_.reset();
  }
  // Base URL of the service, which also serves the media the records point at; expected URLs are
  // built on it.
  std::string media() const { return "http://" + service_.host(); }
};

// Keys of a plain json object; nlohmann::json keeps objects in a sorted map, so these come out
// alphabetically, not as sent, and serve only where order does not matter.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items())
    keys.push_back(k);
  return keys;
}

// Parses keeping the order of the keys as written.
nlohmann::ordered_json parse_ordered(const std::string& text) {
  return nlohmann::ordered_json::parse(text);
}

// Keys in written order, for checks that a command emits its fields in a fixed order.
std::vector<std::string> ordered_keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items())
    keys.push_back(k);
  return keys;
}

TEST_F(ContentTest, Catalogue) {
  auto answer = call("get_playlist");
  ASSERT_TRUE(answer.resolved());
  auto catalogue = parse_ordered(answer.text());
  // The result is checked as text with its key order, not only its content: playlist comes before
  // courses.
  EXPECT_EQ(ordered_keys(catalogue), (std::vector<std::string>{"playlist", "courses"}));
  ASSERT_EQ(catalogue["courses"].size(), 7u);
  ASSERT_EQ(catalogue["playlist"].size(), 18u);
  EXPECT_EQ(ordered_keys(catalogue["playlist"][0]),
            (std::vector<std::string>{"course_id", "section_id", "course_name", "section_name",
                                      "section_type"}));
  EXPECT_EQ(
      ordered_keys(catalogue["courses"][0]),
      (std::vector<std::string>{"course_id", "course_name", "description", "image_url", "status"}));
  // Statuses and section types are collected in list order, so the checks fix both the values and
  // their sequence.
  std::vector<std::string> statuses, types;
  for (const auto& c : catalogue["courses"])
    statuses.push_back(c["status"]);
  for (const auto& s : catalogue["playlist"])
    types.push_back(s["section_type"]);
  EXPECT_EQ(statuses, (std::vector<std::string>{"active", "pending", "expired", "archived",
                                                "inactive", "unenrolled", "active"}));
  EXPECT_EQ(types, (std::vector<std::string>{"video", "video", "pdf", "markdown", "zip", "video",
                                             "markdown", "quiz", "video", "video", "video", "pdf",
                                             "markdown", "zip", "markdown", "exercise", "video",
                                             "video"}));
  EXPECT_EQ(catalogue["courses"][1]["image_url"], media() + "/images/rust.png");
  // Escaped quotes in the service's text must come through as plain quote characters.
  EXPECT_EQ(catalogue["courses"][2]["description"], "HTML, CSS and a little \"JavaScript\".");

  // The request holds only what the sealed client adds.
  auto bodies = log_.sealed_bodies("/kx/courses/playlists");
  ASSERT_EQ(bodies.size(), 1u);
  // There is one body and its only key is ts_now, so the command itself adds no fields.
  EXPECT_EQ(keys_of(bodies[0]), (std::vector<std::string>{"ts_now"}));
}

TEST_F(ContentTest, CatalogueProgressLines) {
  call("get_playlist");
  const std::string out = output_guard->printed();
  // Only the output from the last get_playlist call onward is searched, so lines printed by the
  // login or by earlier calls cannot satisfy the checks.
  const std::string tail = out.substr(out.rfind("[get_playlist] called"));
  for (const char* line :
       {"[get_playlist] called\n", "[get_playlist API] checking login status\n",
        "[get_playlist API] parsed successfully, courses: 7, playlist items: 18\n",
        "[get_playlist] success, courses count: 7\n"})
    EXPECT_NE(tail.find(line), std::string::npos) << line;
  // The response line holds the first 200 characters of the payload, counted as characters
  // (the payload is mostly Chinese, so bytes would cut far later).
  const std::string tag = "[get_playlist API] response received: ";
  auto at = tail.find(tag);
  ASSERT_NE(at, std::string::npos);
  // The shown text runs from just after the tag to the end of that line.
  std::string shown = tail.substr(at + tag.size(), tail.find('\n', at) - at - tag.size());
  EXPECT_EQ(kx::utf8_prefix(shown, 1000).size(), shown.size());
  std::size_t chars = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx); each character has exactly
  // one lead byte, so "中a" (3 + 1 bytes) counts as 2.
  for (unsigned char c : shown)
    chars += (c & 0xC0) != 0x80;
  EXPECT_EQ(chars, 200u);
  // More bytes than characters shows the text holds multibyte characters and was cut by
  // characters.
  EXPECT_GT(shown.size(), 200u);
}

TEST_F(ContentTest, SectionResources) {
  auto video = call("get_section_res", {{"sectionId", "s-go-1"}});
  ASSERT_TRUE(video.resolved());
  auto record = parse_ordered(video.text());
  EXPECT_EQ(ordered_keys(record),
            (std::vector<std::string>{"hash", "size", "res_type", "url", "token"}));
  EXPECT_EQ(record["url"], media() + "/hls/s-go-1/index.m3u8");
  EXPECT_EQ(record["size"], 1048576);
  EXPECT_EQ(json::parse(call("get_section_res", {{"sectionId", "s-go-2"}}).text())["res_type"],
            "surface_m3u8");
  auto bodies = log_.sealed_bodies("/kx/sections/res");
  // Two bodies, one for each call on s-go-1 and s-go-2; the refused call below comes after this
  // count.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["section_id"], "s-go-1");

  // The service's refusal comes back as the result text.
  auto missing = call("get_section_res", {{"sectionId", "nope"}});
  // A refusal from the service resolves rather than rejects, and its text is the service's
  // message.
  EXPECT_TRUE(missing.resolved());
  EXPECT_EQ(missing.text(), "资源不存在");

  // Without its argument the call is rejected naming it, and nothing is sent.
  log_.reset();
  auto no_arg = call("get_section_res");
  EXPECT_TRUE(no_arg.rejected());
  EXPECT_NE(no_arg.text().find("sectionId"), std::string::npos);
  EXPECT_EQ(log_.request_count(), 0u);
}

TEST_F(ContentTest, MediaTheRecordsPointAt) {
  auto playlist = http::http_get(media() + "/hls/s-go-1/index.m3u8");
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  // An HLS playlist starts with the #EXTM3U tag.
  EXPECT_EQ(std::string(playlist->body.begin(), playlist->body.begin() + 7), "#EXTM3U");
  auto segment = http::http_get(media() + "/hls/s-go-1/seg0.ts");
  ASSERT_TRUE(segment);
  // MPEG transport stream packets are 188 bytes long, so a whole segment is a multiple of that.
  EXPECT_EQ(segment->body.size() % 188, 0u);
  auto image = http::http_get(media() + "/images/rust.png");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->status, 200);
  // Bytes 1 to 3 of the PNG signature spell "PNG".
  EXPECT_EQ(std::string(image->body.begin() + 1, image->body.begin() + 4), "PNG");
}

TEST_F(ContentTest, Notices) {
  auto answer = call("get_notices");
  ASSERT_TRUE(answer.resolved());
  auto notices = parse_ordered(answer.text());
  ASSERT_TRUE(notices.is_array());
  // The notice types are checked by position, so the order of the list is part of what is
  // expected.
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(ordered_keys(notices[0]),
            (std::vector<std::string>{"title", "content", "created_at", "type"}));
  EXPECT_EQ(notices[0]["type"], "system");
  EXPECT_EQ(notices[1]["type"], "course");
  EXPECT_EQ(notices[2]["type"], "vendor");
  // Markdown with code blocks, quotes, tabs and backslashes arrives as the same strings.
  EXPECT_NE(notices[0]["content"].get<std::string>().find("```bash\necho \"maintenance\"\n```"),
            std::string::npos);
  EXPECT_NE(notices[1]["content"].get<std::string>().find("\tfmt.Println(\"hello\")"),
            std::string::npos);
  EXPECT_NE(notices[2]["content"].get<std::string>().find("C:\\courses\\go"), std::string::npos);
}

TEST_F(ContentTest, TranscriptAndPlaylistText) {
  auto transcript = call("get_transcript", {{"sectionId", "s-go-1"}});
  ASSERT_TRUE(transcript.resolved()) << transcript.text();
  auto record = parse_ordered(transcript.text());
  EXPECT_EQ(ordered_keys(record), (std::vector<std::string>{"nice_subtitle", "outline"}));
  // Both fields hold JSON inside a string and are parsed a second time.
  auto cues = json::parse(record["nice_subtitle"].get<std::string>());
  ASSERT_EQ(cues.size(), 6u);
  EXPECT_EQ(cues[2]["text"], "Run \"go version\" to check.");
  auto outline = json::parse(record["outline"].get<std::string>());
  EXPECT_EQ(outline[2]["start"], "00:00:24");

  auto none = call("get_transcript", {{"sectionId", "s-go-3"}});
  // Unlike a missing resource, a section without a transcript rejects.
  EXPECT_TRUE(none.rejected());
  EXPECT_EQ(none.text(), "该小节没有字幕");

  auto surface = call("get_surface_m3u8", {{"sectionId", "s-go-2"}});
  ASSERT_TRUE(surface.resolved()) << surface.text();
  auto text = parse_ordered(surface.text());
  EXPECT_EQ(ordered_keys(text),
            (std::vector<std::string>{"m3u8_content", "token", "segment_count"}));
  EXPECT_EQ(text["segment_count"], 6);
  EXPECT_EQ(text["token"], "surface-go-2");
  const std::string m3u8 = text["m3u8_content"];
  EXPECT_EQ(m3u8.rfind("#EXTM3U\n", 0), 0u);
  EXPECT_NE(m3u8.find(media() + "/hls/s-go-2/seg0.ts"), std::string::npos);
  // The sealed body names the section that was asked for.
  auto bodies = log_.sealed_bodies("/kx/sections/surface-m3u8-v01");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["section_id"], "s-go-2");

  auto not_surface = call("get_surface_m3u8", {{"sectionId", "s-go-1"}});
  EXPECT_TRUE(not_surface.rejected());
  EXPECT_EQ(not_surface.text(), "该小节没有播放列表");
}

TEST_F(ContentTest, HeartbeatsReachTheServiceUnchanged) {
  // The int64 extremes and the negative values show the numbers are passed on without any check of
  // range or sign.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::int64_t, std::int64_t>> beats = {
      {30, 600}, {700, 600}, {-5, -1}, {0, 0}, {max, min}};
  for (auto [now, total] : beats) {
    auto answer = call("send_heartbeat", {{"sectionId", "s-go-1"}, {"now", now}, {"total", total}});
    EXPECT_TRUE(answer.resolved());
    EXPECT_EQ(answer.text(), "success");
  }
  auto bodies = log_.sealed_bodies("/kx/sections/heartbeat");
  // There is one sealed body per beat, in the order sent, so index i matches beats[i].
  ASSERT_EQ(bodies.size(), beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bodies[i]["section_id"], "s-go-1");
    EXPECT_EQ(bodies[i]["now"].get<std::int64_t>(), beats[i].first);
    EXPECT_EQ(bodies[i]["total"].get<std::int64_t>(), beats[i].second);
  }
  // An empty reply counts as success.
  EXPECT_EQ(call("send_heartbeat", {{"sectionId", "empty"}, {"now", 1}, {"total", 2}}).text(),
            "success");

  // Arguments that are not signed 64-bit integers are refused before anything is sent.
  log_.reset();
  // 12.5 and 30.0 are floats, "30" is a string, and 9223372036854775808 is one above the int64
  // maximum; each one rejects, even the float with a whole value.
  for (json bad : {json(12.5), json("30"), json(9223372036854775808ull), json(30.0)}) {
    SCOPED_TRACE(bad.dump());
    auto answer = call("send_heartbeat", {{"sectionId", "s-go-1"}, {"now", bad}, {"total", 1}});
    EXPECT_TRUE(answer.rejected());
  }
  EXPECT_EQ(log_.request_count(), 0u);
}

// After logout every command gives the same text, while whether it resolves or rejects stays each
// command's own form.
TEST_F(ContentTest, EveryCommandThatNeedsALoginAnswersNotLoggedInAfterLogout) {
  EXPECT_EQ(call("logout").text(), "success");
  log_.reset();
  struct Row {
    const char* command;
    json args;
    bool rejected;
  };
  const std::vector<Row> rows = {
      {"get_user_token", json::object(), true},
      {"change_password", {{"oldPassword", "student123"}, {"newPassword", "x-y-z-1234"}}, false},
      {"get_playlist", json::object(), false},
      {"get_section_res", {{"sectionId", "s-go-1"}}, false},
      {"get_notices", json::object(), false},
      {"get_transcript", {{"sectionId", "s-go-1"}}, true},
      {"get_surface_m3u8", {{"sectionId", "s-go-2"}}, true},
      {"send_heartbeat", {{"sectionId", "s-go-1"}, {"now", 1}, {"total", 2}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = call(row.command, row.args);
    EXPECT_EQ(answer.rejected(), row.rejected);
    EXPECT_EQ(answer.text(), "Not logged in");
  }
  // None of these calls reaches the service.
  EXPECT_EQ(log_.request_count(), 0u);
}

// Logs in as an account whose records do not fit the expected shapes, so each reading command
// reports its own parse failure.
class MalformedTest : public ApiTest {};

TEST_F(MalformedTest, RecordsThatDoNotFitGiveEachCommandItsOwnText) {
  ASSERT_EQ(login("badcatalog", "whatever1")["status"], "success");
  struct Row {
    const char* command;
    const char* section; // nullptr: no argument
    bool rejected;
    const char* text;
  };
  const std::vector<Row> rows = {
      {"get_playlist", nullptr, false, "Failed to parse playlist"},
      {"get_notices", nullptr, false, "Failed to parse notice list"},
      {"get_section_res", "bad", false, "Failed to parse resource"},
      {"get_section_res", "empty", false, "Failed to parse resource"},
      {"get_transcript", "bad", true, "Failed to parse transcript"},
      {"get_transcript", "empty", true, "Failed to parse transcript"},
      {"get_surface_m3u8", "bad", true, "Failed to parse surface playlist data"},
      {"get_surface_m3u8", "empty", true, "Failed to parse surface playlist data"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.command) + " " + (row.section ? row.section : ""));
    auto answer =
        call(row.command, row.section ? json{{"sectionId", row.section}} : json::object());
    EXPECT_EQ(answer.rejected(), row.rejected);
    EXPECT_EQ(answer.text(), row.text);
  }
  // Besides the answer, the parse failure is printed with its cause, along with the command's
  // error line.
  const std::string out = output_guard->printed();
  EXPECT_NE(out.find("[get_playlist API] parse error: "), std::string::npos);
  EXPECT_NE(out.find("[get_playlist] error: Failed to parse playlist\n"), std::string::npos);
}

class NoSessionTest : public ApiTest {
protected:
  // Set in the constructor because gtest constructs the fixture before it calls SetUp, so the base
  // SetUp already sees the flag.
  NoSessionTest() { start_session_ = false; }
};

TEST_F(NoSessionTest, CommandsBeforeASessionAnswerInTheirOwnForm) {
  struct Row {
    const char* command;
    json args;
    bool rejected;
    bool login_result;
  };
  const std::vector<Row> rows = {
      {"login",
       {{"username", "student"}, {"password", "student123"}, {"vendorId", ""}},
       false,
       true},
      {"send_sms_code", {{"phone", "13800000001"}, {"vendorId", ""}}, false, true},
      {"login_by_sms",
       {{"phone", "13800000001"}, {"smsCode", "246810"}, {"vendorId", ""}},
       false,
       true},
      {"refresh_login", {{"refreshToken", "rt-whatever"}}, false, true},
      {"logout", json::object(), false, false},
      {"get_user_token", json::object(), true, false},
      {"change_password", {{"oldPassword", "a"}, {"newPassword", "b"}}, false, false},
      {"get_playlist", json::object(), false, false},
      {"get_section_res", {{"sectionId", "s-go-1"}}, false, false},
      {"get_notices", json::object(), false, false},
      {"get_transcript", {{"sectionId", "s-go-1"}}, true, false},
      {"get_surface_m3u8", {{"sectionId", "s-go-2"}}, true, false},
      {"send_heartbeat", {{"sectionId", "s-go-1"}, {"now", 1}, {"total", 2}}, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    auto answer = call(row.command, row.args);
    EXPECT_EQ(answer.rejected(), row.rejected);
    // The login-type commands answer with a JSON object whose status is "error"; the others answer
    // with the bare text.
    if (row.login_result) {
      json r = json::parse(answer.text());
      EXPECT_EQ(r["status"], "error");
      EXPECT_EQ(r["message"], "未初始化");
    } else {
      EXPECT_EQ(answer.text(), "未初始化");
    }
  }
  // Without a session nothing is sent.
  EXPECT_EQ(log_.request_count(), 0u);
}

} // namespace
} // namespace apitest
