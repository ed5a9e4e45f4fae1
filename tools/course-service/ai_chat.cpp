// The AI helper's chat endpoint: POST "/ai/chat-stream" on the API host.
//
// The request carries the user token in "Authorization" (no prefix), "Accept: text/event-stream"
// and a JSON body whose keys come in a fixed order:
//   {"section_ids": [...], "course_ids": [one], "messages": [{"role": "user", "content": q}],
//    "context": {"videoTitle", "currentTime" (h:mm:ss), "currentChapter", "nextChapter" (or null),
//                "currentSubtitles": [...], "contextSubtitles": [...]}}
// A missing or unknown token is refused with 401, another Accept with 406, a body of another
// shape with 400 (and a line on standard error). A good request is answered with a Markdown text
// in many small chunks over about a second and a half: a heading, a code block, two links in
// the "section!seconds" form, one to a moment of the video asked about and one to another video
// of the course, and an ordinary web link (which the panel leaves alone). The chunks are a few
// bytes each, so Chinese characters are split across them.
//
// The switch, for the page's failure tests:
//   POST /__test/ai-chat {"mode": "fail"}    every later chat request answers 500
//   POST /__test/ai-chat {"mode": "slow"}    the answer streams over half a minute
//   POST /__test/ai-chat {"mode": "normal"}  back to the usual answer
#include "course-service/ai_chat.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

