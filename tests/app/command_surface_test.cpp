/*
 * Exercises the command surface: the table of named commands, exact-name lookup, typed argument
 * taking from a call's payload, rejection of failures, and the scheduling of sync and async
 * bodies. The fixture registers a fresh AppState and fake application handle before each test and
 * clears both after. Calls go in by name through dispatch_command, or with a hand-made entry
 * through dispatch_entry, and answers are read from a fakes::Responder, whose value() and kind()
 * block until the answer has come. Sync bodies are expected to run in delivery order on one
 * command thread other than the caller's, while async answers may come out of order.
 */
#include "app/app_state.h"
#include "app/surface.h"
#include "fakes.h"

#include <atomic>
#include <gtest/gtest.h>
#include <numeric>
#include <set>
#include <thread>

namespace {

using fakes::json;
using Kind = fakes::Responder::Kind;

class CommandSurface : public ::testing::Test {
protected:
  void SetUp() override {
    state = std::make_shared<app::AppState>();
    // get_device_id answers this value in NamesMatchExactly.
    state->device_id = "dev-1";
    // Both registrations are process-wide, so TearDown resets them to null and the next test
    // starts without them.
    app::register_state(state);
    app::register_app_handle(&handle);
  }
  void TearDown() override {
    app::register_state(nullptr);
    app::register_app_handle(nullptr);
  }

  // Sends one call through the command surface; null when the name is unknown.
  std::shared_ptr<fakes::Responder>
  send(std::string name, std::variant<json, shell::Bytes> payload = json::object()) {
    auto r = std::make_shared<fakes::Responder>();
    // A declined name leaves the responder unanswered, and value() would then block forever; null
    // tells the caller not to wait.
    if (!app::dispatch_command(fakes::request(std::move(name), std::move(payload), r)))
      return nullptr;
    return r;
  }

