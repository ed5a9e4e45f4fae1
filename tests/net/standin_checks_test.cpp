// The stand-in course service refuses what a real service would: a sealed body that is not
// compact JSON with its keys in byte order, that lacks "ts_now" or holds one outside 0..2^32 - 1,
// or that lacks a field of its operation or carries one of the wrong kind. Requests are sealed
// here by hand, so that a body can be exactly as wrong as each case needs, and then by the
// client itself, to show that its own mistakes would not pass unnoticed.
#include "config/config.h"
#include "config/testing.h"
#include "course-service/plain_texts.h"
#include "kx/client.h"
#include "platform/http/http.h"
#include "platform/hydrogen/hydrogen.h"
#include "platform/text/text.h"
#include "sealed_session.h"
#include "tovik/build_settings.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

using nlohmann::json;

namespace plain = course::plain;

constexpr std::uint64_t refused_code = 400;

class StandInChecks : public testsupport::SealedSession {
protected:
  // Seals exactly these bytes with the session's key, posts them to the path and opens the
  // reply.
  json send_plain(const std::string& path, std::string_view body) {
    http::Bytes sealed(body.size() + hydro_secretbox_HEADERBYTES);
    hydro_secretbox_encrypt(sealed.data(), body.data(), body.size(), 1, settings::secretbox_context,
                            client->session.tx.data());
    const std::string wire = text::base64_encode(sealed);
    const std::vector<http::Header> headers{{"X-Kx-Token", client->session.kx_token},
                                            {"Authorization", ""}};
    auto r =
        client->http_client->post("http://" + service.host() + path, headers, text::as_bytes(wire));
    if (!r)
      return "no reply: " + r.error().message;
    auto opened_b64 = text::base64_decode(
        std::string_view(reinterpret_cast<const char*>(r->body.data()), r->body.size()));
    if (!opened_b64 || opened_b64->size() < hydro_secretbox_HEADERBYTES)
      return "reply not sealed: " + std::string(r->body.begin(), r->body.end());
    std::string opened(opened_b64->size() - hydro_secretbox_HEADERBYTES, '\0');
    if (hydro_secretbox_decrypt(opened.data(), opened_b64->data(), opened_b64->size(), 1,
                                settings::secretbox_context, client->session.rx.data()) != 0)
      return "reply does not open";
    return json::parse(opened);
  }

  // The refusal's reason, or the empty text when the service let the request through.
  std::string refusal(const json& reply) {
    if (!reply.is_object() || reply.value("code", std::uint64_t(0)) != refused_code)
      return {};
    const std::string message = reply.value("message", "");
    EXPECT_TRUE(message.starts_with("invalid request: ")) << message;
    return message.empty() ? "(no message)" : message;
  }
};

struct Case {
  const char* body;
  const char* refused_for; // a part of the reason; nullptr: accepted
};

// What every sealed request must be, whatever its operation (the echo operation answers any
// body that passes).
TEST_F(StandInChecks, EveryBodyIsCompactInByteOrderWithItsTsNow) {
  const Case cases[] = {
      {R"({"a":1,"b":"x","ts_now":7})", nullptr},
      {R"({"ts_now":0})", nullptr},
      {R"({"ts_now":4294967295})", nullptr},
      {R"({"a":{"b":[1,{"c":true,"d":null}],"c":"é\"\\\u0001\n"},"ts_now":7})", nullptr},
      {R"({"b":1, "ts_now":7})", "not compact"},
      {"{\"ts_now\":7}\n", "not compact"},
      {" {\"ts_now\":7}", "not compact"},
      {"\xEF\xBB\xBF{\"ts_now\":7}", "outside JSON's tokens"},
      {R"({"b":1,"a":2,"ts_now":7})", R"(has the key "a" after "b", out of byte order)"},
      {R"({"ts_now":7,"a":1})", "out of byte order"},
      {R"({"a":{"d":1,"c":2},"ts_now":7})", "out of byte order"},
      {R"({"a":1,"a":2,"ts_now":7})", R"(repeats the key "a")"},
      {R"({"a":"x\/y","ts_now":7})", "needs no escape"},
      {R"({"a":"\u00e9","ts_now":7})", "needs no escape"},
      {R"({"a":1})", R"(lacks "ts_now")"},
      {R"({"ts_now":-1})", "from 0 to 4294967295"},
      {R"({"ts_now":-0})", "from 0 to 4294967295"},
      {R"({"ts_now":4294967296})", "from 0 to 4294967295"},
      {R"({"ts_now":7.0})", "from 0 to 4294967295"},
      {R"({"ts_now":7e0})", "from 0 to 4294967295"},
      {R"({"ts_now":"7"})", "from 0 to 4294967295"},
      {R"([{"ts_now":7}])", "not a JSON object"},
      {R"({"ts_now":7})"
       "x",
       "not one JSON value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const json reply = send_plain("/__test/echo", c.body);
    const std::string why = refusal(reply);
    if (!c.refused_for) {
      EXPECT_EQ(why, "");
      EXPECT_EQ(reply["code"], 0) << reply.dump();
    } else {
      EXPECT_NE(why.find(c.refused_for), std::string::npos) << reply.dump();
    }
  }
}

