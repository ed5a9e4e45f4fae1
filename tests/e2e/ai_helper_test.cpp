// The AI helper panel in the real program against the stand-in service: a streamed answer
// rendered as Markdown, a stop, the failure texts, the answer's links to a moment of this and of
// another video, and the conversation kept across a restart.
#include "e2e/containment.h"
#include "e2e/demo.h"
#include "e2e/line_boxes.h"
#include "e2e/real_input.h"
#include "e2e/screen.h"
#include "e2e/stalls.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <thread>

namespace e2e {
namespace {

using namespace std::chrono_literals;

const std::string video = "document.querySelector('video.video-player')";
const std::string reply_text =
    "const m = [...document.querySelectorAll('.ai-message:not(.typing-row) .message-text')];"
    "return m.length ? m[m.length - 1].textContent.trim() : '';";
const std::string generating = "return document.querySelector('.typing-row') !== null;";

// Opens the first demo video from the course list, as a student would reach it: the catalogue
// is in the page's course store afterwards. `ready` tells when the player is far enough.
void open_first_video(DemoRun& run, const std::string& ready) {
  run.go_to("/courses", "return document.querySelectorAll('.course-list .el-card').length > 0;");
  const json res = json::parse(
      run.page().invoke("get_section_res", {{"sectionId", "s-go-1"}})["value"].get<std::string>());
  const json query{{"url", res["url"]},     {"title", "第一课：安装与环境"}, {"hash", res["hash"]},
                   {"token", res["token"]}, {"section_id", "s-go-1"},        {"course_id", "c-go"}};
  const std::string search = run.page().execute(
      "return new URLSearchParams(arguments[0]).toString();", json::array({query}));
  run.go_to("/player?" + search, ready);
}

// The player draws its control bar once the video shows (a second at most): the button is
// pressed once it is there, as a student would.
void open_panel(DemoRun& run) {
  run.page().wait_for("return document.querySelector('.ai-button') !== null;");
  run.page().execute("document.querySelector('.ai-button').click();");
  run.page().wait_for("const p = document.querySelector('.ai-helper-container.ai-helper-open');"
                      "return p !== null && getComputedStyle(p).opacity === '1';");
}

// Types a question into the panel and presses Enter.
void ask(DemoRun& run, const std::string& question) {
  run.page().execute(R"(
    const area = document.querySelector('.ai-helper-container textarea');
    area.focus();
    area.value = arguments[0];
    area.dispatchEvent(new Event('input', {bubbles: true}));
    area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true, cancelable: true}));)",
                     json::array({question}));
  run.page().wait_for(generating);
}

std::string read_reply(DemoRun& run) {
  return run.page().execute(reply_text).get<std::string>();
}

void wait_message_text(DemoRun& run, const std::string& text) {
  run.page().wait_for("return [...document.querySelectorAll('.el-message__content')].some(e => "
                      "e.textContent.trim() === " +
                      json(text).dump() + ");");
}

// The chat requests the stand-in received.
std::vector<json> chat_requests(DemoService& service) {
  std::vector<json> out;
  for (const auto& r : service.requests())
    if (r.value("kind", "") == "streamed" && r.value("target", "") == "/ai/chat-stream")
      out.push_back(r);
  return out;
}

