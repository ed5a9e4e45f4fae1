// The service's sealed API operations and its demo data. The transport (sessions, sealing, the
// test log) is the service's own; each operation only maps a request to a reply.
//
// Besides the demo accounts (demo_data.cpp), a few names make the service answer the ways a real
// one can fail, for the client's tests:
//
//   password login, user name   reply
//   "wrongtype"                 code 0 whose user_token is a number
//   "novendor"                  code 2 with an empty vendor list
//   "badvendor"                 code 2 with a vendor that lacks its name
//   "nodata2"                   code 2 without "data"
//   "novendors"                 code 2 whose "data" has no "vendors"
//   "norefresh"                 code 0 with a user token and no refresh token (logs in)
//   "emptyreply"                an empty reply body
//   "deepnest"                  300,000 arrays nested in one another (sealed, not an envelope)
//   "textcode"                  "code" as the text "0", with a message
//   "floatcode"                 "code" as the number 0.0, without a message
//   "badcatalog"                logs in; its catalogue and notices do not fit their records
//
//   refresh token "rt-code2": code 2; "rt-empty": an empty reply body.
//   resource, transcript, playlist text for section "bad": a record that does not fit; for
//   section "empty": an empty reply body.
//   heartbeat for section "empty", password change to "empty-reply": an empty reply body.
//
//   POST /__test/notices {"notices": [...]} answers those notices instead of the demo's;
//   {"notices": null} brings the demo's back.
//
//   access-point validation: "notjson" (not JSON), "nocode" (no "code"), "negcode" (-1),
//   "textcode" ("0"), "arrayrep" (an array), "code3" (3 without a message), "refused" (code 7
//   with a message), "textval" ("valid" as a text), "nodata" (code 0 without "data"),
//   "err500" (HTTP 500 whose body is a valid envelope); the demo access points are valid, the
//   built-in route answers every other name.
#include "course-service/api_operations.h"
#include "course-service/ai_chat.h"
#include "course-service/course_screens.h"
#include "course-service/media_routes.h"

#include "course-service/login_roads.h"
#include "course-service/plain_texts.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"

#include <cctype>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace course {

namespace {

struct Account {
  std::string username;
  std::string password_hash; // the service keeps only what the client sends: the hash
  std::string phone;
  std::string sms_code;
  json vendors;
  bool choose_vendor; // asks for a vendor even when the account has only one
};

class ApiData {
public:
  ApiData() : demo_(with_course_screens(json::parse(demo_data_json()))) {
    // The demo data holds each password's hash, computed once: the service never hashes a
    // password itself, so a client that hashes differently cannot log in.
    for (const auto& a : demo_["accounts"]) {
      if (!a.contains("password_hash")) {
        std::cerr << "course-service: demo account " << a.value("username", "?")
                  << " has no \"password_hash\" (course-service --hash-password TEXT)\n";
        std::exit(2);
      }
      accounts_.push_back({a["username"], a["password_hash"], a["phone"], a["sms_code"],
                           a["vendors"], a.value("choose_vendor", false)});
    }
  }

  const json& demo() const { return demo_; }

  // The notices answered: the demo's, or what a test has put in their place.
  json notices() {
    std::lock_guard g(lock_);
    return notices_ ? *notices_ : demo_["notices"];
  }
  void set_notices(std::optional<json> notices) {
    std::lock_guard g(lock_);
    notices_ = std::move(notices);
  }

  std::optional<Account> by_username(const std::string& name) {
    std::lock_guard g(lock_);
    for (const auto& a : accounts_)
      if (a.username == name)
        return a;
    return std::nullopt;
  }
  std::optional<Account> by_phone(const std::string& phone) {
    std::lock_guard g(lock_);
    for (const auto& a : accounts_)
      if (a.phone == phone)
        return a;
    return std::nullopt;
  }
  bool set_password_hash(const std::string& username, const std::string& hash) {
    std::lock_guard g(lock_);
    for (auto& a : accounts_)
      if (a.username == username) {
        a.password_hash = hash;
        return true;
      }
    return false;
  }

