// Terminal output cut anywhere by the reads still leaves as whole UTF-8.
#include <gtest/gtest.h>

#include "core/text.hpp"
#include "pty_host/utf8_chunks.hpp"

namespace vorrel::pty_host {
namespace {

TEST(Utf8Pending, ReadsAreSentAsWholeCharacters) {
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> sent;  // what each read releases
    std::string drained;
  } cases[] = {
      {{"\xC3", "\xA9t\xC3"}, {"", "\xC3\xA9t"}, "\xEF\xBF\xBD"},
      {{"ok\xFFmore"}, {"ok"}, "\xEF\xBF\xBDmore"},
      // Twelve bytes after a bad byte stay pending; more than 16 are converted.
      {{"\xFF"
        "abcdefghijk",
        "lmnop"},
       {"",
        "\xEF\xBF\xBD"
        "abcdefghijklmnop"},
       ""},
      {{"\xE2\x82", "\xAC"}, {"", "\xE2\x82\xAC"}, ""},
  };
  for (const auto& c : cases) {
    Utf8Pending pending;
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(pending.push(c.reads[i]), c.sent[i]) << i;
    EXPECT_EQ(pending.drain(), c.drained);
  }
}

TEST(Utf8Pending, LossyConversionReplacesEachBadSequence) {
  using core::text::lossy_utf8;
  using core::text::valid_utf8_prefix;
  EXPECT_EQ(lossy_utf8("a\xED\xA0\x80z"), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz");
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8_prefix("h\xC3\xA9\xC3"), 3u);
}

}  // namespace
}  // namespace vorrel::pty_host
