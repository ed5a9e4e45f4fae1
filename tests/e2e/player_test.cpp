// The video player in the real program against the stand-in service: real HLS decoding in the
// web engine, the segment cache, subtitles and outline, resume, heartbeat, recovery and keys.
#include "cache/cache.h"
#include "e2e/demo.h"
#include "e2e/screen.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

using namespace std::chrono_literals;

const char* const media_host = "https://media.tovik-oss.localhost:47800";

// The section's resource as the course page receives it.
json section_resource(DemoRun& run, const std::string& section) {
  const json r = run.page().invoke("get_section_res", {{"sectionId", section}});
  if (r["ok"] != true)
    throw std::runtime_error("get_section_res: " + r.dump());
  return json::parse(r["value"].get<std::string>());
}

// Moves the page to a route as its own navigation does (no reload), and waits for it.
void go_to(DemoRun& run, const std::string& path_and_query, const std::string& ready) {
  run.page().execute(
      "history.pushState({}, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));",
      json::array({path_and_query}));
  run.page().wait_for(ready);
}

// Opens the player with the query the course page gives it.
void open_player(DemoRun& run, const json& query) {
  run.page().execute(
      R"(if (!window.__logs) { window.__logs = []; for (const k of ['log', 'warn', 'error']) { const o = console[k]; console[k] = (...a) => { window.__logs.push(k + ': ' + a.map(String).join(' ')); o.apply(console, a); }; } })");
  const std::string search = run.page().execute(
      "return new URLSearchParams(arguments[0]).toString();", json::array({query}));
  go_to(run, "/player?" + search,
        "return location.pathname === '/player' && document.querySelector('video.video-player') "
        "!== null;");
}

void leave_player(DemoRun& run) {
  go_to(run, "/courses", "return document.querySelector('video.video-player') === null;");
}

// Opens a video as the student does: its section on the course page. While the course page is
// not built (its route shows a placeholder), the player is opened with the query the course page
// would give it.
void open_video(DemoRun& run, const std::string& course, const std::string& section_name,
                const json& fallback) {
  go_to(run, "/course/" + course,
        "return document.querySelector('.course-detail .section-item') !== null ||"
        " document.querySelector('.placeholder-screen') !== null;");
  const bool course_page =
      run.page().execute("return document.querySelector('.section-item') !== null;").get<bool>();
  std::cerr << "player opened " << (course_page ? "from the course page" : "through its route")
            << "\n";
  if (!course_page) {
    open_player(run, fallback);
    return;
  }
  run.page().execute(
      "const name = arguments[0];"
      "[...document.querySelectorAll('.section-item')]"
      ".find(e => e.querySelector('.section-name').textContent.trim() === name).click();",
      json::array({section_name}));
  run.page().wait_for("return location.pathname === '/player' && "
                      "document.querySelector('video.video-player') !== null;");
}

json video_query(DemoRun& run, const std::string& section) {
  const json res = section_resource(run, section);
  return json{{"url", res["url"]},     {"title", "第一课：安装与环境"}, {"hash", res["hash"]},
              {"token", res["token"]}, {"section_id", section},         {"course_id", "c-go"}};
}

const std::string video = "document.querySelector('video.video-player')";

double video_time(DemoRun& run) {
  return run.page().execute("return " + video + ".currentTime;").get<double>();
}

// What the element was doing, for a wait that ran out.
void print_video_state(DemoRun& run) {
  std::cerr << run.page()
                   .execute("const v = " + video +
                            "; const b = []; for (let i = 0; i < v.buffered.length; ++i) "
                            "b.push([v.buffered.start(i), v.buffered.end(i)]); return {t: "
                            "v.currentTime, paused: v.paused, ended: v.ended, seeking: v.seeking, "
                            "rs: v.readyState, ns: v.networkState, b, "
                            "err: v.error && v.error.message, logs: window.__logs};")
                   .dump()
            << "\n";
}