// Each operation's fields, as the client sends them, with one dropped or of another kind at a
// time. A body that passes reaches its operation, which answers in its own way (a wrong password,
// or not logged in), never with the refusal.
TEST_F(StandInChecks, EachOperationWantsItsFieldsOfTheirKinds) {
  const std::string hash(64, 'a');
  const std::string device_info = R"({"cpu_count":"4","host_name":"h"})";
  const json login{{"username", "student"},
                   {"password", hash},
                   {"vendor_id", ""},
                   {"device_id", "d"},
                   {"device_info", device_info}};
  const json sms{{"phone", "13800000001"},
                 {"code", "0"},
                 {"vendor_id", ""},
                 {"device_id", "d"},
                 {"device_info", device_info}};
  const json refresh{{"refresh_token", "rt-x"}, {"device_id", "d"}, {"device_info", device_info}};
  const json heartbeat{{"section_id", "s-go-1"}, {"now", 1}, {"total", 2}};
  struct OpCase {
    std::string path;
    json body;
    std::string drop; // a field to leave out
    std::string key;  // a field to set to `value`
    json value;
    const char* refused_for; // nullptr: accepted
  };
  const OpCase cases[] = {
      {"/kx/users/login", login, "", "", nullptr, nullptr},
      {"/kx/users/login", login, "device_id", "", nullptr, R"(lacks "device_id")"},
      {"/kx/users/login", login, "device_info", "", nullptr, R"(lacks "device_info")"},
      {"/kx/users/login", login, "vendor_id", "", nullptr, R"(lacks "vendor_id")"},
      {"/kx/users/login", login, "username", "", nullptr, R"(lacks "username")"},
      {"/kx/users/login", login, "password", "", nullptr, R"(lacks "password")"},
      {"/kx/users/login", login, "", "vendor_id", nullptr, R"("vendor_id" is not a text)"},
      {"/kx/users/login", login, "", "device_id", 7, R"("device_id" is not a text)"},
      {"/kx/users/login", login, "", "password", "student123", R"("password" is not a password)"},
      {"/kx/users/login", login, "", "password", std::string(64, 'A'), "is not a password hash"},
      {"/kx/users/login", login, "", "device_info", json::parse(device_info),
       R"("device_info" is not a text)"},
      {"/kx/users/login", login, "", "device_info", "cpu_count=4",
       "not the JSON text of an object"},
      {"/kx/users/login", login, "", "device_info", "[]", "not the JSON text of an object"},
      {"/kx/users/login", login, "", "device_info", R"({"host_name":"h","cpu_count":"4"})",
       "out of byte order"},
      {"/kx/users/login", login, "", "device_info", R"({"cpu_count": "4"})", "not compact"},
      {plain::path_login_by_sms, sms, "", "", nullptr, nullptr},
      {plain::path_login_by_sms, sms, "device_id", "", nullptr, R"(lacks "device_id")"},
      {plain::path_login_by_sms, sms, "device_info", "", nullptr, R"(lacks "device_info")"},
      {plain::path_login_by_sms, sms, "vendor_id", "", nullptr, R"(lacks "vendor_id")"},
      {plain::path_login_by_sms, sms, "code", "", nullptr, R"(lacks "code")"},
      {plain::path_login_by_sms, sms, "", "code", 246810, R"("code" is not a text)"},
      {plain::path_send_sms_code, sms, "code", "", nullptr, nullptr},
      {plain::path_send_sms_code, json{{"phone", "1"}}, "", "", nullptr, R"(lacks "vendor_id")"},
      {plain::path_refresh_login, refresh, "", "", nullptr, nullptr},
      {plain::path_refresh_login, refresh, "device_info", "", nullptr, R"(lacks "device_info")"},
      {plain::path_refresh_login, refresh, "device_id", "", nullptr, R"(lacks "device_id")"},
      {plain::path_refresh_login, refresh, "refresh_token", "", nullptr,
       R"(lacks "refresh_token")"},
      {plain::path_change_password, json{{"old_password", hash}, {"new_password", hash}}, "", "",
       nullptr, nullptr},
      {plain::path_change_password, json{{"old_password", hash}}, "", "", nullptr,
       R"(lacks "new_password")"},
      {plain::path_change_password, json{{"old_password", "x"}, {"new_password", hash}}, "", "",
       nullptr, R"("old_password" is not a password hash)"},
      {plain::path_playlist, json::object(), "", "", nullptr, nullptr},
      {plain::path_notices, json::object(), "", "", nullptr, nullptr},
      {plain::path_section_res, json{{"section_id", "s-go-1"}}, "", "", nullptr, nullptr},
      {plain::path_section_res, json::object(), "", "", nullptr, R"(lacks "section_id")"},
      {plain::path_transcript, json{{"section_id", 1}}, "", "", nullptr,
       R"("section_id" is not a text)"},
      {plain::path_surface_m3u8, json{{"sectionId", "s-go-2"}}, "", "", nullptr,
       R"(lacks "section_id")"},
      {plain::path_heartbeat, heartbeat, "", "", nullptr, nullptr},
      {plain::path_heartbeat, heartbeat, "", "now", -5, nullptr},
      {plain::path_heartbeat, heartbeat, "", "now", INT64_MIN, nullptr},
      {plain::path_heartbeat, heartbeat, "", "total", INT64_MAX, nullptr},
      {plain::path_heartbeat, heartbeat, "", "now", 1.5, R"("now" is not a signed 64-bit integer)"},
      {plain::path_heartbeat, heartbeat, "", "now", 1.0, R"("now" is not a signed 64-bit integer)"},
      {plain::path_heartbeat, heartbeat, "", "now", "1", R"("now" is not a signed 64-bit integer)"},
      {plain::path_heartbeat, heartbeat, "", "total", std::uint64_t(INT64_MAX) + 1,
       R"("total" is not a signed 64-bit integer)"},
      {plain::path_heartbeat, heartbeat, "total", "", nullptr, R"(lacks "total")"},
      {plain::path_heartbeat, heartbeat, "section_id", "", nullptr, R"(lacks "section_id")"},
  };
  for (const OpCase& c : cases) {
    json body = c.body;
    if (!c.drop.empty())
      body.erase(c.drop);
    if (!c.key.empty())
      body[c.key] = c.value;
    body["ts_now"] = 7;
    const std::string wire = body.dump(); // compact, keys in byte order
    SCOPED_TRACE(c.path + " " + wire);
    const json reply = send_plain(c.path, wire);
    const std::string why = refusal(reply);
    if (!c.refused_for)
      EXPECT_EQ(why, "") << reply.dump();
    else
      EXPECT_NE(why.find(c.refused_for), std::string::npos) << reply.dump();
  }
}