std::string header(const json& request, const std::string& name) {
  for (const auto& h : request["headers"])
    if (strcasecmp(h[0].get<std::string>().c_str(), name.c_str()) == 0)
      return h[1].get<std::string>();
  return "";
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AiHelper, StreamsStopsFailsFollowsLinksAndKeepsTheConversation) {
  DemoService service;
  TempDir home;
  DefaultApplication app(home);
  const auto stored = home.path() / "data" / "com.tovik-player.app" / "ai-helper.json";
  {
    DemoRun run(home);
    const json login = run.login();
    service.post("/__test/reset");
    open_first_video(run, "const v = " + video +
                              "; return v !== null && !v.paused && v.currentTime > 1;");
    open_panel(run);
    EXPECT_NE(read_reply(run).find("你现在正在观看的是：第一课：安装与环境"), std::string::npos);

    // The reply grows while it streams, and ends rendered as Markdown.
    ask(run, "这一课讲了什么？");
    run.page().wait_for("return (" + std::string("() => {") + reply_text + "})().length > 0;");
    // Lengths as the page counts them: a byte count of Chinese text would be about three times
    // as large and could ask for more than the whole answer holds.
    const std::string reply_length = "return (() => {" + reply_text + "})().length;";
    const int first = run.page().execute(reply_length).get<int>();
    run.page().wait_for("return (() => {" + reply_text + "})().length > " +
                        std::to_string(first + 20) + ";");
    EXPECT_GT(run.page().execute(reply_length).get<int>(), first);
    run.page().save_screenshot("ai_helper_streaming");
    run.page().wait_for("return document.querySelector('.typing-row') === null;");
    run.page().save_screenshot("ai_helper_answered");
    const json rendered = run.page().execute(R"(
      const m = [...document.querySelectorAll('.ai-message .message-text')].pop();
      return {heading: m.querySelector('h3')?.textContent ?? null,
              code: m.querySelector('pre code.hljs.language-go')?.textContent ?? null,
              links: [...m.querySelectorAll('a.detail-link')].map(a => a.getAttribute('href')),
              chip: getComputedStyle(m.querySelector('a.detail-link'), '::before').content};)");
    EXPECT_EQ(rendered["heading"], "关于「第一课：安装与环境」");
    EXPECT_NE(rendered["code"].get<std::string>().find("fmt.Println(\"你好，Go！\")"),
              std::string::npos);
    EXPECT_EQ(rendered["links"], json::array({"s-go-1!20", "s-go-2!12"}));
    EXPECT_NE(rendered["chip"].get<std::string>().find("▶"), std::string::npos);

    // The stand-in saw the user token and the body's keys in order.
    const auto requests = chat_requests(service);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(header(requests[0], "Authorization"), login["user_token"].get<std::string>())
        << requests[0].dump();
    EXPECT_EQ(header(requests[0], "Accept"), "text/event-stream");
    EXPECT_EQ(header(requests[0], "X-Requested-With"), "XMLHttpRequest");
    const auto body = nlohmann::ordered_json::parse(requests[0]["body"].get<std::string>());
    std::vector<std::string> keys, context_keys;
    for (const auto& item : body.items())
      keys.push_back(item.key());
    for (const auto& item : body["context"].items())
      context_keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"section_ids", "course_ids", "messages", "context"}));
    EXPECT_EQ(context_keys,
              (std::vector<std::string>{"videoTitle", "currentTime", "currentChapter",
                                        "nextChapter", "currentSubtitles", "contextSubtitles"}));
    EXPECT_EQ(body["section_ids"], json::array({"s-go-1", "s-go-2", "s-go-3", "s-go-4"}));
    EXPECT_EQ(body["course_ids"], json::array({"c-go"}));
    EXPECT_EQ(read_file(stored).find(login["user_token"].get<std::string>()), std::string::npos);

    // An ordinary link in an answer does nothing, with Ctrl or Shift held as well.
    const std::string ordinary = ".ai-message a[href='https://go.dev/doc/']";
    click(run.page(), ordinary);
    EXPECT_TRUE(click_holding(run.page(), ordinary, {{"ctrlKey", true}}));
    EXPECT_TRUE(click_holding(run.page(), ordinary, {{"shiftKey", true}}));
    EXPECT_EQ(app.opened_before(run.page(), "tel:+8610000"), std::vector<std::string>{});
    EXPECT_EQ(run.page().execute("return location.pathname;"), "/player");

    // The middle button does no more than a click: nothing on an ordinary link, and on a link to
    // a moment of this video the player moves there and stays.
    click_button(run.page(), ordinary, 2);
    click_button(run.page(), ".ai-message a.detail-link[href='s-go-1!20']", 2);
    run.page().wait_for("const t = " + video +
                            "?.currentTime; return location.pathname === '/player' &&"
                            " t >= 19.5 && t < 23;",
                        20s);
    EXPECT_EQ(app.opened_before(run.page(), "tel:+8610001"),
              std::vector<std::string>{"tel:+8610000"});

    // A link to a moment of this video moves the player there.
    run.page().execute(
        "[...document.querySelectorAll('.ai-message a.detail-link')].at(-2).click();");
    run.page().wait_for("const t = " + video + ".currentTime; return t >= 19.5 && t < 23;", 20s);

    // A stop mid-stream keeps the text and the stop mark.
    service.post("/__test/ai-chat", {{"mode", "slow"}});
    ask(run, "再详细一点");
    run.page().wait_for("return (() => {" + reply_text + "})().length > 3;");
    run.page().execute("document.querySelector('.ai-send-button').click();");
    run.page().wait_for("return document.querySelector('.typing-row') === null;");
    EXPECT_EQ(run.page().execute("return [...document.querySelectorAll('.ai-message "
                                 ".message-text')].pop().querySelector('em')?.textContent;"),
              "回复已手动终止");
    EXPECT_NE(read_reply(run).find("关于"), std::string::npos);

    // A refusal of the service shows the failure texts.
    service.post("/__test/ai-chat", {{"mode", "fail"}});
    ask(run, "还有吗？");
    wait_message_text(run, "获取回复失败，当前课程不支持 AI 功能");
    run.page().wait_for("return (() => {" + reply_text +
                        "})() === '抱歉，获取回复时出错，请重试。';");
    service.post("/__test/ai-chat", {{"mode", "normal"}});

    // A link to the other video asks first, then plays it from the linked moment.
    run.page().execute(
        "[...document.querySelectorAll('.ai-message a.detail-link')].at(-1).click();");
    run.page().wait_for("const b = document.querySelector('.el-message-box');"
                        "return b !== null && b.textContent.includes('切换视频') &&"
                        " b.textContent.includes('您想跳转到另一个视频的 0:00:12 时间点吗？');");
    run.page().execute(
        "document.querySelector('.el-message-box__btns .el-button--primary').click();");
    run.page().wait_for(
        "const q = new URLSearchParams(location.search);"
        "return location.pathname === '/player' && q.get('section_id') === 's-go-2' &&"
        " q.get('start_time') === '12' && q.get('url').startsWith('blob:');");
    run.page().wait_for(
        "const v = " + video + "; return v !== null && !v.paused && v.currentTime >= 12;", 30s);

    // The conversation is on disk before the program goes away.
    for (int i = 0; i < 200 && read_file(stored).find("抱歉，获取回复时出错") == std::string::npos;
         ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_NE(read_file(stored).find("抱歉，获取回复时出错"), std::string::npos);
  }

  // After a restart the stored conversation is shown, greeting and all.
  DemoRun run(home);
  run.login();
  open_first_video(run, "return " + video + " !== null;");
  open_panel(run);
  run.page().wait_for(
      "return document.querySelectorAll('.ai-message .message-text').length === 7;");
  const json texts = run.page().execute("return [...document.querySelectorAll('.ai-message "
                                        ".message-text')].map(m => m.textContent.trim());");
  ASSERT_EQ(texts.size(), 7u) << texts.dump();
  EXPECT_NE(texts[0].get<std::string>().find("第一课：安装与环境"), std::string::npos);
  EXPECT_EQ(texts[1], "这一课讲了什么？");
  EXPECT_EQ(texts[3], "再详细一点");
  EXPECT_NE(texts[4].get<std::string>().find("回复已手动终止"), std::string::npos);
  EXPECT_EQ(texts[6], "抱歉，获取回复时出错，请重试。");
}

