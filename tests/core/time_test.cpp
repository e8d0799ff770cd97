/*
 * Checks RFC 3339 writing against fixed instants, then parsing by round trip, with an offset and
 * on malformed texts.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

namespace vorrel::core::time {
namespace {

using namespace std::chrono;

// On a clock coarser than nanoseconds the cast truncates, and the nine-digit case could not hold.
TimePoint at(long long seconds, long long nanos) {
  return TimePoint{duration_cast<system_clock::duration>(seconds * 1s + nanoseconds{nanos})};
}

// Fractions grow in groups of three digits: 120'000'000 ns gives .120, not .12.
TEST(Rfc3339, WritesOnlyTheFractionDigitsTheValueNeeds) {
  struct Case {
    long long nanos;
    const char* expected;
  } cases[] = {
      {0, "2024-03-05T06:07:08Z"},
      {120'000'000, "2024-03-05T06:07:08.120Z"},
      {123'456'000, "2024-03-05T06:07:08.123456Z"},
      {123'456'789, "2024-03-05T06:07:08.123456789Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339(at(1709618828, c.nanos)), c.expected) << c.nanos;
  }
  EXPECT_EQ(rfc3339(at(1709618828, 0), UtcSuffix::Offset), "2024-03-05T06:07:08+00:00");
  EXPECT_EQ(rfc3339_micros(at(1709618828, 5'000)), "2024-03-05T06:07:08.000005Z");
}

TEST(Rfc3339, ParsesWhatItWritesAndOffsets) {
  auto t = at(1709618828, 123'456'789);
  EXPECT_EQ(parse_rfc3339(rfc3339(t)), t);
  // 08:07:08 at +02:00 is 06:07:08 UTC, the same second as 1709618828.
  EXPECT_EQ(parse_rfc3339("2024-03-05T08:07:08+02:00"), at(1709618828, 0));
  for (const char* bad : {"", "2024-03-05", "2024-03-05T06:07:08", "2024-13-05T06:07:08Z",
                          "2024-03-05T06:07:08Zjunk", "2024-02-30T06:07:08Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vorrel::core::time
