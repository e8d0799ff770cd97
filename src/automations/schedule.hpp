#pragma once
// When an automation is due: its time of day in the local zone (`TZ` when set, else the
// system's), the days its frequency allows, and the due rule the scheduler applies.
#include <optional>
#include <string_view>

#include "automations/record.hpp"

namespace vorrel::automation_runner {

struct TimeOfDay {
  unsigned hour = 0;
  unsigned minute = 0;
};

// "HH:MM" trimmed, each piece an unsigned decimal that may carry one leading "+"; pieces after
// the second are ignored. Nothing for fewer than two pieces, a bad piece, hour > 23, minute > 59.
std::optional<TimeOfDay> parse_time_of_day(std::string_view text);

// The frequency in ASCII lower case.
std::string lower_frequency(std::string_view frequency);

// The first slot strictly after `after`: the automation's local time on one of the 14 days
// from the local date of `after` that the frequency accepts. Nothing when the time does not
// parse, no day qualifies, or a day examined before the slot has that local time twice or not
// at all (a clock change).
std::optional<automation::TimePoint> next_run_after(const automation::Automation& a,
                                                    automation::TimePoint after);

// Due at `now`: `nextRunAt` reached, or without one a slot reached less than 90 s ago (a slot
// under one second ahead counts as reached).
bool is_due(const automation::Automation& a, automation::TimePoint now);

}  // namespace vorrel::automation_runner