// How many different colours a small sample of the decoded picture holds: a black or blank
// picture has one or two.
int picture_colours(DemoRun& run) {
  return run.page()
      .execute(R"(
    const v = document.querySelector('video.video-player');
    const c = document.createElement('canvas');
    c.width = 64; c.height = 36;
    const g = c.getContext('2d');
    g.drawImage(v, 0, 0, 64, 36);
    const d = g.getImageData(0, 0, 64, 36).data;
    const seen = new Set();
    for (let i = 0; i < d.length; i += 4) seen.add((d[i] >> 5) + ',' + (d[i + 1] >> 5) + ',' + (d[i + 2] >> 5));
    return seen.size;)")
      .get<int>();
}

void wait_time_above(DemoRun& run, double seconds, std::chrono::milliseconds limit = 60s) {
  try {
    run.page().wait_for("const v = " + video + "; return !v.paused && v.currentTime > " +
                            std::to_string(seconds) + ";",
                        limit);
  } catch (...) {
    print_video_state(run);
    throw;
  }
}

// Pauses the element itself the moment it plays past a point, and answers where it stopped. The
// page watches its own position updates: on a loaded machine the clip's last seconds can play out
// between two of the driver's polls.
double pause_past(DemoRun& run, double seconds, std::chrono::milliseconds limit) {
  run.page().execute("const v = " + video +
                         "; const at = arguments[0]; window.__pausedAt = null;"
                         "const watch = () => {"
                         "  if (v.paused || v.currentTime <= at) return;"
                         "  v.pause(); window.__pausedAt = v.currentTime;"
                         "  v.removeEventListener('timeupdate', watch); };"
                         "v.addEventListener('timeupdate', watch); watch();",
                     json::array({seconds}));
  try {
    return run.page().wait_for("return window.__pausedAt;", limit).get<double>();
  } catch (...) {
    print_video_state(run);
    throw;
  }
}

// Waits for a toast holding exactly this text.
void wait_message_text(DemoRun& run, const std::string& text,
                       std::chrono::milliseconds limit = 60s) {
  const std::string script = "return [...document.querySelectorAll('.el-message__content')].some(e "
                             "=> e.textContent.trim() === " +
                             json(text).dump() + ");";
  run.page().wait_for(script, limit);
}

// Holds the video the moment the page sends its first heartbeat, and keeps in window.__beat
// where the video was then ("t") and how long after the page's first "play" event ("ms").
void watch_heartbeat(DemoRun& run) {
  run.page().execute(R"(
    window.__beat = null;
    let played = null;
    document.addEventListener('play', () => { if (played === null) played = performance.now(); },
                              true);
    const channel = window.__TOVIK_CHANNEL__;
    const call = channel.call;
    channel.call = function (name, ...rest) {
      if (name === 'send_heartbeat') {
        channel.call = call;
        const v = document.querySelector('video.video-player');
        v.pause();
        window.__beat = {t: v.currentTime, ms: played === null ? -1 : performance.now() - played};
      }
      return call.call(this, name, ...rest);
    };)");
}

// Keeps the text of every message of the UI kit shown from now on in window.__toasts.
void record_messages(DemoRun& run) {
  run.page().execute("window.__toasts = [];"
                     "new MutationObserver(() => {"
                     "  for (const e of document.querySelectorAll('.el-message__content')) {"
                     "    const t = e.textContent.trim();"
                     "    if (!e.__seen) { e.__seen = true; window.__toasts.push(t); } }"
                     "}).observe(document.body, {childList: true, subtree: true});");
}

// Waits until a menu is open and drawn in full (its opening transition over).
void wait_menu(DemoRun& run, const std::string& selector) {
  run.page().wait_for(
      "const m = document.querySelector(" + json(selector).dump() +
          ");"
          "if (!m || m.offsetParent === null) return false;"
          "const p = m.closest('.el-popper');"
          "return getComputedStyle(p).opacity === '1' &&"
          " !document.getAnimations().some(a => a.effect && p.contains(a.effect.target));",
      10s);
}

// Shows the controls (as a pointer moving over the picture does).
void show_controls(DemoRun& run) {
  run.page().execute("document.querySelector('.video-container').dispatchEvent(new "
                     "MouseEvent('mousemove', {bubbles: true}));");
}

