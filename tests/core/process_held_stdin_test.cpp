// A run whose stdin is held open: the program gets what it is handed, and no end of its input
// while it runs, so that the end tells it that its caller is gone; the run still ends with it.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/process.hpp"

namespace vorrel::core::process {
namespace {

using namespace std::chrono_literals;

TEST(ProcessHeldStdin, TheInputIsHandedAndItsEndComesOnlyWithTheCaller) {
  // `cat` ends at the end of its input: with a held stdin only the deadline ends it.
  const std::string big(300 * 1024, 'z');
  const struct {
    const char* name;
    std::string script;
    std::optional<std::string> data;
    bool held;
    bool timed_out;
    std::string out;
  } cases[] = {
      {"not held", "cat; echo end", "abc", false, false, "abcend\n"},
      {"not held, nothing handed", "cat; echo end", std::nullopt, false, false, "end\n"},
      {"held", "cat; echo end", "abc", true, true, "abc"},
      {"held, nothing handed", "cat; echo end", std::nullopt, true, true, ""},
      {"held, more than a pipe holds", "cat; echo end", big, true, true, big},
      {"held, the program ends by itself", "head -c 3; echo end", "abc", true, false, "abcend\n"},
      {"held, the program reads nothing", "echo end", big, true, false, "end\n"},
  };
  for (const auto& c : cases) {
    // Only a run meant to time out waits for its deadline; the others end long before theirs.
    const auto ran =
        run({.program = "/bin/sh", .args = {"-c", c.script}},
            {.stdin_data = c.data, .deadline = c.timed_out ? 2s : 60s, .keep_stdin_open = c.held});
    ASSERT_TRUE(ran.has_value()) << c.name << ": " << ran.error();
    EXPECT_EQ(ran->timed_out, c.timed_out) << c.name;
    EXPECT_EQ(ran->out, c.out) << c.name;
    if (!c.timed_out) {
      EXPECT_EQ(ran->exit_code, 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace vorrel::core::process
