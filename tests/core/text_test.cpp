#include "core/text.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::core::text {
namespace {

TEST(Utf8Check, AcceptsWellFormedTextAndRefusesEveryMalformedSequence) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"", true},
      {std::string("nul \0 and delete \x7f", 18), true},
      {"\xc2\x80 \xdf\xbf", true},                  // the two-byte range's ends
      {"\xe0\xa0\x80 \xef\xbf\xbf", true},          // the three-byte range's ends
      {"\xed\x9f\xbf \xee\x80\x80", true},          // either side of the surrogates
      {"\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf", true},  // the four-byte range's ends
      {"\x80", false},                              // a continuation byte alone
      {"\xc2", false},                              // cut short
      {"\xe2\x82", false},                          // cut short
      {"\xc0\xaf", false},                          // overlong
      {"\xe0\x9f\xbf", false},                      // overlong
      {"\xf0\x8f\xbf\xbf", false},                  // overlong
      {"\xed\xa0\x80", false},                      // a surrogate
      {"\xf4\x90\x80\x80", false},                  // past the last code point
      {"\xf8\x88\x80\x80\x80", false},              // a five-byte form
      {"\xff", false},
      {"ok \xc3\xa9 then \xc3", false},  // cut short at the end only
      // ASCII of every length around the word and the short text, a stray byte at its end
      {std::string(9, 'a') + "\xff", false},
      {std::string(62, 'a') + "\x80", false},
      {std::string(63, 'a') + "\x80", false},
      {std::string(63, 'a'), true},
      {std::string(70, 'a'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

// "R" stands for one U+FFFD in the expected texts.
std::string replaced(std::string_view pattern) {
  std::string out;
  for (char c : pattern) out += c == 'R' ? std::string("\xef\xbf\xbd") : std::string(1, c);
  return out;
}

TEST(LossyUtf8, KeepsValidTextAndReplacesEachMaximalBadSubpart) {
  struct Case {
    std::string bytes;
    std::string expected;  // through `replaced`
    std::size_t valid_prefix;
  };
  const std::vector<Case> cases = {
      {"", "", 0},
      {"plain text", "plain text", 10},
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", 12},
      {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", 10},
      {"a\xffz", "aRz", 1},
      {"a\xfe\xf5\xf8\x88z", "aRRRRz", 1},     // bytes that never start a character
      {"\x80\xbf", "RR", 0},                   // continuation bytes alone
      {"x\xc0\xaf", "xRR", 1},                 // an overlong "/" is no "/"
      {"\xc1\xbf", "RR", 0},                   // overlong
      {"\xe0\x80\xaf", "RRR", 0},              // overlong
      {"\xf0\x80\x80\xaf", "RRRR", 0},         // overlong
      {"a\xed\xa0\x80z", "aRRRz", 1},          // a surrogate
      {"\xed\xbf\xbf", "RRR", 0},              // a surrogate
      {"\xf4\x90\x80\x80", "RRRR", 0},         // past the last code point
      {"\xc3Z", "RZ", 0},                      // cut by a character
      {"\xe2\x82z\xf0\x9f\x98!", "RzR!", 0},   // cut short inside the text: one each
      {"ok \xc3\xa9\xc3", "ok \xc3\xa9R", 5},  // cut short at the end
      {"\xe2\x82", "R", 0},
      {"\xf0\x9f\x98", "R", 0},
      {"\xf0\x9f\x98\x80\xf0", "\xf0\x9f\x98\x80R", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const std::string out = lossy_utf8(c.bytes);
    EXPECT_EQ(out, replaced(c.expected));
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_EQ(valid_utf8_prefix(c.bytes), c.valid_prefix);
  }
}

TEST(Utf8OpenTail, CountsOnlyACharacterMoreBytesCouldComplete) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},           {"abc", 0},          {"a\xc3", 1},
      {"a\xe2\x82", 2},  {"\xf0\x9f\x98", 3}, {"\xf0\x9f\x98\x80", 0},
      {"a\xe2\x82z", 0}, {"a\xff", 0},        {"a\x80", 0},
      {"\xed\xa0", 0},   {"\xe0\x80", 0},     {"\xf4\x90", 0},
  };
  for (const auto& [bytes, tail] : cases)
    EXPECT_EQ(utf8_open_tail(bytes), tail) << ::testing::PrintToString(bytes);
}

TEST(PercentDecodeStrict, RefusesBadEscapesAndKeepsWhatEachRuleSetAllows) {
  const StrictDecode plain{};
  const StrictDecode form{.plus = Plus::IsSpace, .keep_cut_escape = true, .require_utf8 = true};
  struct Case {
    std::string text;
    StrictDecode rules;
    std::optional<std::string> decoded;
  };
  const std::vector<Case> cases = {
      {"", plain, ""},
      {"a%20b%2Fc%2f", plain, "a b/c/"},
      {"a+b", plain, "a+b"},
      {"a+b", form, "a b"},
      {"%zz", plain, std::nullopt},
      {"%zz", form, std::nullopt},
      {"%4g", plain, std::nullopt},
      {"100%", plain, std::nullopt},  // a cut escape at the end
      {"%4", plain, std::nullopt},
      {"100%", form, "100%"},  // kept by the form rules
      {"a%4", form, "a%4"},
      {"%00", plain, std::string("\0", 1)},
      {"%ff", plain, "\xff"},  // bytes, unless UTF-8 is asked for
      {"%ff", form, std::nullopt},
      {"%C3%A9", form, "\xc3\xa9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(percent_decode_strict(c.text, c.rules), c.decoded);
  }
}

}  // namespace
}  // namespace vorrel::core::text

TEST(AsciiCaseless, FoldsOnlyAsciiLettersAndComparesWholeTexts) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"open", "OPEN", true},          {"New", "nEW", true},   {"", "", true},
      {"open", "ope", false},          {"ope", "open", false}, {"open", "opem", false},
      {"a-Z_9", "A-z_9", true},        {"@", "`", false},      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // letters beyond ASCII are not folded
  };
  for (const auto& c : cases)
    EXPECT_EQ(vorrel::core::text::iequals_ascii(c.a, c.b), c.equal) << c.a << " / " << c.b;
}