// Presses a key as the user does; answers whether the page took the key's default action away
// (a listener on the document, added after the player's own, sees the event last).
bool press(DemoRun& run, const std::string& code) {
  static const std::map<std::string, std::string> keys{{"Space", "\uE00D"},
                                                       {"ArrowLeft", "\uE012"},
                                                       {"ArrowUp", "\uE013"},
                                                       {"ArrowRight", "\uE014"},
                                                       {"ArrowDown", "\uE015"}};
  // The event is kept and read once it has been handled: the player may keep a key from going
  // further than the window (when it is aimed at one of its controls).
  run.page().execute(R"(
    window.__lastKey = null;
    if (!window.__keyWatch) {
      window.__keyWatch = true;
      addEventListener('keydown', (e) => { window.__lastKey = e; }, true);
    })");
  run.page().press_key(keys.at(code));
  const json seen = run.page().wait_for(
      "const e = window.__lastKey; return e && {code: e.code, prevented: e.defaultPrevented};", 5s);
  EXPECT_EQ(seen["code"], code);
  return seen["prevented"].get<bool>();
}

std::vector<std::string> segment_requests(DemoService& service) {
  std::vector<std::string> out;
  for (const auto& r : service.requests()) {
    const std::string target = r.value("target", "");
    if (target.find(".ts") != std::string::npos)
      out.push_back(target);
  }
  return out;
}

json heartbeats(DemoService& service) {
  json out = json::array();
  for (const auto& r : service.requests()) {
    if (r.value("kind", "") != "sealed" || !r.contains("plain"))
      continue;
    const json body = json::parse(r["plain"].get<std::string>(), nullptr, false);
    if (body.is_object() && body.contains("now") && body.contains("total"))
      out.push_back(body);
  }
  return out;
}

