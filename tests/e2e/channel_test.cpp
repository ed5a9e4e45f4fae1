// The window, the asset scheme and the command channel, on the test host program.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "e2e/fixture.h"

namespace e2e {
namespace {

// Fixture whose single program run is shared by every test in the suite. It is started once before
// the first test and deleted after the last, so state left by one test, such as the count
// command's tally, is still there for the next. This is why the origin tests either read a count
// first or expect exactly one.
class Channel : public ::testing::Test {
 protected:
  // The home directory is created before the program that runs in it. wait_ready is called before
  // any test drives the page.
  static void SetUpTestSuite() {
    home_ = new TempDir;
    run_ = new ProgramRun(TOVIK_SHELL_HOST, *home_);
    run_->wait_ready();
  }
  // Deleted in the reverse order of creation: the run, which was given the home, goes first.
  static void TearDownTestSuite() {
    delete run_;
    delete home_;
  }
  Session& page() { return run_->page(); }
  // Inline statics need no definition outside the class. They stay null until SetUpTestSuite fills
  // them.
  static inline TempDir* home_ = nullptr;
  static inline ProgramRun* run_ = nullptr;
};

// The id is passed as a script argument rather than spliced into the source, so a quote in an id
// cannot alter the script.
std::string text_of(Session& s, const std::string& id) {
  return s.execute("return document.getElementById(arguments[0]).textContent;", {id}).get<std::string>();
}
// Reads the element's data-state attribute, which the placeholder page's answers leave as
// "resolved" or "rejected" in the cases below.
std::string state_of(Session& s, const std::string& id) {
  return s.execute("return document.getElementById(arguments[0]).dataset.state;", {id}).get<std::string>();
}

// The placeholder page makes these calls itself. The test only reads what it wrote: a resolved
// device id, a rejected unknown command whose text names it, the platform, and a refused hostname.
TEST_F(Channel, PlaceholderPageShowsWhatTheCommandsAnswered) {
  EXPECT_EQ(state_of(page(), "device-id"), "resolved");
  EXPECT_EQ(text_of(page(), "device-id"), "host-device-id");
  EXPECT_EQ(state_of(page(), "unknown-command"), "rejected");
  EXPECT_NE(text_of(page(), "unknown-command").find("no_such_command"), std::string::npos);
  EXPECT_EQ(text_of(page(), "os-platform"), "linux");
  EXPECT_EQ(state_of(page(), "os-hostname"), "rejected");
  // rfind with start 0 looks for a match only at position 0, so this is a starts-with check for
  // the "not allowed: " prefix.
  EXPECT_EQ(text_of(page(), "os-hostname").rfind("not allowed: ", 0), 0u);
  // Two frames later the answers are painted as well.
  page().execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
  // Taken only after the two frames above, so the picture shows the painted answers.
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
  // Each case names a command, its arguments, the expected ok flag and the expected value. "Echo"
  // shows that names are case-sensitive. "drop" shows that a command ending without an answer is
  // rejected with a fixed text rather than left waiting. SCOPED_TRACE attaches the whole case to
  // any failure.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dump());
    const json answer = page().invoke(c["name"], c["args"]);
    EXPECT_EQ(answer["ok"], c["ok"]);
    EXPECT_EQ(answer["value"], c["value"]);
  }
}

// The page's own way of making a call, answering [status, kind, value] with bytes as an array.
constexpr char call_script[] = R"JS(
  const call = (name, body, headers = [["Content-Type", "application/json"]]) =>
    new Promise((resolve) => window.__TOVIK_CHANNEL__.call(name, body, headers,
      (status, answer) => resolve(typeof answer === "string"
        ? [status, "application/json", answer === "" ? null : JSON.parse(answer)]
        : [status, "application/octet-stream", Array.from(new Uint8Array(answer))])));
)JS";

// Two calls run at once. The bytes 0, 1, 2, 253, 254 and 255 cover both ends of the byte range and
// must come back as the same numbers with the octet-stream kind. The second call's "uri" header
// must come back as the header command's value.
TEST_F(Channel, RawBytesAndHeadersReachTheCommand) {
  const json answer = page().execute_async(std::string(call_script) + R"JS(
    const done = arguments[arguments.length - 1];
    const bytes = new Uint8Array([0, 1, 2, 253, 254, 255]);
    Promise.all([
      call("echo", bytes, [["Content-Type", "application/octet-stream"]]),
      call("header", "{}", [["Content-Type", "application/json"], ["uri", "https://cdn.example/seg-1.ts"]]),
    ]).then(done, (e) => done(String(e)));
  )JS");
  // ASSERT rather than EXPECT: if the script resolved with an error string instead of an array,
  // the indexing below would be meaningless.
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  EXPECT_EQ(answer[0][0], 200);
  EXPECT_EQ(answer[0][1], "application/octet-stream");
  EXPECT_EQ(answer[0][2], json::array({0, 1, 2, 253, 254, 255}));
  EXPECT_EQ(answer[1][2], "https://cdn.example/seg-1.ts");
}