// The client's own sealing with a field dropped, or a float for the heartbeat's position: the
// service refuses it with an error reply the client reads as such, a line on its standard error
// and a note in its test log.
TEST_F(StandInChecks, TheClientDroppingAFieldOrSendingAFloatIsRefused) {
  const auto login = kx::send_request_raw(*client, "/kx/users/login",
                                          json{{"username", "student"},
                                               {"password", std::string(64, '0')},
                                               {"vendor_id", ""},
                                               {"device_info", R"({"cpu_count":"4"})"}});
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ((*login)["code"], refused_code);
  EXPECT_EQ((*login)["message"], R"(invalid request: the body lacks "device_id")");

  const auto beat = kx::send_request(*client, plain::path_heartbeat,
                                     json{{"section_id", "s-go-1"}, {"now", 12.5}, {"total", 60}});
  ASSERT_FALSE(beat);
  EXPECT_EQ(beat.error(), R"(invalid request: "now" is not a signed 64-bit integer)");

  const std::string log = service_errors();
  EXPECT_NE(log.find(R"(course-service: refused POST /kx/users/login: the body lacks "device_id")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(std::string("course-service: refused POST ") + plain::path_heartbeat +
                     R"(: "now" is not a signed 64-bit integer)"),
            std::string::npos)
      << log;

  std::vector<std::string> refused;
  for (const auto& e : service.requests())
    if (e.contains("refused"))
      refused.push_back(e["target"].get<std::string>() + ": " + e["refused"].get<std::string>());
  EXPECT_EQ(refused,
            (std::vector<std::string>{
                R"(/kx/users/login: the body lacks "device_id")",
                std::string(plain::path_heartbeat) + R"(: "now" is not a signed 64-bit integer)",
            }));
}

} // namespace
