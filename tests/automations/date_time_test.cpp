/*
 * Pins down parse_date_time with two tables of texts: refused ones, matched against the exact
 * error string, and accepted ones, compared with what core::time::parse_rfc3339 yields for the
 * same text.
 */
#include <gtest/gtest.h>

#include "automations/automation_commands.hpp"
#include "core/time.hpp"

namespace vorrel::automation {
namespace {

TEST(RunDateTime, EachBadTextIsRefusedInTheParsersWords) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A field beyond its own range (month 13, hour 24, offset +24:00) gets another error than a day
  // its month lacks, such as 30 February, or 29 February in 2025.
  const Case cases[] = {
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2026-01-01T24:00:00Z", "input is out of range"},
      {"2026-01-01T00:00:00+24:00", "input is out of range"},
      {"2026-02-30T08:00:00Z", "no possible date and time matching input"},
      {"2025-02-29T08:00:00+01:00", "no possible date and time matching input"},
      {"2026-04-31T08:00:00Z", "no possible date and time matching input"},
      {"2026-01-01T08:00:00-00:00", "input is not enough for unique date and time"},
      {"x026-01-01T00:00:00Z", "input contains invalid characters"},
      {"2026-01-01", "premature end of input"},
      {"2026-01-01T00:00:00", "premature end of input"},
      {"2026-01-01T00:00:00Zx", "trailing input"},
      {"2026-06-30T23:59:60Z", "bad or unsupported format string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_date_time(c.text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST(RunDateTime, ValidTextsConvertToUtc) {
  for (const char* text : {"2024-02-29T08:00:00Z", "2026-01-01T09:30:00+01:30",
                           "2026-01-01T08:00:00+00:00", "2026-01-01T08:00:00.250-02:00"}) {
    SCOPED_TRACE(text);
    auto parsed = parse_date_time(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // Instants are compared, not texts: 09:30 at +01:30 is 08:00 UTC, and 08:00:00.250 at -02:00
    // is 10:00:00.250 UTC.
    EXPECT_EQ(*parsed, *core::time::parse_rfc3339(text));
  }
}

}  // namespace
}  // namespace vorrel::automation
