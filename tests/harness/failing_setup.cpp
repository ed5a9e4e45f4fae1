// A test program whose suite set-ups fail, run by the harness test: their tests must be reported
// as failed, never as skipped. One suite's set-up works, and its test passes.
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

class SetUpThrows : public ::testing::Test {
protected:
  static void SetUpTestSuite() { throw std::runtime_error("the program did not start"); }
};

TEST_F(SetUpThrows, ItsTestFails) {}

class SetUpAsserts : public ::testing::Test {
protected:
  static void SetUpTestSuite() { FAIL() << "no display"; }
};

TEST_F(SetUpAsserts, ItsFirstTestFails) {}
TEST_F(SetUpAsserts, ItsSecondTestFails) {}

class SetUpWorks : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ready = true; }
  static inline bool ready = false;
};

TEST_F(SetUpWorks, ItsTestRuns) {
  EXPECT_TRUE(ready);
}

} // namespace
