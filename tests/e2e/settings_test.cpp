// The settings screen in the real program against the stand-in service, logged in as the demo
// student: saving the player's settings into its store file, forgetting playback positions,
// emptying the media cache, changing the password at the service, logging out, and resetting
// the device identifier, after which the program ends by itself and the next start has a new one.
#include "e2e/demo.h"
#include "e2e/screen.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;

fs::path data_dir(const TempDir& home) {
  return home.path() / "data" / "com.tovik-player.app";
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

json value_of(Session& page, const std::string& name, const json& args = json::object()) {
  const json answer = page.invoke(name, args);
  EXPECT_TRUE(answer["ok"].get<bool>()) << name << ": " << answer.dump();
  return answer["value"];
}

// The store file once the automatic save has written the player's settings into it.
json stored_settings(const fs::path& file) {
  json stored;
  for (int i = 0; i < 200; ++i) {
    stored = json::parse(read_text(file), nullptr, false);
    if (stored.is_object() && stored.contains("player-settings"))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return stored;
}

void open_settings(DemoRun& run) {
  run.open("/settings");
  run.page().wait_for(
      "return document.querySelector('.settings-container')?.dataset.state === 'ready';");
}

// The confirmation box of the UI kit: its "确定" button.
void confirm_box(Session& page, const std::string& shot) {
  page.wait_for("return document.querySelector('.el-message-box') !== null;");
  screenshot(page, shot);
  click(page, ".el-message-box__btns .el-button--primary");
}

TEST(Settings, StoreCacheHistoryPasswordAndLogout) {
  DemoService service;
  TempDir home;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");

  // What the player would have left: positions, and a key of another kind.
  const auto rid =
      value_of(page, "plugin:store|load", {{"path", "settings.json"}, {"autoSave", true}});
  for (const char* key :
       {"playback-b1946ac92492d2347c6235b4d2611184", "playback-591785b794601e212b260e25925636fd"})
    value_of(page, "plugin:store|set",
             {{"rid", rid}, {"key", key}, {"value", {{"position", 42.5}}}});
  value_of(page, "plugin:store|set", {{"rid", rid}, {"key", "last-course"}, {"value", "c-go"}});

  open_settings(run);
  EXPECT_EQ(page.execute("return document.querySelector('.device-id-input input').value;"),
            read_text(data_dir(home) / "device_uuid"));
  screenshot(page, "settings");

  // "保存设置" with the subtitles switched off writes the whole record into settings.json.
  click(page, ".subtitle-switch");
  page.wait_for("return document.querySelector('.subtitle-size') === null;");
  click(page, ".save-button");
  wait_message(page, "设置已保存");
  const fs::path file = data_dir(home) / "settings.json";
  const json stored = stored_settings(file);
  ASSERT_TRUE(stored.contains("player-settings")) << read_text(file);
  EXPECT_EQ(
      stored["player-settings"],
      json::parse(
          R"({"volume":80,"isMuted":false,"playbackSpeed":1,"showSubtitles":false,"subtitleSize":"medium"})"));

  // "清除播放记录" removes the positions and nothing else.
  click(page, ".clear-history-button");
  wait_message(page, "播放记录已清除");
  EXPECT_EQ(value_of(page, "plugin:store|keys", {{"rid", rid}}),
            json::array({"last-course", "player-settings"}));

  // "清理缓存": 1,572,864 bytes stored through cache_resource are freed.
  const json stored_segment = page.execute_async(R"JS(
    const done = arguments[0];
    window.__TOVIK_CHANNEL__.call("cache_resource", new Uint8Array(1572864),
      [["Content-Type", "application/octet-stream"],
       ["uri", "https://media.tovik-oss.localhost:47800/hls/s-go-1/seg0.ts"]],
      (status) => done(status));
  )JS");
  ASSERT_EQ(stored_segment, 200);
  ASSERT_FALSE(fs::is_empty(data_dir(home) / "cache"));
  click(page, ".clear-cache-button");
  confirm_box(page, "settings-clear-cache-confirm");
  wait_message(page, "视频缓存已清理，释放 1.50 MB");
  EXPECT_TRUE(fs::is_empty(data_dir(home) / "cache"));

  // "修改密码": the new password is the one the service accepts afterwards.
  click(page, ".password-button");
  page.wait_for("return document.querySelector('.password-dialog .current-password') !== null;");
  type_into(page, ".password-dialog .current-password", "student123");
  type_into(page, ".password-dialog .new-password", "student456");
  type_into(page, ".password-dialog .confirm-password", "student456");
  screenshot(page, "settings-password-dialog");
  click(page, ".confirm-password-button");
  wait_message(page, "密码修改成功");
  EXPECT_EQ(run.login("student", "student123")["status"], "error");
  EXPECT_EQ(run.login("student", "student456")["status"], "success");

  // "退出登录": the refresh token is given up, the user name forgotten, the login screen shown.
  value_of(page, "set_kvcache", {{"key", "refresh_token:main"}, {"value", "rt-kept-by-login"}});
  page.execute("localStorage.setItem('currentUsername', 'student');");
  click(page, ".logout-button");
  confirm_box(page, "settings-logout-confirm");
  page.wait_for("return location.pathname === '/';");
  EXPECT_EQ(run.kvcache("refresh_token:main"), "");
  EXPECT_EQ(run.kvcache("endpoint"), "main");
  EXPECT_EQ(page.execute("return localStorage.getItem('currentUsername');"), nullptr);
  const json token = page.invoke("get_user_token");
  EXPECT_EQ(token["ok"], false);
  EXPECT_EQ(token["value"], "Not logged in");

  // A window of 700 px when the screen opens: the mobile layout stacks the buttons.
  set_window_size(page, 700, 800);
  open_settings(run);
  screenshot(page, "settings-mobile");
  EXPECT_EQ(
      page.execute(
          "return getComputedStyle(document.querySelector('.settings-actions')).flexDirection;"),
      "column");
  EXPECT_EQ(page.execute("return getComputedStyle(document.querySelector('.save-button')).height;"),
            "40px");
}

TEST(Settings, ADamagedSettingsFileShowsTheDefaultsAndTheNextSaveWritesItAnew) {
  DemoService service;
  TempDir home;
  const fs::path file = data_dir(home) / "settings.json";
  fs::create_directories(file.parent_path());
  const std::string damaged = "{\"player-settings\": {\"volume\": 3, \"showSub";
  std::ofstream(file, std::ios::binary) << damaged;
  DemoRun run(home);
  Session& page = run.page();
  ASSERT_EQ(run.login()["status"], "success");

  open_settings(run);
  // No failure on the screen, and the form holds the defaults.
  EXPECT_EQ(
      page.execute("return document.querySelector('.el-message--error')?.textContent ?? null;"),
      nullptr);
  EXPECT_EQ(page.execute("return document.querySelector('.volume-slider [role=slider]')"
                         ".getAttribute('aria-valuenow');"),
            "80");
  EXPECT_EQ(run.wait_stderr("store: " + file.string()), 1u);
  screenshot(page, "settings-damaged-file");

  click(page, ".subtitle-switch");
  page.wait_for("return document.querySelector('.subtitle-size') === null;");
  click(page, ".save-button");
  wait_message(page, "设置已保存");
  const json stored = stored_settings(file);
  EXPECT_EQ(
      stored,
      json::parse(
          R"({"player-settings":{"volume":80,"isMuted":false,"playbackSpeed":1,"showSubtitles":false,"subtitleSize":"medium"}})"));
  // The damaged file is kept beside it, as it was.
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(data_dir(home)))
    if (e.path().filename().string().starts_with("settings.json.damaged-"))
      kept.push_back(read_text(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{damaged});
}

TEST(Settings, DeviceIdResetEndsTheProgramAndTheNextStartHasANewOne) {
  DemoService service;
  TempDir home;
  const fs::path id_file = data_dir(home) / "device_uuid";
  std::string first;
  {
    DemoRun run(home);
    Session& page = run.page();
    ASSERT_EQ(run.login()["status"], "success");
    first = read_text(id_file);
    open_settings(run);
    click(page, ".reset-device-button");
    page.wait_for("return document.querySelector('.reset-dialog .confirm-reset-button') !== null;");
    screenshot(page, "settings-reset-dialog");
    const auto clicked = std::chrono::steady_clock::now();
    click(page, ".confirm-reset-button");
    wait_message(page, "设备 ID 已重置，应用将重启");
    EXPECT_EQ(run.wait_exit(), "exit 0");
    // The program ends by itself once the message has had its 1.5 s.
    const auto waited = std::chrono::steady_clock::now() - clicked;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(15000));
    EXPECT_FALSE(fs::exists(id_file));
  }
  DemoRun again(home);
  again.page().wait_for("return document.readyState === 'complete';");
  const json id = value_of(again.page(), "get_device_id");
  EXPECT_NE(id, first);
  EXPECT_EQ(id, read_text(id_file));
}

} // namespace
} // namespace e2e