  // A new user token (and refresh token, when asked) for the account.
  std::pair<std::string, std::string> issue(const std::string& username, bool with_refresh) {
    std::lock_guard g(lock_);
    std::string user_token = random_token("ut-");
    user_tokens_[user_token] = username;
    std::string refresh_token;
    if (with_refresh) {
      refresh_token = random_token("rt-");
      refresh_tokens_[refresh_token] = username;
    }
    return {user_token, refresh_token};
  }
  // A refresh token works once: using it hands out a new one.
  std::optional<std::string> take_refresh(const std::string& token) {
    std::lock_guard g(lock_);
    auto it = refresh_tokens_.find(token);
    if (it == refresh_tokens_.end())
      return std::nullopt;
    std::string username = it->second;
    refresh_tokens_.erase(it);
    return username;
  }
  std::optional<std::string> user_of(const std::string& user_token) {
    std::lock_guard g(lock_);
    auto it = user_tokens_.find(user_token);
    if (it == user_tokens_.end())
      return std::nullopt;
    return it->second;
  }

private:
  static std::string random_token(const char* prefix) {
    std::uint8_t bytes[16];
    hydro_random_buf(bytes, sizeof bytes);
    return prefix + text::to_hex(bytes);
  }

  const json demo_;
  std::mutex lock_;
  std::vector<Account> accounts_;
  std::map<std::string, std::string> user_tokens_;
  std::map<std::string, std::string> refresh_tokens_;
  std::optional<json> notices_;
};

// The hash of the password "empty-reply", whose change the service answers with an empty body.
constexpr char empty_reply_password_hash[] =
    "a4d713d9f98e2729c80714b7d4184c477c84cf4de8ca3816c332402433605f64";

std::string text_of(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json envelope(std::uint64_t code, const char* message, json data) {
  return json{{"code", code}, {"message", message}, {"data", std::move(data)}};
}

// The media host as the client reaches this service: the storage host beside the API host, or
// the very address when the client came by IP address (the tests).
std::string media_base(const Request& http) {
  std::string host = http.header("Host").value_or("127.0.0.1");
  if (!host.empty() && (std::isdigit(static_cast<unsigned char>(host[0])) || host[0] == '['))
    return "http://" + host;
  auto colon = host.rfind(':');
  std::string port = colon == std::string::npos ? std::string() : host.substr(colon);
  return "https://media.tovik-oss.localhost" + port;
}

json with_media(json v, const std::string& base) {
  if (v.is_string()) {
    std::string s = v.get<std::string>();
    for (auto at = s.find("{media}"); at != std::string::npos; at = s.find("{media}", at))
      s.replace(at, 7, base);
    return s;
  }
  if (v.is_structured())
    for (auto& item : v)
      item = with_media(std::move(item), base);
  return v;
}

// Code 2 and the account's vendors while none of them has been chosen.
std::optional<json> vendor_choice(const Account& a, const std::string& vendor_id) {
  if (a.vendors.size() < 2 && !a.choose_vendor)
    return std::nullopt;
  for (const auto& v : a.vendors)
    if (v["vendor_id"] == vendor_id)
      return std::nullopt;
  return envelope(2, "请选择机构", json{{"vendors", a.vendors}});
}

json login_reply(ApiData& data, const Account& a, const std::string& vendor_id) {
  if (auto choice = vendor_choice(a, vendor_id))
    return *choice;
  auto [user_token, refresh_token] = data.issue(a.username, true);
  return ok(
      json{{"user_token", user_token}, {"refresh_token", refresh_token}, {"username", a.username}});
}

std::optional<SealedReply> special_login(ApiData& data, const std::string& username) {
  if (username == "wrongtype")
    return SealedReply(ok(json{{"user_token", 12345}}));
  if (username == "novendor")
    return SealedReply(envelope(2, "请选择机构", json{{"vendors", json::array()}}));
  if (username == "badvendor")
    return SealedReply(
        envelope(2, "请选择机构", json{{"vendors", json::array({json{{"vendor_id", "v-x"}}})}}));
  if (username == "nodata2")
    return SealedReply(json{{"code", 2}, {"message", "请选择机构"}});
  if (username == "novendors")
    return SealedReply(envelope(2, "请选择机构", json::object()));
  if (username == "norefresh")
    return SealedReply(ok(json{{"user_token", data.issue(username, false).first}}));
  if (username == "badcatalog") {
    auto [user_token, refresh_token] = data.issue(username, true);
    return SealedReply(ok(json{{"user_token", user_token}, {"refresh_token", refresh_token}}));
  }
  if (username == "emptyreply")
    return SealedReply::raw("");
  if (username == "deepnest")
    return SealedReply::nested(300'000);
  if (username == "floatcode")
    return SealedReply(json{{"code", 0.0}, {"data", {{"user_token", "ut-float"}}}});
  if (username == "textcode")
    return SealedReply(json{{"code", "0"}, {"message", "code given as text"}});
  return std::nullopt;
}

// The user that the request's "Authorization" names, or the refusal.
std::expected<std::string, json> signed_in(ApiData& data, const SealedRequest& r) {
  if (auto user = data.user_of(r.authorization))
    return *user;
  return std::unexpected(fail(401, "未登录或登录已过期"));
}

// A record of the demo data by section id.
SealedReply by_section(ApiData& data, const SealedRequest& r, const char* table,
                       const char* missing) {
  auto user = signed_in(data, r);
  if (!user)
    return user.error();
  const std::string section = text_of(r.body, "section_id");
  if (section == "empty")
    return SealedReply::raw("");
  // Records that do not fit, for the commands' own failure texts.
  static const json malformed = json::parse(R"({
    "resources": {"bad": {"hash": "h", "size": 1.5, "res_type": "m3u8", "url": "", "token": ""}},
    "transcripts": {"bad": {"nice_subtitle": null, "outline": "[]"}},
    "surface_m3u8": {"bad": {"m3u8_content": "", "token": "t", "segment_count": 9223372036854775808}}
  })");
  if (section == "bad")
    return ok(malformed[table]["bad"]);
  const json& records = data.demo()[table];
  auto it = records.find(section);
  if (it == records.end())
    return fail(404, missing);
  return ok(with_media(*it, media_base(r.http)));
}

// Small stand-ins for the media that the demo records point at.
Response media_file(const Request& req) {
  const std::string& p = req.path;
  if (p.ends_with(".m3u8")) {
    std::string list =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n";
    for (int i = 0; i < 3; ++i)
      list += "#EXTINF:10.0,\nseg" + std::to_string(i) + ".ts\n";
    list += "#EXT-X-ENDLIST\n";
    return Response::text(200, list, "application/vnd.apple.mpegurl");
  }
  if (p.ends_with(".ts")) {
    // MPEG transport-stream packets of the null PID: the right framing, no picture.
    Response r;
    r.content_type = "video/mp2t";
    for (int i = 0; i < 16; ++i) {
      Bytes packet(188, 0xFF);
      packet[0] = 0x47;
      packet[1] = 0x1F;
      packet[2] = 0xFF;
      packet[3] = static_cast<std::uint8_t>(0x10 | (i & 0x0F));
      r.body.insert(r.body.end(), packet.begin(), packet.end());
    }
    return r;
  }
  if (p.ends_with(".md"))
    return Response::text(200,
                          "# 练习\n\n1. 安装 Go\n2. 运行：\n\n```go\nfmt.Println(\"hi\")\n```\n",
                          "text/markdown; charset=utf-8");
  if (p.ends_with(".pdf"))
    return Response::text(200,
                          "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
                          "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
                          "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 300 144]>>endobj\n"
                          "trailer<</Root 1 0 R>>\n%%EOF\n",
                          "application/pdf");
  if (p.ends_with(".zip")) {
    // An empty archive: just the end-of-central-directory record.
    Response r;
    r.content_type = "application/zip";
    r.body = Bytes(22, 0);
    r.body[0] = 0x50;
    r.body[1] = 0x4B;
    r.body[2] = 0x05;
    r.body[3] = 0x06;
    return r;
  }
  if (p.ends_with(".png")) {
    // A cover picture a person can see on the card.
    Response r;
    r.content_type = "image/png";
    r.body = course_cover_png(400, 300, 11);
    return r;
  }
  return Response::text(404, "not found");
}

std::optional<Response> special_validation(const std::string& name) {
  auto reply = [](const json& v) { return Response::json(v.dump()); };
  if (name == "notjson")
    return Response::text(200, "<html>maintenance</html>", "text/html");
  if (name == "nocode")
    return reply(json{{"message", "no code"}, {"data", {{"valid", true}}}});
  if (name == "negcode")
    return reply(json{{"code", -1}, {"message", "negative"}});
  if (name == "textcode")
    return reply(json{{"code", "0"}, {"data", {{"valid", true}}}});
  if (name == "arrayrep")
    return reply(json::array({0, true}));
  if (name == "code3")
    return reply(json{{"code", 3}});
  if (name == "refused")
    return reply(json{{"code", 7}, {"message", "接入点已停用"}});
  if (name == "textval")
    return reply(ok(json{{"valid", "true"}}));
  if (name == "nodata")
    return reply(json{{"code", 0}, {"message", "ok"}});
  if (name == "err500") {
    Response r = reply(ok(json{{"valid", true}}));
    r.status = 500;
    return r;
  }
  return std::nullopt;
}

} // namespace

void register_api_operations(Router& router) {
  // Leaked on purpose: the routes live as long as the process.
  auto& data = *new ApiData;

  router.sealed("/kx/users/login", [&data](const SealedRequest& r) -> SealedReply {
    const std::string username = text_of(r.body, "username");
    if (auto special = special_login(data, username))
      return *special;
    auto account = data.by_username(username);
    if (!account || account->password_hash != text_of(r.body, "password"))
      return fail(1, "用户名或密码错误");
    return login_reply(data, *account, text_of(r.body, "vendor_id"));
  });

  router.sealed(plain::path_send_sms_code, [&data](const SealedRequest& r) -> SealedReply {
    auto account = data.by_phone(text_of(r.body, "phone"));
    if (!account)
      return fail(1, "手机号未注册");
    if (auto choice = vendor_choice(*account, text_of(r.body, "vendor_id")))
      return *choice;
    return ok(nullptr);
  });

  router.sealed(plain::path_login_by_sms, [&data](const SealedRequest& r) -> SealedReply {
    auto account = data.by_phone(text_of(r.body, "phone"));
    if (!account || account->sms_code != text_of(r.body, "code"))
      return fail(1, "验证码错误");
    return login_reply(data, *account, text_of(r.body, "vendor_id"));
  });

  router.sealed(plain::path_refresh_login, [&data](const SealedRequest& r) -> SealedReply {
    const std::string token = text_of(r.body, "refresh_token");
    if (token == "rt-code2")
      return envelope(2, "请选择机构", json{{"vendors", json::array()}});
    if (token == "rt-empty")
      return SealedReply::raw("");
    const RefreshSwitch how = refresh_switch();
    if (how.delay.count() > 0)
      std::this_thread::sleep_for(how.delay);
    if (how.reject)
      return fail(1, "登录已过期，请重新登录");
    auto username = data.take_refresh(token);
    if (!username)
      return fail(1, "登录已过期，请重新登录");
    auto [user_token, refresh_token] = data.issue(*username, true);
    return ok(json{{plain::key_refresh_user_token, user_token},
                   {plain::key_refresh_refresh_token, refresh_token},
                   {plain::key_refresh_account, *username}});
  });

  router.sealed(plain::path_change_password, [&data](const SealedRequest& r) -> SealedReply {
    auto user = signed_in(data, r);
    if (!user)
      return user.error();
    const std::string new_hash = text_of(r.body, "new_password");
    if (new_hash == empty_reply_password_hash)
      return SealedReply::raw("");
    auto account = data.by_username(*user);
    if (!account || account->password_hash != text_of(r.body, "old_password"))
      return fail(1, "原密码错误");
    data.set_password_hash(*user, new_hash);
    return ok(nullptr);
  });

  router.sealed(plain::path_playlist, [&data](const SealedRequest& r) -> SealedReply {
    auto user = signed_in(data, r);
    if (!user)
      return user.error();
    if (*user == "badcatalog")
      return ok(json{{"playlist", json::array({json{{"course_id", 1}}})}, {"courses", nullptr}});
    if (auto bulk = bulk_catalogue(*user, media_base(r.http)))
      return ok(*bulk);
    if (auto edge = edge_catalogue(*user))
      return ok(*edge);
    return ok(
        with_media(json{{"playlist", data.demo()["playlist"]}, {"courses", data.demo()["courses"]}},
                   media_base(r.http)));
  });

  router.sealed(plain::path_section_res, [&data](const SealedRequest& r) {
    return by_section(data, r, "resources", "资源不存在");
  });
  router.sealed(plain::path_transcript, [&data](const SealedRequest& r) {
    return by_section(data, r, "transcripts", "该小节没有字幕");
  });
  router.sealed(plain::path_surface_m3u8, [&data](const SealedRequest& r) {
    return by_section(data, r, "surface_m3u8", "该小节没有播放列表");
  });

  router.sealed(plain::path_notices, [&data](const SealedRequest& r) -> SealedReply {
    auto user = signed_in(data, r);
    if (!user)
      return user.error();
    if (*user == "badcatalog")
      return ok(json{{"notices", nullptr}});
    if (auto edge = edge_notices(*user))
      return ok(json{{"notices", *edge}});
    return ok(json{{"notices", data.notices()}});
  });
  // For the tests: {"notices": [...]} answers those notices in place of the demo's until
  // {"notices": null} brings the demo's back.
  router.plain("POST", "/__test/notices", [&data](const Request& req) {
    const json body = json::parse(req.body.begin(), req.body.end(), nullptr, false);
    if (!body.is_object() || !body.contains("notices") ||
        !(body["notices"].is_array() || body["notices"].is_null()))
      return Response::text(400, "expected {\"notices\": [...] | null}");
    data.set_notices(body["notices"].is_null() ? std::nullopt
                                               : std::optional<json>(body["notices"]));
    return Response::json("null");
  });

  // The service's log keeps every heartbeat's opened body for the tests to read.
  router.sealed(plain::path_heartbeat, [&data](const SealedRequest& r) -> SealedReply {
    auto user = signed_in(data, r);
    if (!user)
      return user.error();
    if (text_of(r.body, "section_id") == "empty")
      return SealedReply::raw("");
    return ok(nullptr);
  });

  // The access-point validation: the failure switches and the demo access points first, then
  // the built-in answer.
  PlainHandler builtin;
  if (const PlainHandler* h = router.find_plain("GET", "/public/validate-endpoint"))
    builtin = *h;
  router.plain("GET", "/public/validate-endpoint", [&data, builtin](const Request& req) {
    const std::string name = req.query_param("endpoint").value_or("");
    if (auto special = special_validation(name))
      return *special;
    for (const auto& e : data.demo()["endpoints"])
      if (e == name)
        return Response::json(ok(json{{"valid", true}}).dump());
    if (builtin)
      return builtin(req);
    return Response::json(ok(json{{"valid", false}}).dump());
  });

  register_login_test_routes(router);

  for (const char* prefix : {"/hls/*", "/docs/*", "/files/*", "/images/*"})
    router.plain("GET", prefix, media_file);
  register_media_routes(router);
  register_course_media(router);
  register_ai_chat(
      router, [&data](const std::string& token) { return data.user_of(token); }, data.demo());
}

} // namespace course
