// The test programs' own main: a suite whose set-up fails has failed tests, one whose set-up
// works runs them.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

Outcome run(const std::string& command) {
  Outcome out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr)
    return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
    out.output.append(buffer, n);
  out.status = ::pclose(p);
  return out;
}

TEST(TestMain, AFailedSuiteSetUpFailsEachOfItsTests) {
  const Outcome o = run(TOVIK_FAILING_SETUP);
  ASSERT_TRUE(WIFEXITED(o.status)) << o.output;
  EXPECT_NE(WEXITSTATUS(o.status), 0) << o.output;
  for (const char* line :
       {"[  FAILED  ] SetUpThrows.ItsTestFails", "[  FAILED  ] SetUpAsserts.ItsFirstTestFails",
        "[  FAILED  ] SetUpAsserts.ItsSecondTestFails"})
    EXPECT_NE(o.output.find(line), std::string::npos) << line << " in:\n" << o.output;
  EXPECT_NE(o.output.find("the program did not start"), std::string::npos) << "the set-up's reason";
  EXPECT_EQ(o.output.find("[  SKIPPED  ] SetUpThrows"), std::string::npos) << o.output;
  EXPECT_EQ(o.output.find("[  SKIPPED  ] SetUpAsserts"), std::string::npos) << o.output;
}

TEST(TestMain, ASuiteWhoseSetUpWorksRunsItsTests) {
  // One test at a time, as the test runner starts them.
  const Outcome o = run(std::string(TOVIK_FAILING_SETUP) + " --gtest_filter=SetUpWorks.*");
  ASSERT_TRUE(WIFEXITED(o.status)) << o.output;
  EXPECT_EQ(WEXITSTATUS(o.status), 0) << o.output;
  EXPECT_NE(o.output.find("[       OK ] SetUpWorks.ItsTestRuns"), std::string::npos) << o.output;
}

} // namespace
