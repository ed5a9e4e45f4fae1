// The roads that end the process, and the process and device commands.
#include "app/app_state.h"
#include "app/commands.h"
#include "app/setup.h"
#include "app/surface.h"
#include "child.h"
#include "fakes.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fakes::json;
using Kind = fakes::Responder::Kind;

// Calls the body directly with a Call whose responder is null, so the test gets the body's Answer
// back without dispatch; state is null unless given.
app::Answer call(app::Answer (*body)(app::Call&), fakes::AppHandle& handle,
                 std::shared_ptr<app::AppState> state = nullptr) {
  app::Call c(fakes::request("test", json::object(), nullptr), std::move(state), &handle);
  return body(c);
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(FatalError, OneLineOnStandardOutputAndStatusOne) {
  // fatal_error ends the process, so it runs in a child; it must write exactly one line, the
  // prefix and the text, and exit with status 1.
  const auto o = child::run([] { app::fatal_error("未初始化"); });
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "fatal_error: 未初始化\n");
}

TEST(FatalError, EndsAtOnceWithoutExitHandlers) {
  const auto o = child::run([] {
    // If exit handlers ran, this line would appear after the fatal line; the exact match shows the
    // process ends without them.
    std::atexit([] { std::fputs("exit handler ran\n", stdout); });
    app::fatal_error("gone");
  });
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.out, "fatal_error: gone\n");
}

TEST(ShutdownApp, AsksTheLoopToExitAndAnswersNull) {
  fakes::AppHandle handle;
  app::register_app_handle(&handle);
  auto r = std::make_shared<fakes::Responder>();
  // Through dispatch the command answers null and asks the loop to exit with 0, once.
  ASSERT_TRUE(app::dispatch_command(fakes::request("shutdown_app", json::object(), r)));
  ASSERT_EQ(r->kind(), Kind::value);
  EXPECT_TRUE(r->value().is_null());
  EXPECT_EQ(handle.exit_requests, std::vector<int>{0});
  app::register_app_handle(nullptr);
}

TEST(ShutdownApp, WithoutALoopEndsAtOnceWithZero) {
  fakes::AppHandle handle;
  // request_exit now returns false, so the body must end at once through exit_now, which this fake
  // throws as Exit.
  handle.loop_alive = false;
  try {
    call(app::cmd_shutdown_app, handle);
    FAIL() << "shutdown_app went on without a loop";
  } catch (const fakes::Exit& e) {
    EXPECT_EQ(e.code, 0);
  }
  // The exit request is still made before ending.
  EXPECT_EQ(handle.exit_requests, std::vector<int>{0});
}

