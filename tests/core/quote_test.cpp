/*
 * Runs one table of texts through json_quoted and script_quoted and compares each result with the
 * exact literal expected, so both quoting forms are checked side by side on the same input.
 */
#include "core/quote.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::core {
namespace {

TEST(Quote, WritesJsonLiteralsAndScriptSafeOnes) {
  struct Case {
    std::string text;
    std::string json;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"", "\"\"", "\"\""},
      {"plain", "\"plain\"", "\"plain\""},
      {"say \"hi\" \\ now", R"("say \"hi\" \\ now")", R"("say \"hi\" \\ now")"},
      {"a\nb\tc\r\b\f", R"("a\nb\tc\r\b\f")", R"("a\nb\tc\r\b\f")"},
      {std::string("\x01\0\x1f", 3), R"("\u0001\u0000\u001f")", R"("\u0001\u0000\u001f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},  // UTF-8 as it is
      {"a<b>&c", "\"a<b>&c\"", R"("a\u003cb\u003e\u0026c")"},
      {"</script>", "\"</script>\"", R"("\u003c/script\u003e")"},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\"", "\"bad \xef\xbf\xbd byte\""},  // U+FFFD
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(json_quoted(c.text), c.json);
    EXPECT_EQ(script_quoted(c.text), c.script);
  }
}

}  // namespace
}  // namespace vorrel::core
