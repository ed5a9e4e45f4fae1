// A fixture for tests of sealed requests: a stand-in service started for the test, the main host
// pointed at it, and one key exchange whose client the test sends through. The service's
// standard error (its log lines) is kept in a file for the test to read.
#pragma once

#include "config/config.h"
#include "config/testing.h"
#include "kx/client.h"
#include "support/course_service.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>

namespace testsupport {

class SealedSession : public ::testing::Test {
protected:
  void SetUp() override {
    config::testing::set_main_api_host(service.host());
    config::set_config(config::default_config());
    testing::internal::CaptureStdout();
    auto session = kx::kx_handshake();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(session) << session.error();
    auto c = kx::new_kx_client(std::move(*session));
    ASSERT_TRUE(c);
    client = std::make_unique<kx::KxClient>(std::move(*c));
  }
  void TearDown() override {
    config::testing::reset_main_api_host();
    config::testing::clear_config();
  }

  // What the service has written to its standard error so far.
  std::string service_errors() const {
    std::ifstream in(errors_file_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

private:
  support::TempDir dir_;
  std::string errors_file_ = (dir_.path() / "service.err").string();

protected:
  CourseService service{{}, errors_file_};
  std::unique_ptr<kx::KxClient> client;
};

} // namespace testsupport