// subarray(1, 1 + n) sends a view that starts one byte into a larger buffer, so the channel must
// honour the view's offset and length, not the whole buffer. Each size is sent twice with seeds i
// and i + 100, so answers delivered to the wrong call show up as a byte mismatch.
TEST_F(Channel, ConcurrentByteCallsOfEverySizeEachGetTheirOwnBytes) {
  // Each call sends its own pattern and checks every byte of its own answer in the page; the
  // sizes cross the page size and reach well past a media segment.
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const sizes = [0, 1, 4095, 4096, 4097, 65536, 2 * 1024 * 1024, 16 * 1024 * 1024];
    const fill = (n, seed) => { const b = new Uint8Array(n); for (let i = 0; i < n; ++i) b[i] = (i * 7 + seed) & 255; return b; };
    const one = (n, seed) => new Promise((resolve) => {
      const sent = fill(n, seed);
      const view = new Uint8Array(sent.length + 2);
      view.set(sent, 1);
      window.__TOVIK_CHANNEL__.call("echo", view.subarray(1, 1 + n),
        [["Content-Type", "application/octet-stream"]], (status, got) => {
          if (status !== 200 || typeof got === "string") return resolve(`${n}: ${status} ${got}`);
          const back = new Uint8Array(got);
          if (back.length !== n) return resolve(`${n}: ${back.length} bytes`);
          for (let i = 0; i < n; ++i) if (back[i] !== ((i * 7 + seed) & 255)) return resolve(`${n}: byte ${i}`);
          back[0] = 1;  // the page may write into what it received
          resolve("ok");
        });
    });
    const calls = [];
    sizes.forEach((n, i) => { calls.push(one(n, i)); calls.push(one(n, i + 100)); });
    Promise.all(calls).then(done, (e) => done(String(e)));
  )JS");
  ASSERT_TRUE(answer.is_array()) << answer.dump();
  // Each entry is either "ok" or a text naming the size and what went wrong, for example "4096:
  // byte 17".
  for (const auto& a : answer) EXPECT_EQ(a, "ok");
}

// Probes five paths: the document, a script, a stylesheet, a route with no file behind it, and a
// script that does not exist.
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
  // The document's policy has to admit the ipc scheme and its http form, or the page could not
  // reach its own commands.
  EXPECT_NE(csp.find("default-src 'self' ipc: http://ipc.localhost"), std::string::npos) << csp;
  EXPECT_NE(csp.find("script-src 'self' blob: 'unsafe-eval' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(answer[1]["type"], "text/javascript; charset=utf-8");
  // Only the document carries the policy header; the script's answer has none.
  EXPECT_TRUE(answer[1]["csp"].is_null());
  EXPECT_EQ(answer[2]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(answer[3]["status"], 200);  // a history route serves the document
  EXPECT_EQ(answer[3]["type"], "text/html; charset=utf-8");
  // Unlike /courses/route, which gets the document, /missing.js gets a 404.
  EXPECT_EQ(answer[4]["status"], 404);
}

// A script from another origin and a fetch to another origin are both tried while a listener
// records the directive of every violation. The 100 ms wait after the fetch settles gives the
// script's violation event time to arrive.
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

TEST_F(Channel, ASandboxedFrameCannotCall) {
  // A sandboxed frame has an opaque origin; no road of its own or through its parent may reach a
  // command.
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const frame = document.createElement("iframe");
    frame.sandbox = "allow-scripts";
    frame.srcdoc = `<script>
      const tries = [];
      const attempt = (label, get) => {
        try {
          const entry = get();
          if (!entry) { tries.push(label + ": none"); return; }
          entry.call("count", "{}", [], (status) => parent.postMessage(label + ": status " + status, "*"));
          tries.push(label + ": called");
        } catch (e) { tries.push(label + ": refused"); }
      };
      attempt("own", () => window.__TOVIK_CHANNEL__);
      attempt("parent", () => parent.__TOVIK_CHANNEL__);
      attempt("top", () => top.__TOVIK_CHANNEL__);
      fetch("ipc://localhost/count", { method: "POST", headers: { "Content-Type": "application/json" },
        body: "{}" }).then((r) => parent.postMessage("fetch: status " + r.status, "*"),
                           () => parent.postMessage(tries.join(", ") + ", fetch: failed", "*"));
    <\/script>`;
    window.addEventListener("message", (e) => done(e.data), { once: true });
    document.body.appendChild(frame);
  )JS");
  // The frame has no entry of its own; touching the parent's or top's entry throws across origins;
  // and the fetch to the ipc scheme fails. The message therefore comes from the fetch's failure
  // branch, which carries the record of every try.
  EXPECT_EQ(answer, "own: none, parent: refused, top: refused, fetch: failed");
  // The test's own invoke counts once, so 1 means nothing from the frame added to the tally. This
  // holds only while no earlier test in this run has reached count.
  const json count = page().invoke("count");
  EXPECT_EQ(count["value"], 1) << "the framed call reached the command";
}

TEST_F(Channel, ADocumentOfAnotherOriginCannotCall) {
  // The main frame leaves the page's origin for a blank document: nothing there reaches a command.
  const json before = page().invoke("count")["value"];
  // The main frame itself now holds a document of another origin, rather than a framed child as in
  // the sandbox test.
  page().navigate("about:blank");
  page().wait_for("return location.href === 'about:blank' && document.readyState === 'complete';");
  const json answer = page().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const seen = { entry: typeof window.__TOVIK_CHANNEL__ };
    fetch("ipc://localhost/count", { method: "POST", headers: { "Content-Type": "application/json" },
      body: "{}" }).then((r) => done({ ...seen, fetch: r.status }), () => done({ ...seen, fetch: "failed" }));
  )JS");
  EXPECT_EQ(answer, json({{"entry", "undefined"}, {"fetch", "failed"}}));
  // Returns to the app origin and waits for readiness, so that later tests in the shared run start
  // on the page and count can be invoked.
  page().navigate("app://localhost/");
  run_->wait_ready();
  const json count = page().invoke("count");
  // Before plus one: only this invoke added to the tally.
  EXPECT_EQ(count["value"], before.get<int>() + 1) << "the other document's call reached the command";
}

