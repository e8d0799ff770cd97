// The suites end the children they start through one stop that cannot hang: a child deaf to
// SIGTERM costs its grace, then SIGKILL.
#include "support/child_stop.hpp"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/source_sites.hpp"

namespace vorrel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// In the first script `exec` puts sleep in the shell's place, so SIGTERM ends it well within the
// one-second grace. The second ignores SIGTERM and loops on, which leaves stop_child only its
// SIGKILL path and an answer of false.
TEST(ChildStop, AChildDeafToSigtermIsKilledAfterTheGraceAndReaped) {
  const struct {
    const char* script;
    bool ends_on_sigterm;
  } cases[] = {
      {"echo up; exec sleep 30", true},
      {"trap '' TERM; echo up; while :; do sleep 0.05; done", false},
  };
  for (const auto& c : cases) {
    auto child = core::process::spawn({.program = "/bin/sh", .args = {"-c", c.script}},
                                      {.in = core::process::Stdio::Null});
    ASSERT_TRUE(child) << child.error();
    char up[3];  // the child's trap is in place once it speaks
    // `echo up` writes three bytes, the newline included. Without this wait SIGTERM could arrive
    // before the trap and end the deaf child early.
    ASSERT_EQ(::read(child->stdout_fd(), up, sizeof up), 3);
    EXPECT_EQ(stop_child(*child, 1s), c.ends_on_sigterm) << c.script;
    EXPECT_FALSE(child->running()) << c.script;
  }
}

// end_within sends no SIGTERM itself, so the test sends one that the child ignores and then lets
// the limit run out.
TEST(ChildStop, AChildThatDoesNotEndFailsTheTestWithinItsLimit) {
  auto child = core::process::spawn(
      {.program = "/bin/sh", .args = {"-c", "trap '' TERM; echo up; while :; do sleep 0.05; done"}},
      {.in = core::process::Stdio::Null});
  ASSERT_TRUE(child) << child.error();
  char up[3];
  ASSERT_EQ(::read(child->stdout_fd(), up, sizeof up), 3);
  ::kill(child->pid(), SIGTERM);
  std::pair<std::optional<int>, std::optional<int>> status;
  // The macro swallows the expected failure and yields no value, so the status is assigned to a
  // variable declared before it.
  EXPECT_NONFATAL_FAILURE(status = end_within(*child, 300ms), "did not end within 300 ms");
  EXPECT_EQ(status.second, SIGKILL);
  EXPECT_FALSE(child->running());
}

// Two scans of the test sources: the first allows a single group SIGTERM, the one in stop_child,
// and the second looks for a plain kill with SIGTERM that is soon followed by a bare wait().
TEST(ChildStop, EveryTestStopsItsChildrenThroughABoundedWait) {
  // A SIGTERM then an unbounded wait hangs the suite when the child does not end.
  const auto sites = source_sites(std::regex(R"(kill_group\s*\(\s*SIGTERM)"), {"SIGTERM"}, "tests");
  EXPECT_EQ(sites, (std::map<std::string, int>{{"tests/support/child_stop.hpp", 1}}));
  std::vector<std::string> unbounded;
  for (const auto& entry :
       fs::recursive_directory_iterator(fs::path(VORREL_SOURCE_DIR) / "tests")) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    std::istringstream code(code_only(text.str()));
    for (std::string line; std::getline(code, line);) lines.push_back(line);
    static const std::regex sigterm(R"(\bkill\s*\([^;]*SIGTERM\s*\))");
    static const std::regex wait(R"((\.|->)wait\(\))");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!std::regex_search(lines[i], sigterm)) continue;
      // Looks at the two lines after the signal: a match at index 10 checks 11 and 12, cut short
      // at the end of the file.
      for (std::size_t j = i + 1; j < std::min(lines.size(), i + 3); ++j)
        if (std::regex_search(lines[j], wait))
          unbounded.push_back(fs::relative(entry.path(), VORREL_SOURCE_DIR).string() + ":" +
                              std::to_string(j + 1));
    }
  }
  EXPECT_EQ(unbounded, std::vector<std::string>{});
}

}  // namespace
}  // namespace vorrel::testing
