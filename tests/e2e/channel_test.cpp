// The window, the asset scheme and the command channel, on the test host program.
#include <gtest/gtest.h>

#include "e2e/fixture.h"

namespace e2e {
namespace {

class Channel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    run_ = new ProgramRun(TOVIK_SHELL_HOST, *home_);
    run_->wait_ready();
  }
  static void TearDownTestSuite() {
    delete run_;
    delete home_;
  }
  Session& page() { return run_->page(); }
  static inline TempDir* home_ = nullptr;
  static inline ProgramRun* run_ = nullptr;
};

std::string text_of(Session& s, const std::string& id) {
  return s.execute("return document.getElementById(arguments[0]).textContent;", {id}).get<std::string>();
}
std::string state_of(Session& s, const std::string& id) {
  return s.execute("return document.getElementById(arguments[0]).dataset.state;", {id}).get<std::string>();
}

TEST_F(Channel, PlaceholderPageShowsWhatTheCommandsAnswered) {
  EXPECT_EQ(state_of(page(), "device-id"), "resolved");
  EXPECT_EQ(text_of(page(), "device-id"), "host-device-id");
  EXPECT_EQ(state_of(page(), "unknown-command"), "rejected");
  EXPECT_NE(text_of(page(), "unknown-command").find("no_such_command"), std::string::npos);
  EXPECT_EQ(text_of(page(), "os-platform"), "linux");
  EXPECT_EQ(state_of(page(), "os-hostname"), "rejected");
  EXPECT_EQ(text_of(page(), "os-hostname").rfind("not allowed: ", 0), 0u);
  // Two frames later the answers are painted as well.
  page().execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  page().save_screenshot("shell-host-placeholder");
}