TEST_F(Channel, DragRegionStartsAMoveOnlyOnAPressAndMoveOfItsOwnBackground) {
  // The shell's script calls start_dragging through the channel; the test watches those calls.
  const json seen = page().execute(R"JS(
    const calls = [];
    const real = window.__TOVIK_CHANNEL__;
    window.__TOVIK_CHANNEL__ = { call: (name, ...rest) => { calls.push(name); return real.call(name, ...rest); } };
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
    window.__TOVIK_CHANNEL__ = real;
    child.remove();
    return results;
  )JS");
  // Two press-and-release pairs without movement start nothing, and the page still gets its
  // double-click exactly once.
  EXPECT_EQ(seen["afterDoubleClick"], json::array({0, 1}));
  EXPECT_EQ(seen["afterChild"], 0);
  // A one-pixel move starts nothing, while the moves to 110 and 130 do start one. The threshold
  // therefore lies above one pixel and at most ten.
  EXPECT_EQ(seen["afterSmallMove"], 0);
  // Exactly one start_dragging call, even though two moves passed the threshold: a press starts
  // the move only once.
  EXPECT_EQ(seen["afterMove"], json::array({"plugin:window|start_dragging"}));
}

// The shared regions of byte transfers that the processes of one run (found by the status file
// in their environment) still hold open or mapped.
struct Regions {
  int processes = 0;
  int held = 0;
};
// A process belongs to the run when its NUL-separated environment contains the mark followed by a
// NUL. The trailing NUL keeps a longer path that merely begins with the same text from matching.
Regions regions_of_run(const std::filesystem::path& status_file) {
  const std::string mark = "TOVIK_E2E_STATUS_FILE=" + status_file.string();
  Regions out;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    std::ifstream environ(proc.path() / "environ", std::ios::binary);
    const std::string env((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    if (env.find(mark + '\0') == std::string::npos) continue;
    ++out.processes;
    // The error_code overloads keep a process that exits or refuses access mid-scan from throwing:
    // the iteration just ends, or the link reads as empty.
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", ec)) {
      const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (target.find("memfd:tovik-bytes") != std::string::npos) ++out.held;
    }
    // Each line of maps is one mapping, so a region mapped in several pieces adds one per piece.
    std::ifstream maps(proc.path() / "maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("memfd:tovik-bytes") != std::string::npos) ++out.held;
  }
  return out;
}

// Eight 4 MiB byte calls go to echo_later, which answers only once answer_later is invoked. The
// reload discards the page that was waiting for those answers.
TEST(ChannelRegions, APageThatStopsWaitingLeavesNoRegionBehind) {
  TempDir home;
  ProgramRun run(TOVIK_SHELL_HOST, home);
  run.wait_ready();
  // Byte calls whose answers come only after the page has been reloaded.
  run.page().execute(R"JS(
    const bytes = new Uint8Array(4 * 1024 * 1024).fill(7);
    for (let i = 0; i < 8; ++i)
      window.__TOVIK_CHANNEL__.call("echo_later", bytes, [["Content-Type", "application/octet-stream"]], () => {});
  )JS");
  run.page().reload();
  run.wait_ready();
  run.page().invoke("answer_later");
  // Polls at most 200 times 25 ms, about 5 s, until unanswered reports none left.
  for (int i = 0; i < 200 && run.page().invoke("unanswered")["value"] != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(run.page().invoke("unanswered")["value"], 0);
  const auto status_file = home.path() / "exit-status";
  Regions seen;
  // After the answers, the regions may take a while to be released, so held is polled for up to
  // 100 times 50 ms, about 5 s.
  for (int i = 0; i < 100; ++i) {
    seen = regions_of_run(status_file);
    if (seen.held == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A run with fewer than two processes found would make the zero below prove nothing.
  EXPECT_GE(seen.processes, 2) << "the program and its web process";
  EXPECT_EQ(seen.held, 0) << "regions still open or mapped after the answers were let go";
}

}  // namespace
}  // namespace e2e