// An answer is drawn inside its bubble, as a notice is: whatever of it comes to be placed fixed
// leaves the window's own controls on top.
TEST(AiHelper, AnAnswerPlacedFixedStaysInsideItsBubble) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  open_first_video(run, "return " + video + " !== null;");
  open_panel(run);
  const std::string answer = ".ai-message .message-text";
  // The greeting has come in: its own entrance animation has ended, so its box stands still.
  run.page().wait_for("const m = document.querySelector(" + json(answer).dump() + ");"
                      "return m !== null && m.closest('.ai-message').getAnimations({subtree: true})"
                      ".every(a => a.playState !== 'running');");
  EXPECT_EQ(place_fixed(run.page(), answer), placed_inside());
  EXPECT_EQ(controls_on_top(run.page()), all_controls_on_top());
  screenshot(run.page(), "ai_helper_answer_fixed");
}

// An answer of long headings, kept from an earlier conversation, at a large window and at a small
// one with the side menu widened by the pointer: every line of every heading stands clear of the
// next.
TEST(AiHelper, TheLinesOfALongHeadingInAnAnswerStandApart) {
  DemoService service;
  TempDir home;
  const auto data = home.path() / "data" / "com.tovik-player.app";
  std::filesystem::create_directories(data);
  std::ofstream(data / "ai-helper.json")
      << json{{"messages", json::array({{{"isUser", false},
                                         {"text", long_headings_markdown()},
                                         {"timestamp", "2026-12-12T10:00:00.000Z"}}})}}
             .dump();
  DemoRun run(home);
  run.login();
  for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{800, 600}}) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    SCOPED_TRACE(size);
    set_window_size(run.page(), width, height);
    // Loaded afresh at this size, so that the shell chooses its layout for it.
    run.open("/courses");
    open_first_video(run, "return " + video + " !== null;");
    open_panel(run);
    const std::string answer = ".ai-message .message-text";
    run.page().wait_for("const m = document.querySelector(" + json(answer).dump() +
                        ");"
                        "return m !== null && m.querySelector('font') !== null && "
                        "m.closest('.ai-message').getAnimations({subtree: true})"
                        ".every(a => a.playState !== 'running');");
    widen_side_menu(run.page());
    expect_lines_apart(run.page(), answer);
    run.page().execute("document.querySelector('.ai-messages').scrollTop = 0;");
    // The player's own messages (muted start, resumed position) have gone, so that the picture
    // shows the panel's header too.
    run.page().wait_for("return document.querySelector('.el-message') === null;");
    screenshot(run.page(), "ai_helper_headings_" + size);
  }
}

