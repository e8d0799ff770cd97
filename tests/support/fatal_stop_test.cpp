// A fatal failure in a helper ends the test that called it (tests/support/fatal_stop.cpp): the
// binary runs a planted failing test of its own in a child process and reads what it printed.
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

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
  std::puts("went on after the failure");
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(FatalStop, AHelpersFailureEndsTheTestOnItsThreadOnly) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const struct {
    const char* which;
    bool goes_on;
  } cases[] = {{"helper", false}, {"thread", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.which);
    const std::string command =
        "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_SHARD_STATUS_FILE "
        "VORREL_TEST_GUARD=0 VORREL_TEST_PLANTED_FATAL=" +
        std::string(c.which) + " " + quoted(self) + " --gtest_filter=FatalStopPlanted.Case 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, n);
    const int status = ::pclose(child);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << "the planted test failed, and nothing crashed\n" << out;
    EXPECT_NE(out.find("the planted failure"), std::string::npos) << out;
    EXPECT_EQ(out.find("went on after the failure") != std::string::npos, c.goes_on) << out;
  }
}

}  // namespace
}  // namespace vorrel::testing