// The first video from the first play to its second opening: decoding, subtitles and outline,
// the menus, the heartbeat, the segment cache, the keys and the resume point.
TEST(Player, PlaysCachesReportsAndResumes) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  run.page().execute("localStorage.setItem('currentUsername', 'student');");
  ASSERT_EQ(service.post("/__test/reset"), 200);
  watch_heartbeat(run);
  open_video(run, "c-go", "第一课：安装与环境", video_query(run, "s-go-1"));
  wait_time_above(run, 4.6, 30s);

  EXPECT_GT(picture_colours(run), 5) << "the picture looks blank";

  // The subtitle box shows the cue of the current time (4.5 s to 9 s here).
  run.page().wait_for("const s = document.querySelector('.subtitle-container');"
                      "return s && s.textContent.trim() === '今天我们安装工具链。';");
  show_controls(run);
  run.page().wait_for(
      "return "
      "!document.querySelector('.video-controls-overlay').classList.contains('controls-hidden');");
  screenshot(run.page(), "player-controls-subtitles-watermark");
  EXPECT_EQ(run.page().execute("return document.querySelector('.watermark').textContent;"),
            "student");

  // The outline menu marks the chapter of the current time.
  run.page().execute("document.querySelector('.outline-button').click();");
  wait_menu(run, ".outline-menu");
  // The chapters start at 0 s, 12 s and 24 s.
  run.page().wait_for("const c = document.querySelector('.outline-menu .current-chapter');"
                      "const t = " +
                      video +
                      ".currentTime;"
                      "const title = t < 12 ? '课程介绍' : t < 24 ? '安装工具链' : '小结';"
                      "return c !== null && c.textContent.includes(title) &&"
                      " document.querySelectorAll('.outline-menu .current-chapter').length === 1;");
  const json entries = run.page().execute("return [...document.querySelectorAll('.outline-menu "
                                          ".outline-entry')].map(e => e.textContent.trim());");
  ASSERT_EQ(entries.size(), 3u) << entries;
  EXPECT_NE(entries[2].get<std::string>().find("00:00:24"), std::string::npos);
  run.page().save_screenshot("player-outline-menu");
  run.page().execute("document.querySelector('.outline-button').click();");
  run.page().wait_for(
      "const m = document.querySelector('.outline-menu'); return !m || m.offsetParent === null;");

  run.page().execute("document.querySelector('.settings-button').click();");
  wait_menu(run, ".speed-menu");
  EXPECT_EQ(
      run.page().execute(
          "return document.querySelector('.speed-menu .speed-entry.active').textContent.trim();"),
      "1.0x");
  run.page().save_screenshot("player-settings-menu");
  run.page().execute("document.querySelector('.settings-button').click();");

  // One heartbeat about 30 s after playback started, with the floored position and duration.
  // The page's call is watched where it is made, and the clip is held there, before it can end
  // (a play after the end would start it over): on a loaded machine the picture may fall
  // seconds behind the clock, and the clip's last seconds may play out between two polls.
  const json sent = run.page().wait_for("return window.__beat;", 60s);
  const double paused_at = sent["t"].get<double>();
  EXPECT_EQ(run.page().execute("return " + video + ".paused;"), true);
  const double after_play_s = sent["ms"].get<double>() / 1000;
  EXPECT_GE(after_play_s, 29.5);
  EXPECT_LE(after_play_s, 40.0);
  json beats;
  for (int i = 0; i < 200 && beats.empty(); ++i) {
    beats = heartbeats(service);
    if (beats.empty()) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(beats.size(), 1u) << beats;
  EXPECT_EQ(beats[0]["section_id"], "s-go-1");
  EXPECT_EQ(beats[0]["total"], 36);
  // The position is the one the screen shows, which may trail the element by an update or two.
  EXPECT_LE(beats[0]["now"].get<int>(), static_cast<int>(paused_at));
  EXPECT_GE(beats[0]["now"].get<int>(), static_cast<int>(paused_at) - 2);

  // Every segment came from the stand-in once and is in the media cache now.
  const auto fetched = segment_requests(service);
  EXPECT_EQ(fetched.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    const std::string key = std::string(media_host) + "/hls/s-go-1/seg" + std::to_string(i) + ".ts";
    EXPECT_EQ(run.page().invoke("check_cache", {{"uri", key}})["value"], true) << key;
  }

  // The arrow keys act on the player.
  EXPECT_NEAR(video_time(run), paused_at, 1e-6);
  EXPECT_TRUE(press(run, "ArrowLeft"));
  EXPECT_NEAR(video_time(run), paused_at - 15, 0.5);
  // Space plays and, at once, pauses: the pause holds, though the engine may report the play
  // after it. The end of the clip is 20 s away.
  EXPECT_TRUE(press(run, "Space"));
  EXPECT_EQ(run.page().execute("return " + video + ".paused;"), false);
  EXPECT_TRUE(press(run, "Space"));
  EXPECT_EQ(run.page().execute("return " + video + ".paused;"), true);
  EXPECT_TRUE(press(run, "ArrowLeft"));
  EXPECT_TRUE(press(run, "ArrowLeft"));
  EXPECT_TRUE(press(run, "ArrowLeft"));
  EXPECT_EQ(video_time(run), 0.0);
  EXPECT_TRUE(press(run, "ArrowRight"));
  EXPECT_NEAR(video_time(run), 15.0, 0.5);
  EXPECT_TRUE(press(run, "ArrowLeft"));
  EXPECT_TRUE(press(run, "ArrowUp"));
  EXPECT_NEAR(run.page().execute("return " + video + ".volume;").get<double>(), 0.85, 1e-6);
  EXPECT_TRUE(press(run, "ArrowDown"));
  EXPECT_TRUE(press(run, "ArrowDown"));
  EXPECT_NEAR(run.page().execute("return " + video + ".volume;").get<double>(), 0.75, 1e-6);
  // The point to resume from: a position is resumed only while more than 30 s of the 36 are
  // left, so the clip is held at once past 2.5 s.
  EXPECT_TRUE(press(run, "Space"));
  pause_past(run, 2.5, 20s);
  const int left_at = static_cast<int>(video_time(run));
  leave_player(run);

  // Away from the player the keys keep their usual meaning.
  EXPECT_FALSE(press(run, "Space"));
  EXPECT_FALSE(press(run, "ArrowLeft"));

  // The second opening resumes where the first ended and takes every segment from the cache.
  // Its message is recorded as it comes: a loaded machine may poll less often than it shows.
  record_messages(run);
  ASSERT_EQ(service.post("/__test/reset"), 200);
  open_video(run, "c-go", "第一课：安装与环境", video_query(run, "s-go-1"));
  try {
    run.page().wait_for("return window.__toasts.some(t => {"
                        " const m = /^已恢复到上次播放位置: 0:(\\d\\d)$/.exec(t);"
                        " return m !== null && +m[1] >= " +
                            std::to_string(left_at - 1) + " && +m[1] <= " +
                            std::to_string(left_at + 1) + "; });",
                        30s);
  } catch (...) {
    std::cerr << run.page().execute("return window.__toasts;").dump() << "\n";
    print_video_state(run);
    throw;
  }
  const double resumed = video_time(run);
  EXPECT_GE(resumed, 2.0);
  wait_time_above(run, resumed + 1.5, 20s);
  run.page().save_screenshot("player-resumed-from-cache");
  EXPECT_TRUE(segment_requests(service).empty()) << service.requests().dump();
  leave_player(run);
}

