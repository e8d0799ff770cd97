// The suites end the children they start through one stop that cannot hang: a child deaf to
// SIGTERM costs its grace, then SIGKILL.
#include "support/child_stop.hpp"

#include <unistd.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "support/source_sites.hpp"

namespace vorrel::testing {
namespace {

using namespace std::chrono_literals;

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
    ASSERT_EQ(::read(child->stdout_fd(), up, sizeof up), 3);
    EXPECT_EQ(stop_child(*child, 1s), c.ends_on_sigterm) << c.script;
    EXPECT_FALSE(child->running()) << c.script;
  }
}

TEST(ChildStop, EveryTestStopsItsChildrenThroughTheBoundedStop) {
  // A SIGTERM then an unbounded wait hangs the suite when the child does not end.
  const auto sites = source_sites(std::regex(R"(kill_group\s*\(\s*SIGTERM)"), {"SIGTERM"}, "tests");
  EXPECT_EQ(sites, (std::map<std::string, int>{{"tests/support/child_stop.hpp", 1}}));
}

}  // namespace
}  // namespace vorrel::testing
