#pragma once
// RFC 3339 time texts as the store files write them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::core::time {

using TimePoint = std::chrono::system_clock::time_point;

enum class UtcSuffix { Z, Offset };  // "...Z" or "...+00:00"

// UTC, with as many fraction digits as the value needs (none, 3, 6 or 9).
std::string rfc3339(TimePoint t, UtcSuffix suffix = UtcSuffix::Z);
// UTC with exactly six fraction digits and "Z" (log lines).
std::string rfc3339_micros(TimePoint t);
// The current time of the process clock, as `rfc3339`.
std::string now_rfc3339(UtcSuffix suffix = UtcSuffix::Z);

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM)"; lower-case t/z too.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// strftime-style formatting of the UTC or local calendar time.
std::string format_utc(TimePoint t, const char* pattern);
std::string format_local(TimePoint t, const char* pattern);
// Local time as "%Y-%m-%d %H:%M:%S.mmm +zzzz".
std::string local_millis_with_offset(TimePoint t);

}  // namespace vorrel::core::time
