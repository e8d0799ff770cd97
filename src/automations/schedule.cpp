#include "automations/schedule.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

#include "core/text.hpp"

namespace vorrel::automation_runner {

namespace {

using automation::TimePoint;

std::optional<std::uint32_t> parse_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// The instant of a local wall time, or nothing when that wall time is skipped or repeated.
std::optional<std::time_t> unique_local_instant(std::tm wall) {
  std::optional<std::time_t> found;
  for (int dst : {0, 1}) {
    std::tm probe = wall;
    probe.tm_isdst = dst;
    const std::time_t t = std::mktime(&probe);
    if (t == static_cast<std::time_t>(-1)) continue;
    std::tm back{};
    localtime_r(&t, &back);
    if (back.tm_year != wall.tm_year || back.tm_mon != wall.tm_mon ||
        back.tm_mday != wall.tm_mday || back.tm_hour != wall.tm_hour || back.tm_min != wall.tm_min)
      continue;
    if (found && *found != t) return std::nullopt;  // the wall time happens twice
    found = t;
  }
  return found;  // nothing: the wall time never happens
}

bool day_accepted(const automation::Automation& a, const std::string& frequency, int weekday) {
  if (frequency == "weekly" && !a.weekdays.empty())
    return std::find(a.weekdays.begin(), a.weekdays.end(), weekday) != a.weekdays.end();
  if (frequency == "weekdays") return weekday >= 1 && weekday <= 5;
  return true;
}

}  // namespace

std::optional<TimeOfDay> parse_time_of_day(std::string_view text) {
  std::string_view rest = core::text::trim(text);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_piece(rest.substr(0, colon));
  rest.remove_prefix(colon + 1);
  const auto minute = parse_piece(rest.substr(0, rest.find(':')));
  if (!hour || !minute || *hour > 23 || *minute > 59) return std::nullopt;
  return TimeOfDay{*hour, *minute};
}

std::string lower_frequency(std::string_view frequency) {
  std::string out(frequency);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return out;
}

std::optional<TimePoint> next_run_after(const automation::Automation& a, TimePoint after) {
  const auto time = parse_time_of_day(a.time);
  if (!time) return std::nullopt;
  const std::string frequency = lower_frequency(a.frequency);
  tzset();
  const std::time_t start =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(after));
  std::tm base{};
  localtime_r(&start, &base);
  for (int i = 0; i < 14; ++i) {
    std::tm wall{};
    wall.tm_year = base.tm_year;
    wall.tm_mon = base.tm_mon;
    wall.tm_mday = base.tm_mday + i;
    wall.tm_hour = 12;  // normalise the date first, away from any clock change
    wall.tm_isdst = -1;
    if (std::mktime(&wall) == static_cast<std::time_t>(-1)) return std::nullopt;
    wall.tm_hour = static_cast<int>(time->hour);
    wall.tm_min = static_cast<int>(time->minute);
    wall.tm_sec = 0;
    const auto instant = unique_local_instant(wall);
    if (!instant) return std::nullopt;
    const auto slot = std::chrono::system_clock::from_time_t(*instant);
    if (slot <= after) continue;
    std::tm local{};
    localtime_r(&*instant, &local);
    if (day_accepted(a, frequency, local.tm_wday)) return slot;
  }
  return std::nullopt;
}

bool is_due(const automation::Automation& a, TimePoint now) {
  if (a.next_run_at) return *a.next_run_at <= now;
  const auto slot = next_run_after(a, now - std::chrono::seconds(90));
  if (!slot) return false;
  const auto d = std::chrono::duration_cast<std::chrono::seconds>(now - *slot).count();
  return d >= 0 && d <= 89;
}

}  // namespace vorrel::automation_runner
