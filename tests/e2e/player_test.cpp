// The video player in the real program against the stand-in service: real HLS decoding in the
// web engine, the segment cache, subtitles and outline, resume, heartbeat, recovery and keys.
#include "e2e/demo.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <thread>
#include <string>

namespace e2e {
namespace {

// The section's resource as the course page receives it.
json section_resource(DemoRun& run, const std::string& section) {
  const json r = run.page().invoke("get_section_res", {{"sectionId", section}});
  if (r["ok"] != true) throw std::runtime_error("get_section_res: " + r.dump());
  return json::parse(r["value"].get<std::string>());
}

// Opens the player afresh with the query the course page would give it.
void open_player(DemoRun& run, const json& query) {
  run.page().execute(R"(
    if (!window.__logs) {
      window.__logs = [];
      for (const k of ['log', 'warn', 'error']) {
        const orig = console[k];
        console[k] = (...a) => { window.__logs.push(k + ': ' + a.map(String).join(' ')); orig.apply(console, a); };
      }
    }
    const q = new URLSearchParams(arguments[0]);
    history.pushState({}, '', '/player?' + q.toString());
    dispatchEvent(new PopStateEvent('popstate'));)",
                     json::array({query}));
  run.page().wait_for(
      "return location.pathname === '/player' && document.readyState === 'complete' &&"
      " document.querySelector('video.video-player') !== null;");
}

json video_query(DemoRun& run, const std::string& section) {
  const json res = section_resource(run, section);
  return json{{"url", res["url"]},       {"title", "第一课：安装与环境"}, {"hash", res["hash"]},
              {"token", res["token"]},   {"section_id", section},        {"course_id", "c-go"}};
}

double video_time(DemoRun& run) {
  return run.page().execute("return document.querySelector('video.video-player').currentTime;").get<double>();
}

TEST(Player, PlaysTheDemoClipInTheWebEngine) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  open_player(run, video_query(run, "s-go-1"));
  std::this_thread::sleep_for(std::chrono::seconds(8));
  run.page().save_screenshot("player-debug");
  std::cerr << run.page().execute("const v = document.querySelector('video.video-player'); return {t: v.currentTime, rs: v.readyState, ns: v.networkState, err: v.error && v.error.message, src: v.src, mse: typeof MediaSource, can: v.canPlayType('application/vnd.apple.mpegurl'), h264: typeof MediaSource !== 'undefined' && MediaSource.isTypeSupported('video/mp4; codecs=\"avc1.4d401e,mp4a.40.2\"'), logs: window.__logs};").dump() << "\n";
  std::cerr << run.page().execute_async(R"(
    const done = arguments[arguments.length - 1];
    const out = {};
    let n = 0;
    for (const u of ['https://media.tovik-oss.localhost:47800/hls/s-go-1/index.m3u8', 'https:/media.tovik-oss.localhost:47800/hls/s-go-1/index.m3u8']) {
      const x = new XMLHttpRequest();
      x.open('GET', u);
      x.onloadend = () => { out[u] = [x.status, x.responseURL, String(x.responseText).slice(0, 20)]; if (++n === 2) done(out); };
      x.send();
    })").dump() << "\n";
  for (const auto& r : service.requests()) std::cerr << r.value("target", "") << "\n";
  run.page().wait_for("return document.querySelector('video.video-player').currentTime > 2;",
                      std::chrono::seconds(30));
  run.page().save_screenshot("player-playing");
  EXPECT_GT(video_time(run), 2.0);
}

}  // namespace
}  // namespace e2e
