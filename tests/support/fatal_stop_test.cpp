// A fatal failure in a helper ends the test that called it (tests/support/fatal_stop.cpp), and an
// exception that leaves a test ends that test alone: the binary runs a planted failing test of
// its own in a child process and reads what it printed.
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/standin_env.hpp"

namespace vorrel::testing {
namespace {

void fails_fatally() {
  ASSERT_TRUE(false) << "the planted failure";
}

// Runs only in the child of the test below, which names the case in VORREL_TEST_PLANTED_FATAL.
TEST(FatalStopPlanted, Case) {
  const char* planted = std::getenv("VORREL_TEST_PLANTED_FATAL");
  if (!planted) GTEST_SKIP() << "run by FatalStop.AHelpersFailureEndsTheTestOnItsThreadOnly";
  const std::string which = planted;
  if (which == "helper") fails_fatally();
  if (which == "thread") std::thread(fails_fatally).join();
  if (which == "exception") throw std::runtime_error("the planted failure");
  std::puts("went on after the failure");
}

// Runs after the planted case in the same child: the binary went on to the next test.
TEST(FatalStopPlanted, Next) {
  if (!std::getenv("VORREL_TEST_PLANTED_FATAL")) GTEST_SKIP() << "run with the case above";
  std::puts("the next test ran");
}

TEST(FatalStop, AHelpersFailureEndsTheTestOnItsThreadOnly) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const struct {
    const char* which;
    bool goes_on;
  } cases[] = {{"helper", false}, {"thread", true}, {"exception", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    const RunResult run = run_command({"env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX",
                                       "-u", "GTEST_SHARD_STATUS_FILE", "VORREL_TEST_GUARD=0",
                                       std::string("VORREL_TEST_PLANTED_FATAL=") + c.which, self,
                                       "--gtest_filter=FatalStopPlanted.*"});
    const std::string out = run.out + run.err;
    ASSERT_FALSE(run.timed_out) << out;
    EXPECT_EQ(run.status.code, 1) << "the planted test failed, and nothing crashed\n" << out;
    EXPECT_NE(out.find("the planted failure"), std::string::npos) << out;
    EXPECT_EQ(out.find("went on after the failure") != std::string::npos, c.goes_on) << out;
    EXPECT_NE(out.find("the next test ran"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vorrel::testing
