// Masking of what a hook prints, line by line, and the cap of the shown text.
#include "hooks/redact.hpp"

#include <gtest/gtest.h>

#include "core/text.hpp"

namespace vorrel::hooks {
namespace {

TEST(HooksRedactLine, MasksKeysPrefixesAndBearerTokens) {
  // Several rows sit on either side of a minimum length: sk- needs 12 characters after it, so 11
  // stay as they are, and Bearer needs 8. Prefixes are matched with regard to case, Bearer is not,
  // and a tab after Bearer does not count as the blank.
  const std::pair<std::string, std::string> cases[] = {
      {"API_KEY=abc", "API_KEY= [REDACTED]"},
      {"Authorization: Bearer abcdefgh", "Authorization: [REDACTED]"},
      {"tokens used: 12", "tokens used: [REDACTED]"},
      // The first separator wins, even before the key name.
      {"step: export TOKEN=x", "step: [REDACTED]"},
      {"my password is long", "my password is long"},
      {"key sk-abcdefghijkl end", "key sk-[REDACTED] end"},
      {"key sk-abcdefghijk end", "key sk-abcdefghijk end"},
      {"xsk-abcdefghijkl/ghp_abcdefghijklmnop", "xsk-[REDACTED]/ghp_[REDACTED]"},
      {"AKIAABCDEFGHIJKL and AKIAABCDEFGHIJKL", "AKIA[REDACTED] and AKIA[REDACTED]"},
      {"SK-abcdefghijkl", "SK-abcdefghijkl"},
      {"sk-abcdefghijk/abc", "sk-abcdefghijk/abc"},
      {"Bearer abcdefgh", "Bearer [REDACTED]"},
      {"bearer abcdefg", "bearer abcdefg"},
      {"Bearer\tabcdefghij", "Bearer\tabcdefghij"},
      {"BEARER \"abcdefgh\" then bearer zzzzzzzzzz", "BEARER [REDACTED] then bearer zzzzzzzzzz"},
      {"Bearer ünïcödé1", "Bearer [REDACTED]"},
      {"", ""},
      {"plain line", "plain line"},
  };
  for (const auto& [line, want] : cases) {
    const auto once = redact_line(line);
    EXPECT_EQ(once, want) << line;
    // Masking its own result must change nothing, so text that passes through twice reads the
    // same.
    EXPECT_EQ(redact_line(once), once) << "second pass of " << line;
  }
}

TEST(HooksSanitizeOutput, RedactsEachLineAndKeepsLineEnds) {
  // Windows line ends come out as plain newlines.
  EXPECT_EQ(sanitize_output("ok\r\nsecret=1\r\n"), "ok\nsecret= [REDACTED]\n");
  EXPECT_EQ(sanitize_output("a\n\n"), "a\n\n");
  // No newline is added where the text had none.
  EXPECT_EQ(sanitize_output("Bearer abcdefghij"), "Bearer [REDACTED]");
  EXPECT_EQ(sanitize_output(""), "");
}

TEST(HooksSanitizeOutput, CutsLongTextToTheCapWithAnEllipsis) {
  std::string text;
  // Each é takes two bytes, so this tells a cap in characters from one in bytes.
  for (int i = 0; i < 20000; ++i) text += "é";
  const auto out = sanitize_output(text);
  // The ellipsis counts towards the cap: 16383 letters and the mark. Text of exactly 16384 is not
  // cut.
  EXPECT_EQ(core::text::char_count(out), 16384u);
  EXPECT_TRUE(out.ends_with("é…"));
  const std::string exact(16384, 'x');
  EXPECT_EQ(sanitize_output(exact), exact);
}

}  // namespace
}  // namespace vorrel::hooks
