#include "core/text.hpp"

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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

}  // namespace
}  // namespace vorrel::core::text
