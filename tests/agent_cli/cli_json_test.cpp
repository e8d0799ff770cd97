// The depth check before the agent CLI's JSON is parsed: brackets inside strings are text, and a
// string's escaped quote does not end it.
#include <gtest/gtest.h>

#include "agent_cli/cli_json.hpp"

namespace vorrel::cli_json {
namespace {

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + "0" + std::string(levels, ']');
}

TEST(CliJsonTest, TheDepthCheckReadsStringsAsTheParserDoes) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(256), true},
      {nested(257), false},
      {R"(["\")" + std::string(300, '[') + "\"]", true},
      {R"(["\"",)" + nested(256) + "]", false},
      {R"({"k\"":)" + nested(256) + "}", false},
      {R"(["\\",)" + nested(256) + "]", false},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text.substr(0, 12);
    if (!r) {
      EXPECT_EQ(r.error(), "JSON nested deeper than 256 levels");
    }
  }
}

}  // namespace
}  // namespace vorrel::cli_json