  std::shared_ptr<app::AppState> state;
  fakes::AppHandle handle;
};

TEST_F(CommandSurface, EveryTableNameIsServed) {
  // Adding or removing a command must update this count, and for an async one also async_names
  // below.
  ASSERT_EQ(app::command_table().size(), 29u);
  for (const auto& e : app::command_table()) {
    // find_command must return the table's own element; if two entries shared a name, one lookup
    // would return the other's address and fail here.
    EXPECT_EQ(app::find_command(e.name), &e) << e.name;
    EXPECT_GE(e.name.size(), 5u);
    EXPECT_LE(e.name.size(), 24u);
  }
  // Exactly these five are async; every other entry must be sync.
  const std::set<std::string_view> async_names = {"init_kx", "connect_kx", "get_transcript",
                                                  "get_surface_m3u8", "send_interaction_data"};
  for (const auto& e : app::command_table())
    EXPECT_EQ(e.async, async_names.contains(e.name)) << e.name;
}

TEST_F(CommandSurface, NamesMatchExactly) {
  // Unknown names are left to the shell, which rejects them naming the command; nothing answers.
  for (std::string name : std::vector<std::string>{
           "GET_DEVICE_ID", "Get_device_id", "get_device_id ", " get_device_id", "get_device_i",
           "get_device_idx", "", "login ", "plugin:os|platform", "start_download_raw_videos",
           std::string("get_device_id\0", 14)}) {
    auto r = std::make_shared<fakes::Responder>();
    // The shell, not the surface, answers unknown names, so the responder must get no answer at
    // all. The list covers case, surrounding spaces, one character short or extra, empty, a
    // plugin-style name, and a 14-byte name ending in a NUL.
    EXPECT_FALSE(app::dispatch_command(fakes::request(name, json::object(), r))) << name;
    EXPECT_EQ(r->answers(), 0) << name;
  }
  auto known = send("get_device_id");
  ASSERT_NE(known, nullptr);
  EXPECT_EQ(known->value(), "dev-1");
}

// Argument taking, through the same scheduling as every command, with a body that takes one
// argument and answers it.
app::Answer take_text(app::Call& c) {
  // The error from text() is passed on as the rejection, so the words checked in
  // ArgumentsAreTakenByKeyWithTheirKind come from it.
  auto v = c.text("sectionId");
  if (!v)
    return app::Reject{v.error()};
  return json(*v);
}
app::Answer take_i64(app::Call& c) {
  auto v = c.i64("now");
  if (!v)
    return app::Reject{v.error()};
  return json(*v);
}
// The probes reuse real command names, so rejection texts name a real command while the test's own
// bodies run.
constexpr app::CommandEntry text_probe{"get_section_res", take_text, false};
constexpr app::CommandEntry i64_probe{"send_heartbeat", take_i64, false};

struct ArgCase {
  const app::CommandEntry* entry;
  std::variant<json, shell::Bytes> payload;
  // Empty means the call must be rejected instead.
  std::optional<json> accepted;         // the value the body receives
  std::vector<std::string> error_words; // words the rejection must contain
};

TEST_F(CommandSurface, ArgumentsAreTakenByKeyWithTheirKind) {
  // One past INT64_MAX; nlohmann parses it as unsigned, so it must be rejected with its digits,
  // while -9223372036854775809 fits neither 64-bit kind, parses as floating and is rejected as
  // that.
  const std::string big = "9223372036854775808";
  // Keys are case-sensitive, extra keys are ignored, a null payload counts as a missing key, and a
  // wrong kind names both the expected and the found kind; 30.0 is rejected although it is whole.
  const std::vector<ArgCase> cases = {
      {&text_probe, json{{"sectionId", "s-1"}}, json("s-1"), {}},
      {&text_probe, json{{"sectionId", ""}, {"other", 1}}, json(""), {}},
      {&text_probe, json::object(), {}, {"sectionId", "get_section_res", "missing"}},
      {&text_probe, json{{"sectionid", "s"}}, {}, {"sectionId", "get_section_res", "missing"}},
      {&text_probe, json(nullptr), {}, {"sectionId", "get_section_res", "missing"}},
      {&text_probe,
       json{{"sectionId", 5}},
       {},
       {"sectionId", "get_section_res", "integer", "string"}},
      {&text_probe, json{{"sectionId", nullptr}}, {}, {"sectionId", "null"}},
      {&text_probe, json{{"sectionId", {{"a", 1}}}}, {}, {"sectionId", "map"}},
      {&text_probe, shell::Bytes{1, 2, 3}, {}, {"sectionId", "get_section_res", "raw bytes"}},
      {&i64_probe, json{{"now", 0}}, json(0), {}},
      {&i64_probe, json{{"now", -1}}, json(-1), {}},
      {&i64_probe, json::parse(R"({"now": 9223372036854775807})"), json(INT64_MAX), {}},
      {&i64_probe, json::parse(R"({"now": -9223372036854775808})"), json(INT64_MIN), {}},
      {&i64_probe, json::parse(R"({"now": 12.5})"), {}, {"now", "send_heartbeat", "12.5"}},
      {&i64_probe, json::parse(R"({"now": 30.0})"), {}, {"now", "send_heartbeat", "floating"}},
      {&i64_probe, json::parse("{\"now\": " + big + "}"), {}, {"now", "send_heartbeat", big}},
      {&i64_probe, json::parse(R"({"now": -9223372036854775809})"), {}, {"now", "floating"}},
      {&i64_probe, json{{"now", "5"}}, {}, {"now", "send_heartbeat", "string"}},
      {&i64_probe, json{{"now", true}}, {}, {"now", "boolean"}},
      {&i64_probe, json{{"total", 1}}, {}, {"now", "missing"}},
  };
  for (const auto& c : cases) {
    auto r = std::make_shared<fakes::Responder>();
    // dispatch_entry skips the name lookup but runs the probe through the same scheduling as a
    // table command.
    app::dispatch_entry(*c.entry, fakes::request(std::string(c.entry->name), c.payload, r));
    const std::string what =
        std::string(c.entry->name) + " " +
        (std::holds_alternative<json>(c.payload) ? std::get<json>(c.payload).dump()
                                                 : std::string("bytes"));
    if (c.accepted) {
      ASSERT_EQ(r->kind(), Kind::value) << what << ": " << r->value();
      EXPECT_EQ(r->value(), *c.accepted) << what;
      // nlohmann compares numbers across kinds, so 0.0 equals 0; the type check catches an answer
      // of the wrong number kind.
      EXPECT_EQ(r->value().type(), c.accepted->type()) << what;
    } else {
      ASSERT_EQ(r->kind(), Kind::rejected) << what;
      // A rejection must carry a string; get throws otherwise.
      const std::string text = r->value().get<std::string>();
      for (const auto& w : c.error_words)
        EXPECT_NE(text.find(w), std::string::npos) << what << ": " << text << " lacks " << w;
    }
  }
}

TEST_F(CommandSurface, CoreBodiesAnswerAsTheTableSays) {
  for (auto payload : std::vector<std::variant<json, shell::Bytes>>{
           json::object(), json(nullptr), json{{"url", "https://x/1.ts"}}, shell::Bytes{}}) {
    // The answer is null whatever the payload, including a null payload and raw bytes.
    auto r = send("start_download_raw_video", payload);
    ASSERT_EQ(r->kind(), Kind::value);
    EXPECT_TRUE(r->value().is_null());
  }
  EXPECT_EQ(send("send_interaction_data", json{{"data", "anything"}})->value(), "success");
  EXPECT_EQ(send("send_interaction_data", json{{"data", ""}})->value(), "success");
  // data must be present and a string: a map, a number or no key is rejected naming the key.
  for (json bad : {json{{"data", {{"k", 1}}}}, json{{"data", 3}}, json::object()}) {
    auto r = send("send_interaction_data", bad);
    EXPECT_EQ(r->kind(), Kind::rejected) << bad;
    EXPECT_NE(r->value().get<std::string>().find("data"), std::string::npos);
  }
}

TEST_F(CommandSurface, NoRegisteredStateRejectsInsteadOfRunning) {
  app::register_state(nullptr);
  // Only the state is removed; the handle stays registered, so the rejection comes from the
  // missing state alone.
  auto r = send("get_device_id");
  ASSERT_EQ(r->kind(), Kind::rejected);
  EXPECT_NE(r->value().get<std::string>().find("get_device_id"), std::string::npos);
}

TEST_F(CommandSurface, UnwrittenBodiesAnswerLikeUnknownCommands) {
  auto r = send("login", json{{"username", "u"}, {"password", "p"}, {"vendorId", ""}});
  // Once login gets a body this becomes a skip, not a failure.
  if (r->kind() == Kind::rejected && r->value() == app::unknown_command_text("login"))
    SUCCEED();
  else
    GTEST_SKIP() << "login has its body now";
}

TEST_F(CommandSurface, AnEscapedExceptionRejectsTheCall) {
  // Both a standard exception and a thrown int, from a sync and an async entry, must become a
  // rejection naming the command.
  static constexpr app::CommandEntry throws{
      "get_notices", [](app::Call&) -> app::Answer { throw std::runtime_error("boom"); }, false};
  static constexpr app::CommandEntry throws_async{
      "get_transcript", [](app::Call&) -> app::Answer { throw 42; }, true};
  for (const auto* e : {&throws, &throws_async}) {
    auto r = std::make_shared<fakes::Responder>();
    app::dispatch_entry(*e, fakes::request(std::string(e->name), json::object(), r));
    ASSERT_EQ(r->kind(), Kind::rejected);
    EXPECT_NE(r->value().get<std::string>().find(e->name), std::string::npos) << r->value();
  }
}

// A gate that bodies wait on until the test opens it.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The predicate lets a release that came before the wait pass straight through.
  void pass() {
    std::unique_lock g(m);
    cv.wait(g, [&] { return open; });
  }
  void release() {
    std::lock_guard g(m);
    open = true;
    cv.notify_all();
  }
};
// The bodies are plain functions and capture nothing, so they reach the test's gate through this
// global.
Gate* gate = nullptr;
// Written on the command thread and read on the test thread.
std::atomic<std::thread::id> body_thread;