// A conversation stored with an answer that is a list nested 400 deep: the panel shows it as
// plain text at once, and keys typed into the text area (by the window system) leave it alone.
TEST(AiHelper, AStoredAnswerNestedFarTooDeeplyIsPlainTextAndTypingLeavesItAlone) {
  DemoService service;
  TempDir home;
  const std::string deep = nested_list(400);
  const std::string at = "2026-12-12T10:00:00.000Z";
  const auto data = home.path() / "data" / "com.tovik-player.app";
  std::filesystem::create_directories(data);
  std::ofstream(data / "ai-helper.json")
      << json{{"messages", json::array({{{"isUser", false}, {"text", "你好"}, {"timestamp", at}},
                                        {{"isUser", true}, {"text", "问题"}, {"timestamp", at}},
                                        {{"isUser", false}, {"text", deep}, {"timestamp", at}}})}}
             .dump();
  DemoRun run(home);
  Session& page = run.page();
  run.login();
  open_first_video(run, "return " + video + " !== null;");
  watch_stalls(page);
  open_panel(run);
  const std::string answer = ".ai-message:nth-child(3) .message-text";
  page.wait_for("return document.querySelector(" + json(answer + " .plain-text").dump() +
                ") !== null;");
  longest_stall(page, "ai_answer_list_400_opened");
  EXPECT_EQ(page.execute("const a = document.querySelector(arguments[0]);"
                         "return [a.querySelectorAll('ul, li').length,"
                         " a.textContent.includes('item 399'),"
                         " Math.max(...a.textContent.split('\\n').map(l => l.search(/\\S/)))];",
                         json::array({answer})),
            json::array({0, true, 8}));

  const std::string area = ".ai-helper-container textarea";
  click_button(page, area, 1);
  page.wait_for("return document.activeElement === document.querySelector(" + json(area).dump() +
                ");");
  watch_stalls(page);
  x_input().key("a");
  x_input().key("b");
  page.wait_for("return document.querySelector(" + json(area).dump() + ").value === 'ab';");
  longest_stall(page, "ai_typing_with_answer_400");
  EXPECT_EQ(page.execute("return document.querySelector(arguments[0]) !== null;",
                         json::array({answer + " .plain-text"})),
            true);
  screenshot(page, "ai_helper_nested_plain");
}

} // namespace
} // namespace e2e