TEST(RestartApp, StartsTheProgramWithItsArgumentsAndEnvironmentThenEnds) {
  fakes::TempDir dir;
  const fs::path marker = dir.path() / "started";
  const fs::path script = dir.path() / "program";
  // The script writes its arguments and the probe variable to a temporary file and renames it, so
  // the test never reads a half-written marker.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" \"$TOVIK_RESTART_PROBE\" > \"" +
                               marker.string() + ".tmp\"\nmv \"" + marker.string() + ".tmp\" \"" +
                               marker.string() + "\"\n";
  // Makes the script executable for the owner.
  fs::permissions(script, fs::perms::owner_all);
  fakes::ScopedEnv env("TOVIK_RESTART_PROBE", "from-parent");
  fakes::AppHandle handle;
  handle.program = script;
  handle.args = {"--flag", "two words"};
  try {
    call(app::cmd_restart_app, handle);
    FAIL() << "restart_app did not end the process";
  } catch (const fakes::Exit& e) {
    EXPECT_EQ(e.code, 0);
  }
  // Restart ends through exit_now(0) and never asks the loop to exit.
  EXPECT_TRUE(handle.exit_requests.empty()) << "no exit event on this road";
  // The new instance runs on its own; wait for its trace.
  for (int i = 0; i < 1000 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The separators show that "two words" stayed one argument and that the parent's environment
  // reached the new instance.
  EXPECT_EQ(read(marker), "--flag|two words|from-parent|");
}

TEST(RestartApp, AProgramThatIsGoneStillEndsWithZero) {
  fakes::TempDir dir;
  fakes::AppHandle handle;
  handle.program = dir.path() / "deleted-since-start";
  // Both a deleted program and an empty path must still end with status 0.
  for (const auto& program : {handle.program, fs::path()}) {
    handle.program = program;
    try {
      call(app::cmd_restart_app, handle);
      FAIL();
    } catch (const fakes::Exit& e) {
      EXPECT_EQ(e.code, 0);
    }
  }
}

class ResetDeviceId : public ::testing::Test {
protected:
  fakes::TempDir dir;
  // Members are built in declaration order, so dir exists before this points XDG_DATA_HOME at it
  // and data below is derived from it.
  fakes::ScopedEnv xdg{"XDG_DATA_HOME", dir.path().string()};
  fs::path data = dir.path() / "com.tovik-player.app";
  fs::path file = data / "device_uuid";
  fakes::AppHandle handle;
  void SetUp() override { fs::create_directories(data); }
};

TEST_F(ResetDeviceId, RemovesTheFileButNotTheRunningIdentifier) {
  std::ofstream(file) << "old-id";
  auto state = std::make_shared<app::AppState>();
  state->device_id = "old-id";
  app::register_state(state);
  app::register_app_handle(&handle);

  auto reset = std::make_shared<fakes::Responder>();
  ASSERT_TRUE(app::dispatch_command(fakes::request("reset_device_id", json::object(), reset)));
  EXPECT_EQ(reset->value(), "success");
  EXPECT_FALSE(fs::exists(file));
  auto id = std::make_shared<fakes::Responder>();
  ASSERT_TRUE(app::dispatch_command(fakes::request("get_device_id", json::object(), id)));
  // Removing the file leaves the identifier held in state unchanged.
  EXPECT_EQ(id->value(), "old-id");
  app::register_state(nullptr);
  app::register_app_handle(nullptr);
}

TEST_F(ResetDeviceId, AFileThatIsAlreadyGoneIsSuccess) {
  EXPECT_EQ(std::get<json>(call(app::cmd_reset_device_id, handle)), "success");
  fs::remove_all(data);
  // A missing file and a missing data directory are both success.
  EXPECT_EQ(std::get<json>(call(app::cmd_reset_device_id, handle)), "success");
}

TEST_F(ResetDeviceId, ADanglingLinkIsRemovedToo) {
  fs::create_symlink(dir.path() / "nowhere", file);
  EXPECT_EQ(std::get<json>(call(app::cmd_reset_device_id, handle)), "success");
  // exists() follows links and is false for a dangling one, so the link itself is checked with
  // symlink_status.
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
}

TEST_F(ResetDeviceId, WhatCannotBeDeletedIsRejectedWithTheSystemsText) {
  fs::create_directories(file / "inside");
  const auto a = call(app::cmd_reset_device_id, handle);
  ASSERT_TRUE(std::holds_alternative<app::Reject>(a));
  // A directory in the file's place cannot be deleted; the rejection carries the system's text for
  // EISDIR and the directory is left in place.
  EXPECT_EQ(std::get<app::Reject>(a).text, std::strerror(EISDIR));
  EXPECT_TRUE(fs::exists(file / "inside"));
}

TEST_F(ResetDeviceId, ResolvesTheDirectoryAfreshNotFromState) {
  std::ofstream(file) << "id";
  auto state = std::make_shared<app::AppState>();
  state->data_dir = dir.path() / "elsewhere";
  app::Call c(fakes::request("reset_device_id", json::object(), nullptr), state, &handle);
  // State points at another directory, yet the file under XDG_DATA_HOME is removed, so the path is
  // resolved again at each call.
  EXPECT_EQ(std::get<json>(app::cmd_reset_device_id(c)), "success");
  EXPECT_FALSE(fs::exists(file));
}

} // namespace
