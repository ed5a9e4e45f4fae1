// The main function of every test program: GoogleTest and GoogleMock as their own main would
// start them, and one listener that makes a failed suite set-up fail the suite's tests.
//
// When SetUpTestSuite fails (a program that does not start, an exception), GoogleTest reports
// each test of the suite as skipped, and the test runner counts a skipped test as no failure: a
// suite that could not even start would pass unnoticed. The listener records the set-up's failure
// in each of those tests, so that they are reported as failed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

namespace {

class FailTestsOfAFailedSetUp : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override {
    const testing::TestSuite* suite = testing::UnitTest::GetInstance()->current_test_suite();
    if (suite == nullptr || !suite->ad_hoc_test_result().Failed())
      return;
    const testing::TestResult& setup = suite->ad_hoc_test_result();
    std::string why;
    for (int i = 0; i < setup.total_part_count(); ++i)
      if (setup.GetTestPartResult(i).failed())
        why += std::string("\n") + setup.GetTestPartResult(i).message();
    ADD_FAILURE_AT(test.file(), test.line())
        << "the set-up of " << test.test_suite_name() << " failed:" << why;
  }
};

} // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new FailTestsOfAFailedSetUp);
  return RUN_ALL_TESTS();
}