// Lets the page's zero timers and the ticks after them run (the slider ends a click with one).
void settle_page(DemoRun& run) {
  run.page().execute("return new Promise(r => setTimeout(() => setTimeout(() => r(true), 0), 0));");
}

bool subtitles_shown(DemoRun& run) {
  return run.page()
      .execute("return document.querySelector('.subtitles-button').classList.contains('active');")
      .get<bool>();
}

// A playlist in a folder whose name holds ".ts" is no segment: it is never cached, so it plays
// on its second viewing too. On the way, the controls as a student uses them with the pointer:
// a click on the progress bar then ArrowRight, and the subtitles switch of the settings menu.
TEST(Player, PlaylistInATsFolderPlaysAgainAndTheControlsAnswer) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  ASSERT_EQ(service.post("/__test/reset"), 200);
  json query = video_query(run, "s-go-1");
  query["url"] = std::string(media_host) + "/mirror.ts/hls/s-go-1/index.m3u8";
  open_player(run, query);
  wait_time_above(run, 2.0, 30s);
  EXPECT_TRUE(press(run, "Space"));
  show_controls(run);

  // A click at a quarter of the bar seeks to 9 s of the 36 and leaves the focus on the slider;
  // ArrowRight then moves 15 s on, and the slider's own end of the click does not undo it.
  const json at =
      run.page().execute("const r = document.querySelector('.progress-slider .el-slider__runway')"
                         ".getBoundingClientRect(); return [Math.round(r.x + r.width / 4), "
                         "Math.round(r.y + r.height / 2)];");
  run.page().click_at(at[0].get<int>(), at[1].get<int>());
  run.page().wait_for("return Math.abs(" + video + ".currentTime - 9) < 0.6;", 10s);
  settle_page(run);
  EXPECT_EQ(
      run.page().execute("return document.activeElement.closest('.progress-slider') !== null;"),
      true);
  const double clicked = video_time(run);
  EXPECT_TRUE(press(run, "ArrowRight"));
  settle_page(run);
  // Paused, the position is exact: the slider's own step would add 0.1 % of the bar.
  EXPECT_NEAR(video_time(run), clicked + 15, 0.01);
  run.page().wait_for(
      "return document.querySelector('.current-time').textContent.trim() === '0:' + "
      "String(Math.floor(" +
      video + ".currentTime)).padStart(2, '0');");

  // After a click on the volume slider ArrowUp adds 5, not the slider's own 1 as well.
  const json volume_at =
      run.page().execute("const r = document.querySelector('.volume-slider .el-slider__runway')"
                         ".getBoundingClientRect(); return [Math.round(r.x + r.width * 0.6), "
                         "Math.round(r.y + r.height / 2)];");
  run.page().click_at(volume_at[0].get<int>(), volume_at[1].get<int>());
  settle_page(run);
  const double clicked_volume = run.page().execute("return " + video + ".volume;").get<double>();
  EXPECT_TRUE(press(run, "ArrowUp"));
  settle_page(run);
  EXPECT_NEAR(run.page().execute("return " + video + ".volume;").get<double>(),
              clicked_volume + 0.05, 1e-6);

  // The switch of the settings menu, clicked itself, turns the subtitles off.
  ASSERT_TRUE(subtitles_shown(run));
  run.page().execute("document.querySelector('.settings-button').click();");
  wait_menu(run, ".speed-menu");
  click(run.page(), ".speed-menu .subtitles-switch");
  run.page().wait_for(
      "return !document.querySelector('.subtitles-button').classList.contains('active') &&"
      " document.querySelector('.speed-menu .subtitles-switch.is-checked') === null;");
  run.page().save_screenshot("player-settings-switch-off");
  EXPECT_EQ(run.page().execute("return document.querySelector('.subtitle-container') === null;"),
            true);
  leave_player(run);

  // The second viewing: the playlist comes from the network again and the video plays, with
  // the subtitles still off.
  ASSERT_EQ(service.post("/__test/reset"), 200);
  open_player(run, query);
  wait_time_above(run, 1.0, 30s);
  EXPECT_FALSE(subtitles_shown(run));
  bool playlist_fetched = false;
  for (const auto& r : service.requests())
    playlist_fetched |= r.value("target", "") == "/mirror.ts/hls/s-go-1/index.m3u8";
  EXPECT_TRUE(playlist_fetched) << service.requests().dump();
  const std::string playlist_key =
      "https:/media.tovik-oss.localhost:47800/mirror.ts/hls/s-go-1/index.m3u8";
  EXPECT_EQ(run.page().invoke("check_cache", {{"uri", playlist_key}})["value"], false);
  run.page().save_screenshot("player-ts-folder-second-viewing");
  leave_player(run);
}

