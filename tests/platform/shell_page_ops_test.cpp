// The shell's notification operation reads its title and body from either argument form and
// refuses a notification without a title.
#include "platform/shell_page_ops.hpp"

#include <gtest/gtest.h>

namespace vorrel::platform {
namespace {

// A record under "options" is read first, and the top level only when there is none. The title
// decides: without a text that has more than white space, the ideographic space U+3000 included,
// there is no notification. The body is optional, and a missing one or the number 3 becomes "".
TEST(ShellPageOpsTest, NotificationArgumentsGiveTitleAndBodyOrNothing) {
  struct Case {
    const char* name;
    Json args;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"the page's options record",
       {{"options", {{"title", "Done"}, {"body", "Reply ready"}, {"extra", {{"sessionId", "s"}}}}}},
       std::pair<std::string, std::string>{"Done", "Reply ready"}},
      {"title and body at the top",
       {{"title", "Done"}, {"body", "b"}},
       std::pair<std::string, std::string>{"Done", "b"}},
      {"no body",
       {{"options", {{"title", "Done"}}}},
       std::pair<std::string, std::string>{"Done", ""}},
      {"a body that is no text",
       {{"title", "Done"}, {"body", 3}},
       std::pair<std::string, std::string>{"Done", ""}},
      {"a blank title", {{"options", {{"title", " \u3000\t"}, {"body", "b"}}}}, std::nullopt},
      {"a title that is no text", {{"options", {{"title", 1}}}}, std::nullopt},
      {"options that are no record fall back to the top",
       {{"options", "x"}, {"title", "T"}},
       std::pair<std::string, std::string>{"T", ""}},
      {"no arguments", nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = notification_from_args(c.args);
    // Both sides must agree on whether there is a notification. This has to stop the test on a
    // mismatch, because the lines below read the expected pair without checking it again.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->title, c.expected->first) << c.name;
    EXPECT_EQ(got->body, c.expected->second) << c.name;
  }
}

}  // namespace
}  // namespace vorrel::platform