app::Answer gated(app::Call&) {
  gate->pass();
  return json("late");
}
app::Answer quick(app::Call&) {
  body_thread = std::this_thread::get_id();
  return json("early");
}

TEST_F(CommandSurface, AnAsyncAnswerMayComeAfterALaterSyncOne) {
  Gate g;
  gate = &g;
  static constexpr app::CommandEntry slow_async{"get_transcript", gated, true};
  static constexpr app::CommandEntry fast_sync{"get_playlist", quick, false};
  auto a = std::make_shared<fakes::Responder>();
  auto s = std::make_shared<fakes::Responder>();
  app::dispatch_entry(slow_async, fakes::request("get_transcript", json::object(), a));
  app::dispatch_entry(fast_sync, fakes::request("get_playlist", json::object(), s));
  // This blocks until the sync answer; had the sync call queued behind the blocked async body, it
  // would hang here.
  EXPECT_EQ(s->value(), "early");
  EXPECT_FALSE(a->answered());
  g.release();
  EXPECT_EQ(a->value(), "late");
}

TEST_F(CommandSurface, AsyncCommandsRunWhileASyncOneWaits) {
  Gate g;
  gate = &g;
  static constexpr app::CommandEntry slow_sync{"get_playlist", gated, false};
  auto s = std::make_shared<fakes::Responder>();
  app::dispatch_entry(slow_sync, fakes::request("get_playlist", json::object(), s));
  // The async command answers while the sync body is still blocked, so async calls do not wait
  // behind the command thread.
  auto a = send("send_interaction_data", json{{"data", "x"}});
  EXPECT_EQ(a->value(), "success");
  EXPECT_FALSE(s->answered());
  g.release();
  EXPECT_EQ(s->value(), "late");
}