// A playlist handed over as text plays from its object address; its segments are cached too.
TEST(Player, PlaysPlaylistTextFromItsObjectAddress) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  const json r = run.page().invoke("get_surface_m3u8", {{"sectionId", "s-go-2"}});
  ASSERT_EQ(r["ok"], true) << r;
  const json surface = json::parse(r["value"].get<std::string>());
  const std::string url = run.page().execute(
      "return URL.createObjectURL(new Blob([arguments[0]], {type: 'application/x-mpegURL'}));",
      json::array({surface["m3u8_content"]}));
  ASSERT_EQ(url.rfind("blob:", 0), 0u);
  const json res = section_resource(run, "s-go-2");
  open_video(run, "c-go", "第二课：并发模型",
             json{{"url", url},
                  {"title", "第二课：并发模型"},
                  {"hash", res["hash"]},
                  {"token", surface["token"]},
                  {"section_id", "s-go-2"},
                  {"course_id", "c-go"}});
  EXPECT_EQ(
      run.page().execute("return new URLSearchParams(location.search).get('url').slice(0, 5);"),
      "blob:");
  wait_time_above(run, 2.0, 30s);
  run.page().wait_for("const s = document.querySelector('.subtitle-container');"
                      "return s && s.textContent.trim() === 'goroutine 与 channel。';");
  run.page().save_screenshot("player-surface-m3u8");
  const auto fetched = segment_requests(service);
  ASSERT_FALSE(fetched.empty());
  EXPECT_EQ(fetched.front(), "/hls/s-go-2/seg0.ts");
  const std::string key = std::string(media_host) + "/hls/s-go-2/seg0.ts";
  EXPECT_EQ(run.page().invoke("check_cache", {{"uri", key}})["value"], true);
}

