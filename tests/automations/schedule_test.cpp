// The next slot of an automation in two zones with clock changes, and the due rule.
#include "automations/schedule.hpp"

#include <ctime>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "support/standin_env.hpp"

namespace vorrel::automation_runner {
namespace {

using automation::Automation;
using automation::TimePoint;

// For literals in this file that are known to parse: the result is dereferenced without a check.
TimePoint at(const char* text) {
  return *core::time::parse_rfc3339(text);
}

// Turns a missing slot into a word, so the table can hold one kind of expected value and a
// mismatch prints as readable text.
std::string text_of(const std::optional<TimePoint>& t) {
  return t ? core::time::rfc3339(*t) : std::string("none");
}

// TZ is shared by the whole process, so each zone is set for one case and the former value is put
// back when the test ends.
class ScheduleTest : public ::testing::Test {
 protected:
  void use_zone(const std::string& zone) {
    env.set("TZ", zone);
    // The C library keeps the zone it last read; without this call the local-time conversions
    // could go on using the one before.
    tzset();
  }
  void TearDown() override {
    env.restore();
    // Needed after the restore for the same reason: later tests in this process would otherwise
    // compute in the last case's zone.
    tzset();
  }
  vorrel::testing::ScopedEnv env;
};

struct SlotCase {
  // `time` is wall-clock time in `zone`, while `after` and `expected` are UTC.
  std::string name, zone, frequency, time;
  // 0 is Sunday and 6 is Saturday: from Monday 2 March, {0, 6} gives Saturday the 7th.
  std::vector<std::uint8_t> weekdays;
  std::string after, expected;
};

// The slot has to lie strictly after the given moment. 09:00 in New York on 2 March is 14:00Z;
// asked at exactly 14:00Z, the answer is 14:00Z on the 3rd.
TEST_F(ScheduleTest, NextRunAfterFollowsTheTimeTheFrequencyAndTheZone) {
  // A local time that a clock change skips or repeats ends the search with no slot at all, not
  // with the next good day. Berlin has no 02:30 on 29 March 2026. The weekly case wants Monday the
  // 30th, but the search meets that Sunday first and so gives "none". New York moves to -04:00 on
  // 8 March, which is why 09:00 is 13:00Z from then on and 14:00Z before.
  const std::vector<SlotCase> cases = {
      // 2026-03-02 is a Monday; Berlin is +01:00 then, New York -05:00.
      {"daily later today",
       "Europe/Berlin",
       "daily",
       "09:00",
       {},
       "2026-03-02T07:30:00Z",
       "2026-03-02T08:00:00Z"},
      {"blanks and one-digit pieces",
       "Europe/Berlin",
       "daily",
       " 9:5 ",
       {},
       "2026-03-02T07:30:00Z",
       "2026-03-02T08:05:00Z"},
      {"plus signs",
       "Europe/Berlin",
       "daily",
       "+9:+5",
       {},
       "2026-03-02T07:30:00Z",
       "2026-03-02T08:05:00Z"},
      {"seconds ignored",
       "Europe/Berlin",
       "daily",
       "09:00:30",
       {},
       "2026-03-02T07:30:00Z",
       "2026-03-02T08:00:00Z"},
      {"past today is tomorrow",
       "America/New_York",
       "daily",
       "09:00",
       {},
       "2026-03-02T15:00:00Z",
       "2026-03-03T14:00:00Z"},
      {"exactly at the slot is the next day",
       "America/New_York",
       "daily",
       "09:00",
       {},
       "2026-03-02T14:00:00Z",
       "2026-03-03T14:00:00Z"},
      {"24:00", "Europe/Berlin", "daily", "24:00", {}, "2026-03-02T07:30:00Z", "none"},
      {"09:60", "Europe/Berlin", "daily", "09:60", {}, "2026-03-02T07:30:00Z", "none"},
      {"no minutes", "Europe/Berlin", "daily", "9", {}, "2026-03-02T07:30:00Z", "none"},
      {"a dash", "Europe/Berlin", "daily", "09-00", {}, "2026-03-02T07:30:00Z", "none"},
      {"a minus sign", "Europe/Berlin", "daily", "-9:00", {}, "2026-03-02T07:30:00Z", "none"},
      {"empty", "Europe/Berlin", "daily", "", {}, "2026-03-02T07:30:00Z", "none"},
      {"weekly on weekend days",
       "Europe/Berlin",
       "weekly",
       "09:00",
       {0, 6},
       "2026-03-02T07:30:00Z",
       "2026-03-07T08:00:00Z"},
      {"weekly on Sunday after Saturday's slot",
       "America/New_York",
       "weekly",
       "09:00",
       {0, 6},
       "2026-03-07T15:00:00Z",
       "2026-03-08T13:00:00Z"},
      {"weekly without days is daily",
       "Europe/Berlin",
       "weekly",
       "09:00",
       {},
       "2026-03-02T07:30:00Z",
       "2026-03-02T08:00:00Z"},
      {"weekly on day 7 never",
       "Europe/Berlin",
       "weekly",
       "09:00",
       {7},
       "2026-03-02T07:30:00Z",
       "none"},
      {"WEEKDAYS from a Friday evening",
       "America/New_York",
       "WEEKDAYS",
       "09:00",
       {},
       "2026-03-06T20:00:00Z",
       "2026-03-09T13:00:00Z"},
      {"Once is any day",
       "Europe/Berlin",
       "Once",
       "09:00",
       {},
       "2026-03-02T07:30:00Z",
       "2026-03-02T08:00:00Z"},
      {"Berlin spring gap met by the search",
       "Europe/Berlin",
       "daily",
       "02:30",
       {},
       "2026-03-28T12:00:00Z",
       "none"},
      {"Berlin autumn repeat met by the search",
       "Europe/Berlin",
       "daily",
       "02:30",
       {},
       "2026-10-24T12:00:00Z",
       "none"},
      {"a gap before the accepted weekday",
       "Europe/Berlin",
       "weekly",
       "02:30",
       {1},
       "2026-03-28T12:00:00Z",
       "none"},
      {"New York spring gap",
       "America/New_York",
       "daily",
       "02:30",
       {},
       "2026-03-07T12:00:00Z",
       "none"},
      {"New York autumn repeat",
       "America/New_York",
       "daily",
       "01:30",
       {},
       "2026-10-31T12:00:00Z",
       "none"},
      {"Berlin summer offset",
       "Europe/Berlin",
       "daily",
       "09:00",
       {},
       "2026-07-01T05:00:00Z",
       "2026-07-01T07:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_zone(c.zone);
    // A new record for each case, so nothing but the three fields set here differs from the
    // defaults.
    Automation a;
    a.frequency = c.frequency;
    a.time = c.time;
    a.weekdays = c.weekdays;
    EXPECT_EQ(text_of(next_run_after(a, at(c.after.c_str()))), c.expected);
  }
}

// With a stored next run, the automation is due from that instant on, however late it is. Without
// one, the time of day decides, and only a slot passed within the last 90 seconds counts, so an
// old slot is not fired long afterwards.
TEST_F(ScheduleTest, TheDueRuleUsesNextRunAtOrTheLast90Seconds) {
  use_zone("Europe/Berlin");
  Automation a;
  a.time = "09:00";  // 08:00Z on 2026-03-02
  struct Case {
    std::string name;
    // Empty means no stored next run, which sends the rule to the time of day, 08:00Z here.
    std::optional<std::string> next;
    std::string now;
    bool due;
  };
  // Both sides of each limit are tried: 89 s after the slot is due and 91 s is not; 0.4 s before
  // it already counts, 2 s before does not. The nanosecond case would fail if either moment were
  // cut to a coarser unit and rounded apart.
  const std::vector<Case> cases = {
      {"next run reached to the nanosecond", "2026-03-02T08:00:00.000000001Z",
       "2026-03-02T08:00:00.000000001Z", true},
      {"next run ahead", "2026-03-02T08:00:01Z", "2026-03-02T08:00:00Z", false},
      {"next run three days ago", "2026-02-27T08:00:00Z", "2026-03-02T12:00:00Z", true},
      {"slot 89 s ago", std::nullopt, "2026-03-02T08:01:29Z", true},
      {"slot 91 s ago", std::nullopt, "2026-03-02T08:01:31Z", false},
      {"slot 0.4 s ahead", std::nullopt, "2026-03-02T07:59:59.600Z", true},
      {"slot 2 s ahead", std::nullopt, "2026-03-02T07:59:58Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is shared by all cases, so an empty value has to be written as well, to clear the
    // one before.
    a.next_run_at = c.next ? std::optional<TimePoint>(at(c.next->c_str())) : std::nullopt;
    EXPECT_EQ(is_due(a, at(c.now.c_str())), c.due);
  }
}

}  // namespace
}  // namespace vorrel::automation_runner