namespace course {
namespace {

using ordered = nlohmann::ordered_json;

enum class Mode { normal, fail, slow };
std::atomic<Mode> mode{Mode::normal};

// Bytes of the answer in each chunk: not a multiple of three, so that chunks end inside
// characters of Chinese text.
constexpr std::size_t chunk_bytes = 5;

bool write_simple(Stream& stream, int status, const std::string& text) {
  Response r = Response::text(status, text);
  r.headers.emplace_back("Connection", "close");
  return stream.write_all(response_text(r));
}

bool keys_are(const ordered& object, const std::vector<const char*>& keys) {
  if (!object.is_object() || object.size() != keys.size())
    return false;
  std::size_t i = 0;
  for (const auto& item : object.items())
    if (item.key() != keys[i++])
      return false;
  return true;
}

bool texts(const ordered& list) {
  if (!list.is_array())
    return false;
  for (const auto& t : list)
    if (!t.is_string())
      return false;
  return true;
}

// "h:mm:ss": hours without padding, minutes and seconds with two digits each.
bool clock_time(const std::string& t) {
  const auto colon = t.find(':');
  if (colon == std::string::npos || colon == 0 || t.size() != colon + 6 || t[colon + 3] != ':')
    return false;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (i != colon && i != colon + 3 && (t[i] < '0' || t[i] > '9'))
      return false;
  return t[colon + 1] < '6' && t[colon + 4] < '6';
}

// The refusal of a body that is not what the page must send, or nothing when it is.
std::optional<std::string> shape_error(const ordered& body) {
  if (!keys_are(body, {"section_ids", "course_ids", "messages", "context"}))
    return "keys must be section_ids, course_ids, messages, context in this order";
  if (!texts(body["section_ids"]) || body["section_ids"].empty())
    return "section_ids must be texts";
  if (!texts(body["course_ids"]) || body["course_ids"].size() != 1)
    return "course_ids must be one text";
  const ordered& messages = body["messages"];
  if (!messages.is_array() || messages.size() != 1 || !keys_are(messages[0], {"role", "content"}) ||
      messages[0]["role"] != "user" || !messages[0]["content"].is_string() ||
      messages[0]["content"].get<std::string>().empty())
    return "messages must be one {role: user, content: text}";
  const ordered& c = body["context"];
  if (!keys_are(c, {"videoTitle", "currentTime", "currentChapter", "nextChapter",
                    "currentSubtitles", "contextSubtitles"}))
    return "context keys must be videoTitle, currentTime, currentChapter, nextChapter, "
           "currentSubtitles, contextSubtitles in this order";
  if (!c["videoTitle"].is_string() || !c["currentChapter"].is_string())
    return "context texts expected";
  if (!c["currentTime"].is_string() || !clock_time(c["currentTime"].get<std::string>()))
    return "currentTime must be h:mm:ss";
  if (!c["nextChapter"].is_string() && !c["nextChapter"].is_null())
    return "nextChapter must be a text or null";
  if (!texts(c["currentSubtitles"]) || !texts(c["contextSubtitles"]))
    return "subtitles must be texts";
  return std::nullopt;
}

// The section asked about (the one whose name is the video's title) and another video of the same
// request's sections, from the demo catalogue; the demo's first two videos when neither is found.
std::pair<std::string, std::string> linked_sections(const ordered& body, const json& demo) {
  const std::string title = body["context"]["videoTitle"].get<std::string>();
  std::vector<std::string> videos;
  std::string current;
  for (const auto& id : body["section_ids"])
    for (const auto& s : demo["playlist"])
      if (s["section_id"] == id && s["section_type"] == "video") {
        videos.push_back(id.get<std::string>());
        if (s["section_name"] == title && current.empty())
          current = id.get<std::string>();
      }
  if (current.empty())
    current = videos.empty() ? "s-go-1" : videos.front();
  std::string other = "s-go-2";
  for (const auto& v : videos)
    if (v != current) {
      other = v;
      break;
    }
  return {current, other};
}

std::string answer_for(const ordered& body, const json& demo) {
  const ordered& c = body["context"];
  const auto [current, other] = linked_sections(body, demo);
  std::string other_name = other;
  for (const auto& s : demo["playlist"])
    if (s["section_id"] == other)
      other_name = s["section_name"].get<std::string>();
  return "### 关于「" + c["videoTitle"].get<std::string>() + "」\n\n" + "你现在看到 **" +
         c["currentTime"].get<std::string>() + "**，所在章节是「" +
         c["currentChapter"].get<std::string>() + "」。下面是一段示例代码：\n\n" +
         "```go\npackage main\n\nimport \"fmt\"\n\nfunc main() "
         "{\n\tfmt.Println(\"你好，Go！\")\n}\n```\n\n" +
         "- [回到本视频的 0:20](" + current + "!20)\n" + "- [去看「" + other_name + "」的 0:12](" +
         other + "!12)\n\n" + "> 点击上面的链接可以直接跳转到对应的时间点。\n\n" +
         "想了解更多，可以阅读 [Go 官方文档](https://go.dev/doc/)。\n";
}

void chat(const Request& req, Stream& stream, const UserOfToken& user_of, const json& demo) {
  const std::string token = req.header("Authorization").value_or("");
  if (token.empty() || !user_of(token)) {
    write_simple(stream, 401, "unauthorized");
    return;
  }
  if (req.header("Accept").value_or("") != "text/event-stream") {
    write_simple(stream, 406, "Accept must be text/event-stream");
    return;
  }
  const ordered body = ordered::parse(req.body.begin(), req.body.end(), nullptr, false);
  if (const auto error = body.is_discarded() ? std::optional<std::string>("body is not JSON")
                                             : shape_error(body)) {
    std::cerr << "course-service: refused POST /ai/chat-stream: " << *error << std::endl;
    write_simple(stream, 400, *error);
    return;
  }
  const Mode m = mode.load();
  if (m == Mode::fail) {
    write_simple(stream, 500, "chat unavailable");
    return;
  }

  const std::string answer = answer_for(body, demo);
  const std::size_t chunks = (answer.size() + chunk_bytes - 1) / chunk_bytes;
  const auto pause = m == Mode::slow ? std::chrono::milliseconds(250)
                                     : std::chrono::milliseconds(1500 / static_cast<long>(chunks));
  std::string head = response_head(200, "text/event-stream; charset=utf-8",
                                   {{"Cache-Control", "no-cache"}, {"Connection", "close"}});
  head += "Transfer-Encoding: chunked\r\n\r\n";
  if (!stream.write_all(head))
    return;
  for (std::size_t at = 0; at < answer.size(); at += chunk_bytes) {
    const std::string piece = answer.substr(at, chunk_bytes);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    // A client that stopped reading ends the answer.
    if (!stream.write_all(std::string(size) + piece + "\r\n"))
      return;
    std::this_thread::sleep_for(pause);
  }
  stream.write_all(std::string_view("0\r\n\r\n"));
}

} // namespace

void register_ai_chat(Router& router, UserOfToken user_of, const json& demo) {
  router.streamed("POST", "/ai/chat-stream",
                  [user_of = std::move(user_of), &demo](const Request& req, Stream& s) {
                    chat(req, s, user_of, demo);
                  });
  router.plain("POST", "/__test/ai-chat", [](const Request& req) {
    const json body = json::parse(req.body.begin(), req.body.end(), nullptr, false);
    const std::string name = body.is_object() ? body.value("mode", "") : "";
    if (name == "normal")
      mode = Mode::normal;
    else if (name == "fail")
      mode = Mode::fail;
    else if (name == "slow")
      mode = Mode::slow;
    else
      return Response::text(400, "expected {\"mode\": \"normal\" | \"fail\" | \"slow\"}");
    return Response::json("null");
  });
}

} // namespace course
