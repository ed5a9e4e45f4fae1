// The real program behind an HTTP proxy that its environment names: the core's connections (the
// version check, the key exchange, the sealed requests) and the web engine's own loads (cover
// pictures, video segments) all go through it. The stand-in answers only connections from the
// proxy's side, so a load that goes around the proxy fails the test.
#include "e2e/demo.h"
#include "support/connect_proxy.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>

namespace e2e {
namespace {

using testsupport::ConnectProxy;

const std::string api_host = "api.tovik.localhost:" + std::to_string(main_api_port());
const std::string media_host = "media.tovik-oss.localhost:" + std::to_string(main_api_port());

// A session as a student has it: logged in, the catalogue read, the course list with its cover
// pictures drawn, and a video played past its first segment.
void whole_session(DemoRun& run) {
  ASSERT_EQ(run.login()["status"], "success");
  const json playlist = run.page().invoke("get_playlist");
  ASSERT_EQ(playlist["ok"], true) << playlist;
  run.open("/courses");
  run.page().wait_for(
      "const images = [...document.querySelectorAll('.course-image')];"
      "return images.length === 7 && images.every(i => i.complete && i.naturalWidth > 0) &&"
      " images.some(i => i.currentSrc.includes('/course-media/'));");
  const json res = run.page().invoke("get_section_res", {{"sectionId", "s-go-1"}});
  ASSERT_EQ(res["ok"], true) << res;
  const json r = json::parse(res["value"].get<std::string>());
  const std::string search =
      run.page().execute("return new URLSearchParams(arguments[0]).toString();",
                         json::array({json{{"url", r["url"]},
                                           {"title", "第一课：安装与环境"},
                                           {"hash", r["hash"]},
                                           {"token", r["token"]},
                                           {"section_id", "s-go-1"},
                                           {"course_id", "c-go"}}}));
  run.go_to("/player?" + search, "return document.querySelector('video.video-player') !== null;");
  run.page().wait_for("const v = document.querySelector('video.video-player');"
                      "return !v.paused && v.currentTime > 4.5;",
                      std::chrono::seconds(60));
  // A question to the AI helper, whose answer streams in through the page's own requests.
  run.page().wait_for("return document.querySelector('.ai-button') !== null;");
  run.page().execute("document.querySelector('.ai-button').click();");
  run.page().wait_for("return document.querySelector('.ai-helper-container textarea') !== null;");
  run.page().execute(R"(
    const area = document.querySelector('.ai-helper-container textarea');
    area.focus();
    area.value = '这一节讲什么？';
    area.dispatchEvent(new Event('input', {bubbles: true}));
    area.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', code: 'Enter', bubbles: true, cancelable: true}));)");
  run.page().wait_for("return document.querySelector('.typing-row') !== null;");
  run.page().wait_for("return document.querySelector('.typing-row') === null;");
  EXPECT_EQ(run.page().execute(
                "const m = [...document.querySelectorAll('.ai-message .message-text')].pop();"
                "return m.querySelector('pre code') !== null;"),
            true);
}

std::vector<std::string> segments(const DemoService& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests())
    if (r.value("target", "").ends_with(".ts"))
      out.push_back(r.value("target", ""));
  return out;
}

// Also on a desktop whose own proxy settings (GNOME's, here left at "none") would take the
// web engine's loads elsewhere: the program's reading of the environment decides.
TEST(Proxy, TheWholeSessionGoesThroughTheProxy) {
  DemoService service({"--only-from", "127.0.0.2"});
  for (const char* desktop : {"", "GNOME"}) {
    SCOPED_TRACE(std::string("desktop: ") + desktop);
    ASSERT_EQ(service.post("/__test/reset"), 200);
    ConnectProxy proxy(ConnectProxy::Answer::tunnel, "127.0.0.2");
    TempDir home;
    std::map<std::string, std::string> env{{"https_proxy", proxy.url()}};
    if (*desktop)
      env["XDG_CURRENT_DESKTOP"] = desktop;
    DemoRun run(home, env);
    whole_session(run);
    // Two frames, so that the picture shows the answer as the page now holds it.
    run.page().execute_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
    run.page().save_screenshot(std::string("proxy-session-") + (*desktop ? desktop : "plain"));

    const auto tunnels = proxy.tunnels();
    const std::set<std::string> targets(tunnels.begin(), tunnels.end());
    EXPECT_EQ(targets, (std::set<std::string>{api_host, media_host}))
        << testing::PrintToString(tunnels);
    EXPECT_EQ(proxy.requests().size(), tunnels.size()) << testing::PrintToString(proxy.requests());
    const auto fetched = segments(service);
    ASSERT_FALSE(fetched.empty());
    EXPECT_EQ(fetched.front(), "/hls/s-go-1/seg0.ts");
    std::set<std::string> kinds;
    for (const auto& r : service.requests())
      kinds.insert(r.value("kind", "") + " " + r.value("target", "").substr(0, 20));
    EXPECT_TRUE(kinds.contains("kx /kx/ws")) << testing::PrintToString(kinds);
    EXPECT_TRUE(kinds.contains("streamed /ai/chat-stream")) << testing::PrintToString(kinds);
    EXPECT_TRUE(std::any_of(kinds.begin(), kinds.end(), [](const std::string& k) {
      return k.starts_with("plain /public/version");
    })) << testing::PrintToString(kinds);
  }
}

TEST(Proxy, ExemptHostsGoAroundTheProxy) {
  DemoService service;
  ConnectProxy proxy;
  TempDir home;
  DemoRun run(home, {{"https_proxy", proxy.url()},
                     {"no_proxy", "api.tovik.localhost,.tovik-oss.localhost"}});
  whole_session(run);
  EXPECT_EQ(proxy.requests(), std::vector<std::string>());
  EXPECT_FALSE(segments(service).empty());
}

} // namespace
} // namespace e2e
