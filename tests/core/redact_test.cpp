// Provider key shapes in free text: a key of 16 characters or more is masked wherever it stands,
// a shorter one or one glued to a word is left as it is.
#include <gtest/gtest.h>

#include <string>

#include "core/redact.hpp"

namespace vorrel::redact {
namespace {

TEST(RedactKeyShapes, KeysOfSixteenCharactersOrMoreAreMasked) {
  const std::string sixteen_underscore = "sk_" + std::string(13, 'a');  // 16 characters
  const std::string sixteen_dash = "sk-" + std::string(13, 'b');
  const std::string fifteen_underscore = "sk_" + std::string(12, 'a');
  const std::string fifteen_dash = "sk-" + std::string(12, 'b');
  struct Case {
    std::string in, out;
  } cases[] = {
      {sixteen_underscore, "[REDACTED]"},
      {sixteen_dash, "[REDACTED]"},
      {fifteen_underscore, fifteen_underscore},
      {fifteen_dash, fifteen_dash},
      {"key " + sixteen_underscore + " used", "key [REDACTED] used"},
      {"(" + sixteen_underscore + ")", "([REDACTED])"},
      {"sk_live_0123456789abcdefXYZ.tail", "[REDACTED]"},
      {"first " + sixteen_underscore + ", then " + sixteen_dash,
       "first [REDACTED], then [REDACTED]"},
      {"task_" + std::string(20, 'c'), "task_" + std::string(20, 'c')},
      {"sk_", "sk_"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorrel::redact
