/*
 * Turns time points into text and RFC 3339 text back into time points. The formatters share one
 * path: `split` separates whole seconds from nanoseconds, the C library breaks the seconds into
 * calendar fields in UTC or local time, and `strftime_tm` writes them, with any fraction appended
 * by hand because `strftime` has none. `parse_rfc3339` goes the other way and answers nothing for
 * text it can't read in full.
 */
#include "core/time.hpp"

#include <ctime>

#include <fmt/format.h>

#include "core/clock.hpp"

namespace vorrel::core::time {

namespace {

struct Split {
  std::time_t seconds;
  long nanos;
};

Split split(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1'000'000'000;
  long long rem = ns % 1'000'000'000;
  // Division rounds toward zero, so a time before 1970 leaves a negative remainder. For -1 ns,
  // secs = 0 and rem = -1 become -1 and 999'999'999, which keeps `nanos` within 0 to 999'999'999.
  if (rem < 0) {
    rem += 1'000'000'000;
    secs -= 1;
  }
  return {static_cast<std::time_t>(secs), static_cast<long>(rem)};
}

std::string strftime_tm(const std::tm& tm, const char* pattern) {
  char buf[128];
  // `strftime` returns 0 when the text does not fit into `buf`, whose content is then undefined;
  // using `n` gives an empty string in that case.
  std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string rfc3339(TimePoint t, UtcSuffix suffix) {
  auto [secs, nanos] = split(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  std::string out = strftime_tm(tm, "%Y-%m-%dT%H:%M:%S");
  // Uses the shortest of 3, 6 or 9 digits that loses nothing: 120'000'000 gives ".120", 1'500
  // gives ".000001500", and a whole second has no fraction at all.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", nanos);
    }
  }
  out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
  return out;
}

std::string rfc3339_micros(TimePoint t) {
  auto [secs, nanos] = split(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return strftime_tm(tm, "%Y-%m-%dT%H:%M:%S") + fmt::format(".{:06}Z", nanos / 1'000);
}

std::string now_rfc3339(UtcSuffix suffix) {
  return rfc3339(core::clock().now(), suffix);
}

std::optional<TimePoint> parse_rfc3339(std::string_view s) {
  auto digits = [&](std::size_t pos, std::size_t count) -> std::optional<int> {
    if (pos + count > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The second was read from positions 17 and 18, so the text has at least 19 bytes and these
  // indexes exist.
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
      s[13] != ':' || s[16] != ':')
    return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    long long scale = 100'000'000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are read but dropped, as `scale` has reached 0. ".25" adds
      // 200'000'000 and 50'000'000.
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  int offset_minutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
    if (!oh || !om || pos + 3 >= s.size() || s[pos + 3] != ':') return std::nullopt;
    offset_minutes = (*oh * 60 + *om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  using namespace std::chrono;
  auto ymd = year_month_day{std::chrono::year{*year}, std::chrono::month{unsigned(*month)},
                            std::chrono::day{unsigned(*day)}};
  // Catches days the range check above lets through, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00+02:00 is 10:00. A second of 60 simply runs into
  // the next minute.
  auto tp =
      sys_days{ymd} + hours{*hour} + minutes{*minute} + seconds{*second} - minutes{offset_minutes};
  return time_point_cast<system_clock::duration>(tp + nanoseconds{nanos});
}

std::string format_utc(TimePoint t, const char* pattern) {
  auto secs = split(t).seconds;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return strftime_tm(tm, pattern);
}

std::string format_local(TimePoint t, const char* pattern) {
  auto secs = split(t).seconds;
  std::tm tm{};
  localtime_r(&secs, &tm);
  return strftime_tm(tm, pattern);
}

// The fraction is cut, not rounded, so 999'999'999 ns shows as ".999" and never needs a carry into
// the seconds. The zone offset comes from the same `tm`, so it is the one in force at `t`.
std::string local_millis_with_offset(TimePoint t) {
  auto [secs, nanos] = split(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return strftime_tm(tm, "%Y-%m-%d %H:%M:%S") + fmt::format(".{:03} ", nanos / 1'000'000) +
         strftime_tm(tm, "%z");
}

}  // namespace vorrel::core::time
