// The one reading of a source text that the source scans share: a word in a comment or a literal
// is no code, and every line keeps its number.
#include "support/source_sites.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::testing {
namespace {

TEST(SourceSites, CodeOnlyBlanksCommentsAndLiteralsAndKeepsTheLines) {
  const struct {
    std::string text, code;
  } cases[] = {
      {"open(p, 0600); // 0600\nx", "open(p, 0600);        \nx"},
      {"a /* 0600\n S_IRUSR */ b", "a        \n            b"},
      {"log(\"mode 0600 // kept\"); f();", "log(\"                 \"); f();"},
      {"s = \"a\\\"0600\" + t;", "s = \"       \" + t;"},
      {"R\"x(0600)\" S_IRUSR)x\" + y", "R\"                  \" + y"},
      {"R\"(a\nb)\" c", "R\"  \n  \" c"},
      {"c == '\\'' || c == '\"'; 0600", "c == '  ' || c == ' '; 0600"},
      {"1'000'000 + 0600", "1'000'000 + 0600"},
      // A literal left open ends with its line, as the compiler would refuse it there.
      {"\"open 0600\nmode(0600)", "\"         \nmode(0600)"},
      {"x /* open 0600", "x             "},
  };
  for (const auto& c : cases) {
    const auto code = code_only(c.text);
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(code.size(), c.text.size()) << c.text;
  }
}

}  // namespace
}  // namespace vorrel::testing
