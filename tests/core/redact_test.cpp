// Provider key shapes in free text: a key of 16 characters or more is masked wherever it stands,
// a shorter one or one glued to a word is left as it is.
#include <gtest/gtest.h>

#include <string>

#include "core/redact.hpp"

namespace vorrel::redact {
namespace {

TEST(RedactKeyShapes, KeysOfSixteenCharactersOrMoreAreMasked) {
  // The length counts the prefix: 3 characters of "sk_" and 13 letters make 16, the shortest key
  // that is masked. The variants with 12 letters come to 15 and must come back unchanged.
  const std::string sixteen_underscore = "sk_" + std::string(13, 'a');  // 16 characters
  const std::string sixteen_dash = "sk-" + std::string(13, 'b');
  const std::string fifteen_underscore = "sk_" + std::string(12, 'a');
  const std::string fifteen_dash = "sk-" + std::string(12, 'b');
  // Brackets, spaces and commas beside a key do not shield it and are kept, whereas ".tail" is
  // masked as part of the key. In "task_" the letters before "sk_" glue it to a word, so even 20
  // more characters leave it alone.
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

TEST(RedactLineRules, EachRuleMasksWhatItNamesAndLeavesTheRest) {
  // Unscoped, so that c.rule can be streamed into the failure message, where it shows as a number
  // counted from 0 in this order.
  enum Rule {
    KeyValue,
    KeyValueEqualsOnly,
    KeyValueWholeLine,
    Prefixed,
    BearerToken,
    BearerPhrase
  };
  // Brings the rules to one signature so that one table can drive them. mask_key_value may give no
  // value when it finds nothing to mask, shown here as "(none)"; the other functions return the
  // line itself.
  const auto apply = [](Rule rule, const std::string& line) -> std::string {
    switch (rule) {
      case KeyValue:
        return mask_key_value(line).value_or("(none)");
      case KeyValueEqualsOnly:
        // With "=" as the sole separator a colon no longer splits the line, so "token: abc" gives
        // nothing and "x: token = abc" is cut at the equals sign.
        return mask_key_value(line, {.separators = "="}).value_or("(none)");
      case KeyValueWholeLine:
        // Here a secret word in the value is enough: "my token" is masked although the key is
        // "name". The cut is at the first separator, so "step: export TOKEN=x" loses all that
        // follows the colon.
        return mask_key_value(line, {.whole_line = true}).value_or("(none)");
      case Prefixed:
        // The prefix is kept and at least 12 characters must follow it: "abcdefghijkl" is masked,
        // one letter fewer is not. Case counts, so "SK-" is no prefix.
        return mask_prefixed_tokens(line);
      case BearerToken:
        // Keeps the word as it was typed, takes the quotes away with the token and measures in
        // bytes: 7 letters are left, while 4 two-byte letters make 8 and are masked.
        return mask_bearer_token(line);
      case BearerPhrase:
        // Differs from the rule above in three ways: it writes the word as "Bearer", takes the
        // comma after the token with it, and counts characters, so 4 two-byte letters are too
        // short.
        return mask_bearer_phrase(line);
    }
    // Each named rule returns from the switch; this line gives the lambda a value for a number
    // outside the enum.
    return {};
  };
  struct Case {
    Rule rule;
    std::string in, out;
  };
  const Case cases[] = {
      {KeyValue, "API_KEY=abc", "API_KEY= [REDACTED]"},
      {KeyValue, "deploy-key: x", "deploy-key: [REDACTED]"},
      {KeyValue, "name = \"my token\"", "(none)"},  // the key does not name a secret
      {KeyValue, "password is long", "(none)"},     // no separator
      {KeyValueEqualsOnly, "token: abc", "(none)"},
      {KeyValueEqualsOnly, "x: token = abc", "x: token = [REDACTED]"},
      {KeyValueWholeLine, "name = \"my token\"", "name = [REDACTED]"},
      {KeyValueWholeLine, "step: export TOKEN=x", "step: [REDACTED]"},
      {Prefixed, "key sk-abcdefghijkl end", "key sk-[REDACTED] end"},
      {Prefixed, "key sk-abcdefghijk end", "key sk-abcdefghijk end"},  // 11 characters
      {Prefixed, "dpk_abcdefghijkl AKIAABCDEFGHIJKL", "dpk_[REDACTED] AKIA[REDACTED]"},
      {Prefixed, "SK-abcdefghijkl", "SK-abcdefghijkl"},
      {BearerToken, "BEARER \"abcdefgh\" then", "BEARER [REDACTED] then"},
      {BearerToken, "bearer abcdefg", "bearer abcdefg"},
      {BearerToken, "Bearer \xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc", "Bearer [REDACTED]"},  // 8 bytes
      {BearerPhrase, "auth = bearer \"abcdefgh\"",
       "auth = bearer \"abcdefgh\""},  // a quote ends it
      {BearerPhrase, "h: bearer abcdefgh, next", "h: Bearer [REDACTED] next"},
      {BearerPhrase, "bearer \xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc",
       "bearer \xc3\xbc\xc3\xbc\xc3\xbc\xc3\xbc"},  // 4 characters
  };
  for (const auto& c : cases) EXPECT_EQ(apply(c.rule, c.in), c.out) << c.rule << " " << c.in;
}

// The search goes on after each match, so "aaaa" with the secret "aa" gives two masks, for
// positions 0 and 2, and not a third for the overlap at 1. An empty secret leaves the text
// unchanged.
TEST(RedactKnownSecrets, EveryOccurrenceIsMaskedOnceLeftToRight) {
  struct Case {
    std::string text, secret, out;
  } cases[] = {
      {"a hunter2 b hunter2", "hunter2", "a [REDACTED] b [REDACTED]"},
      {"aaaa", "aa", "[REDACTED][REDACTED]"},
      {"nothing here", "hunter2", "nothing here"},
      {"kept", "", "kept"},
      // A secret that the mask itself contains is not found again inside the mask.
      {"x REDA y", "REDA", "x [REDACTED] y"},
      {"ACTED", "ACTED", "[REDACTED]"},
  };
  // The reference is not const because mask_known rewrites the text in place; the failure message
  // therefore names the secret, as the original text is gone by then.
  for (auto& c : cases) {
    mask_known(c.text, c.secret);
    EXPECT_EQ(c.text, c.out) << c.secret;
  }
}

}  // namespace
}  // namespace vorrel::redact