// Segments the stand-in refuses: three recoveries, then the error and the clean-up; nothing of
// the refused answers reaches the cache.
TEST(Player, RecoversThreeTimesThenGivesUp) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  ASSERT_EQ(service.post("/__test/media-fault", {{"status", 404}}), 200);
  open_video(run, "c-go", "第一课：安装与环境", video_query(run, "s-go-1"));
  wait_message_text(run, "网络错误，正在尝试恢复... (1/3)", 30s);
  run.page().save_screenshot("player-network-recovery");
  wait_message_text(run, "网络错误，无法恢复播放。请检查网络连接后刷新页面。", 30s);
  EXPECT_EQ(run.page().execute("return " + video + ".paused;"), true);
  EXPECT_EQ(run.page().execute(
                "return document.querySelector('.play-button .el-icon').innerHTML.length > 0;"),
            true);
  const auto refused = segment_requests(service);
  EXPECT_GE(refused.size(), 4u);
  const std::string key = std::string(media_host) + "/hls/s-go-1/seg0.ts";
  EXPECT_EQ(run.page().invoke("check_cache", {{"uri", key}})["value"], false);
  // After the clean-up nothing asks for segments any more.
  const auto before = refused.size();
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(segment_requests(service).size(), before);
  ASSERT_EQ(service.post("/__test/media-fault", {{"status", 0}}), 200);
}

namespace fs = std::filesystem;

constexpr int clip_segments = 9;
constexpr double segment_seconds = 4.0;

std::string segment_key(int i) {
  return std::string(media_host) + "/hls/s-go-1/seg" + std::to_string(i) + ".ts";
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stand-in's bytes of one segment of the first clip, as it serves them.
std::string served_segment(int i) {
  return read_bytes(fs::path(TOVIK_SOURCE_DIR) / "tools/course-service/media/s-go-1" /
                    ("seg" + std::to_string(i) + ".ts"));
}

// The media cache's file of one segment of the first clip.
fs::path cached_segment(const TempDir& home, int i) {
  return cache::cache_path(home.path() / "data" / "com.tovik-player.app" / "cache", segment_key(i));
}

// Polls a condition of the test's own side (files, the stand-in's log) until it holds.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool cached_as_served(const TempDir& home, int i) {
  std::error_code ec;
  return fs::is_regular_file(cached_segment(home, i), ec) &&
         read_bytes(cached_segment(home, i)) == served_segment(i);
}

// The first clip opened from its start, as the course page opens it with a start time.
void open_clip_from_start(DemoRun& run) {
  json query = video_query(run, "s-go-1");
  query["start_time"] = "0";
  open_player(run, query);
}

// A first viewing that leaves every segment of the clip in the media cache: the video plays,
// and is moved on to each segment that is not cached yet (the player buffers only ten seconds
// ahead).
void watch_whole_clip(DemoRun& run, const TempDir& home) {
  open_clip_from_start(run);
  wait_time_above(run, 0.5, 30s);
  for (int i = 0; i < clip_segments; ++i) {
    if (!cached_as_served(home, i))
      run.page().execute(video + ".currentTime = arguments[0];",
                         json::array({i * segment_seconds + 0.5}));
    ASSERT_TRUE(eventually([&] { return cached_as_served(home, i); })) << "segment " << i;
  }
  leave_player(run);
}

enum class Damage { truncated, random_bytes, emptied, noise_in_packets };