TEST_F(Channel, AnswersResolveAndRejectWithJsonOrBytes) {
  const json cases[] = {
      {{"name", "echo"}, {"args", {{"a", 1}, {"text", "你好"}}}, {"ok", true}, {"value", {{"a", 1}, {"text", "你好"}}}},
      {{"name", "fail"}, {"args", json::object()}, {"ok", false}, {"value", "it failed"}},
      {{"name", "later"}, {"args", json::object()}, {"ok", true}, {"value", "later"}},
      {{"name", "drop"}, {"args", json::object()}, {"ok", false}, {"value", "the command ended without an answer"}},
      {{"name", "Echo"}, {"args", json::object()}, {"ok", false}, {"value", "command Echo not found"}},
      {{"name", "plugin:nothing|here"}, {"args", json::object()}, {"ok", false}, {"value", "command plugin:nothing|here not found"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    const json answer = page().invoke(c["name"], c["args"]);
    EXPECT_EQ(answer["ok"], c["ok"]);
    EXPECT_EQ(answer["value"], c["value"]);
  }
}

TEST_F(Channel, RawBytesAndHeadersReachTheCommand) {
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const bytes = new Uint8Array([0, 1, 2, 253, 254, 255]);
    Promise.all([
      fetch("ipc://localhost/echo", { method: "POST",
        headers: { "Content-Type": "application/octet-stream" }, body: bytes })
        .then(async (r) => [r.status, r.headers.get("Content-Type"),
                            Array.from(new Uint8Array(await r.arrayBuffer()))]),
      fetch("ipc://localhost/header", { method: "POST",
        headers: { "Content-Type": "application/json", "uri": "https://cdn.example/seg-1.ts" },
        body: "{}" }).then((r) => r.json()),
    ]).then(done, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  EXPECT_EQ(answer[0][0], 200);
  EXPECT_EQ(answer[0][1], "application/octet-stream");
  EXPECT_EQ(answer[0][2], json::array({0, 1, 2, 253, 254, 255}));
  EXPECT_EQ(answer[1], "https://cdn.example/seg-1.ts");
}

TEST_F(Channel, AssetsAnswerWithTypesPolicyAndNotFound) {
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const probe = (p) => fetch(p).then((r) => ({ path: p, status: r.status,
      type: r.headers.get("Content-Type"), csp: r.headers.get("Content-Security-Policy") }));
    Promise.all(["/index.html", "/placeholder.js", "/placeholder.css", "/courses/route",
                 "/missing.js"].map(probe)).then(done, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  EXPECT_EQ(answer[0]["status"], 200);
  EXPECT_EQ(answer[0]["type"], "text/html; charset=utf-8");
  const std::string csp = answer[0]["csp"];
  EXPECT_NE(csp.find("default-src 'self' ipc: http://ipc.localhost"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self' blob: 'unsafe-eval' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(answer[1]["type"], "text/javascript; charset=utf-8");
  EXPECT_TRUE(answer[1]["csp"].is_null());
  EXPECT_EQ(answer[2]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(answer[3]["status"], 200);  // a history route serves the document
  EXPECT_EQ(answer[3]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(answer[4]["status"], 404);
}

TEST_F(Channel, TheDocumentPolicyIsEnforced) {
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));
    const script = document.createElement("script");
    script.src = "https://cdn.example.com/renderer.js";
    document.head.appendChild(script);
    fetch("https://example.org/data").then(() => "loaded", () => "refused").then((outcome) =>
      setTimeout(() => done({ outcome, violations }), 100));
  )JS");
  EXPECT_EQ(answer["outcome"], "refused");
  const std::string seen = answer["violations"].dump();
  EXPECT_NE(seen.find("\"script-src"), std::string::npos) << seen;  // script-src or script-src-elem
  EXPECT_NE(seen.find("\"connect-src\""), std::string::npos) << seen;
}

TEST_F(Channel, AnotherOriginCannotCall) {
  // A sandboxed frame has an opaque origin; its call must be refused before the command runs.
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.srcdoc = `<script>fetch("ipc://localhost/count", { method: "POST",
      headers: { "Content-Type": "application/json" }, body: "{}" })
      .then((r) => parent.postMessage("status " + r.status, "*"),
            (e) => parent.postMessage("failed", "*"));<\/script>`;
    window.addEventListener("message", (e) => done(e.data), { once: true });
    document.body.appendChild(frame);
  )JS");
  EXPECT_NE(answer, "status 200");
  const json count = page().invoke("count");
  EXPECT_EQ(count["value"], 1) << "the framed call reached the command";
}

TEST_F(Channel, DragRegionStartsAMoveOnlyOnAPressAndMoveOfItsOwnBackground) {
  // The shell's script calls start_dragging through fetch; the test watches those calls.
  const json seen = page().execute(R"JS(
    const calls = [];
    const realFetch = window.fetch;
    window.fetch = (url, init) => { calls.push(decodeURIComponent(String(url))); return realFetch(url, init); };
    const bar = document.getElementById("title-bar");
    const child = document.createElement("span");
    child.textContent = "logo";
    bar.appendChild(child);
    let doubles = 0;
    bar.addEventListener("dblclick", () => ++doubles);
    const fire = (target, type, detail, x, buttons) => target.dispatchEvent(new MouseEvent(type,
      { bubbles: true, cancelable: true, button: 0, buttons, detail, screenX: x, screenY: 5 }));
    const results = {};
    // A double-click without movement: nothing starts, the page sees its double-click once.
    fire(bar, "mousedown", 1, 100, 1); fire(bar, "mouseup", 1, 100, 0);
    fire(bar, "mousedown", 2, 100, 1); fire(bar, "mouseup", 2, 100, 0);
    fire(bar, "dblclick", 2, 100, 0);
    results.afterDoubleClick = [calls.length, doubles];
    // A press on a child of the region and a move: nothing starts.
    fire(child, "mousedown", 1, 100, 1); fire(child, "mousemove", 0, 120, 1); fire(child, "mouseup", 1, 120, 0);
    results.afterChild = calls.length;
    // A press on the region's own background and a move of a few pixels: the move starts once.
    fire(bar, "mousedown", 1, 100, 1); fire(bar, "mousemove", 0, 101, 1);
    results.afterSmallMove = calls.length;
    fire(bar, "mousemove", 0, 110, 1); fire(bar, "mousemove", 0, 130, 1); fire(bar, "mouseup", 1, 130, 0);
    results.afterMove = calls.slice();
    window.fetch = realFetch;
    child.remove();
    return results;
  )JS");
  EXPECT_EQ(seen["afterDoubleClick"], json::array({0, 1}));
  EXPECT_EQ(seen["afterChild"], 0);
  EXPECT_EQ(seen["afterSmallMove"], 0);
  EXPECT_EQ(seen["afterMove"], json::array({"ipc://localhost/plugin:window|start_dragging"}));
}

}  // namespace
}  // namespace e2e