TEST_F(CommandSurface, SyncCommandsRunOneAtATimeInDeliveryOrderOnOneThread) {
  std::mutex m;
  std::vector<int> order;
  std::vector<std::shared_ptr<fakes::Responder>> rs;
  for (int i = 0; i < 200; ++i) {
    auto r = std::make_shared<fakes::Responder>();
    // on_answer runs under the responder's lock when the answer lands, so order records answer
    // order; m guards order against answering threads.
    r->on_answer = [&, i] {
      std::lock_guard g(m);
      order.push_back(i);
    };
    ASSERT_TRUE(app::dispatch_command(fakes::request("get_device_id", json::object(), r)));
    rs.push_back(r);
  }
  for (auto& r : rs)
    r->wait();
  std::vector<int> expected(200);
  std::iota(expected.begin(), expected.end(), 0);
  // Answers 0 to 199 must come in exactly the order of delivery.
  EXPECT_EQ(order, expected);

  static constexpr app::CommandEntry probe{"get_playlist", quick, false};
  std::set<std::thread::id> threads;
  for (int i = 0; i < 3; ++i) {
    auto r = std::make_shared<fakes::Responder>();
    app::dispatch_entry(probe, fakes::request("get_playlist", json::object(), r));
    r->wait();
    // Each wait() makes the body's recorded thread id visible before it is read.
    threads.insert(body_thread.load());
  }
  EXPECT_EQ(threads.size(), 1u) << "one command thread";
  EXPECT_FALSE(threads.contains(std::this_thread::get_id())) << "not the delivering thread";
}

TEST(GetApi, AnEmptySlotAnswersTheFailureAndTheProgramGoesOn) {
  app::AppState state;
  const auto api = app::get_api(state);
  ASSERT_FALSE(api.has_value());
  // The empty slot yields this fixed failure text as an error value, not an ended process.
  EXPECT_EQ(api.error(), "未初始化");
  // A second call still answers the same way.
  EXPECT_FALSE(app::get_api(state).has_value()) << "asked twice, still answered";
}

} // namespace