// Damages a cached file as a crash, a full disk or a faulty drive may: its first 1000 bytes
// only, bytes of no meaning (a fixed seed, so every run writes the same), or nothing at all.
// Noise inside the packets keeps the transport stream's framing, so only the library, not a
// look at the bytes, can tell that nothing in them plays.
void damage(const fs::path& file, Damage how) {
  std::string bytes = read_bytes(file);
  switch (how) {
  case Damage::truncated:
    bytes.resize(1000);
    break;
  case Damage::random_bytes: {
    std::mt19937 gen(20261216);
    for (auto& b : bytes)
      b = static_cast<char>(gen() & 0xFF);
    break;
  }
  case Damage::emptied:
    bytes.clear();
    break;
  case Damage::noise_in_packets: {
    std::mt19937 gen(20261216);
    for (std::size_t at = 0; at < bytes.size(); ++at)
      bytes[at] = at % 188 == 0 ? '\x47' : static_cast<char>(gen() & 0xFF);
    break;
  }
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  ASSERT_EQ(fs::file_size(file), bytes.size());
}

struct DamagedCache {
  const char* name;
  std::map<int, Damage> segments;
};

// The row's name stands for it in the test's name and messages.
void PrintTo(const DamagedCache& row, std::ostream* out) {
  *out << row.name;
}

class PlayerDamagedCache : public ::testing::TestWithParam<DamagedCache> {};

// Cached segments damaged after the first viewing: the next viewing plays through them, the
// damaged entries are fetched again and replaced by what the network serves, and the segments
// that were fine still come from the cache.
TEST_P(PlayerDamagedCache, PlaysOnAndReplacesTheDamagedEntries) {
  const DamagedCache& row = GetParam();
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  watch_whole_clip(run, home);
  std::set<std::string> damaged;
  int last = 0;
  for (const auto& [i, how] : row.segments) {
    damage(cached_segment(home, i), how);
    damaged.insert("/hls/s-go-1/seg" + std::to_string(i) + ".ts");
    last = std::max(last, i);
  }

  ASSERT_EQ(service.post("/__test/reset"), 200);
  open_clip_from_start(run);
  wait_time_above(run, (last + 1) * segment_seconds + 0.5, 120s);
  EXPECT_GT(picture_colours(run), 5) << "the picture looks blank";
  screenshot(run.page(), std::string("player-healed-") + row.name);
  // The controls answer: Space holds the video.
  EXPECT_TRUE(press(run, "Space"));
  run.page().wait_for("return " + video + ".paused;", 10s);

  for (const auto& [i, how] : row.segments)
    EXPECT_TRUE(eventually([&] { return cached_as_served(home, i); }))
        << "segment " << i << " still holds " << read_bytes(cached_segment(home, i)).size()
        << " bytes";
  const auto fetched = segment_requests(service);
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.end()), damaged)
      << service.requests().dump();
  leave_player(run);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, PlayerDamagedCache,
    ::testing::Values(
        DamagedCache{"truncated", {{1, Damage::truncated}}},
        DamagedCache{"random", {{2, Damage::random_bytes}}},
        DamagedCache{"emptied", {{2, Damage::emptied}}},
        DamagedCache{"noise_in_packets", {{2, Damage::noise_in_packets}}},
        DamagedCache{"all_three",
                     {{1, Damage::truncated}, {2, Damage::random_bytes}, {3, Damage::emptied}}}),
    [](const ::testing::TestParamInfo<DamagedCache>& row) { return std::string(row.param.name); });

// A segment answered with an error page and status 200, as a proxy in trouble answers: the page
// is never stored as the segment, the video plays on, and the next viewing, with the segment
// served again, fetches it and caches its real bytes.
TEST(Player, AnErrorPageAnsweredAsASegmentIsNotCached) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  run.login();
  ASSERT_EQ(service.post("/__test/media-fault",
                         {{"status", 200}, {"segment", "seg3.ts"}, {"html", true}}),
            200);
  open_clip_from_start(run);
  // The library loads one segment at a time: once the next one is asked for, the error page's
  // answer has been dealt with, its storing included, and the test's own command comes after.
  ASSERT_TRUE(eventually([&] {
    const auto fetched = segment_requests(service);
    return std::find(fetched.begin(), fetched.end(), "/hls/s-go-1/seg4.ts") != fetched.end();
  })) << service.requests().dump();
  EXPECT_EQ(run.page().invoke("check_cache", {{"uri", segment_key(3)}})["value"], false);
  EXPECT_FALSE(fs::exists(cached_segment(home, 3)));
  wait_time_above(run, 4 * segment_seconds + 0.5, 120s);
  leave_player(run);

  ASSERT_EQ(service.post("/__test/media-fault", {{"status", 0}}), 200);
  ASSERT_EQ(service.post("/__test/reset"), 200);
  open_clip_from_start(run);
  wait_time_above(run, 4 * segment_seconds + 0.5, 120s);
  EXPECT_GT(picture_colours(run), 5) << "the picture looks blank";
  screenshot(run.page(), "player-after-error-page");
  EXPECT_TRUE(eventually([&] { return cached_as_served(home, 3); }));
  const auto fetched = segment_requests(service);
  EXPECT_EQ(fetched, std::vector<std::string>{"/hls/s-go-1/seg3.ts"}) << service.requests().dump();
  leave_player(run);
}

} // namespace
} // namespace e2e
