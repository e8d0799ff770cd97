/*
 * Turns the page's automation requests into changes of the stored list. Create and update go
 * through with_input, which decodes the JSON, and then through check_texts, which holds the fields
 * to their limits before a record takes them. Date-times pass through parse_date_time, which
 * checks the shape, then the values, and only then converts. Failures travel back as text in the
 * expected value, and the list is changed inside callbacks given to update_automations or
 * edit_automation.
 */
#include "automations/automation_commands.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "automations/automation_runner.hpp"
#include "automations/keepalive.hpp"
#include "automations/schedule.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "settings/file.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::automation {

namespace {

using commands::Json;

// A week has seven days; a list of more names some twice.
constexpr std::size_t kMaxWeekdays = 7;

// Names a JSON value for the "invalid type" messages. Floats are tested before numbers in general,
// because is_number holds for both: 1.5 gives "floating point `1.5`" and 3 gives "integer `3`".
std::string found_text(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return fmt::format("boolean `{}`", v.get<bool>());
  if (v.is_string()) return fmt::format("string \"{}\"", v.get<std::string>());
  if (v.is_number_float()) return fmt::format("floating point `{}`", v.dump());
  if (v.is_number()) return fmt::format("integer `{}`", v.dump());
  if (v.is_array()) return "sequence";
  return "map";
}

// A missing key and a null both give an empty optional, and a value of another type is an error.
// The outer expected tells failure apart from absence.
std::expected<std::optional<std::string>, std::string> opt_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected(fmt::format("invalid type: {}, expected a string", found_text(*it)));
  return std::optional<std::string>(it->get<std::string>());
}

// Absence and blankness stay apart: nullopt remains nullopt, while a text of blanks becomes a
// present, empty string, which a later value_or does not replace.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string(core::text::trim_unicode(*s));
}

// Every field the record stores, held to its limit before anything is read or written.
std::expected<void, std::string> check_limits(const AutomationInput& input) {
  using namespace core::limits;
  if (auto ok = check_text("title", input.title, kMaxNameBytes); !ok) return ok;
  if (auto ok = check_text("prompt", input.prompt, kMaxTextBytes); !ok) return ok;
  // Pointers spare a copy of each text, and the names are the page's own keys, so that a refusal
  // names the field as the page sent it.
  const std::pair<std::string_view, const std::optional<std::string>*> names[] = {
      {"projectId", &input.project_id}, {"modelId", &input.model_id}, {"effort", &input.effort},
      {"frequency", &input.frequency},  {"time", &input.time},        {"notify", &input.notify}};
  for (const auto& [key, text] : names)
    if (auto ok = check_text(key, *text, kMaxNameBytes); !ok) return ok;
  if (input.weekdays && input.weekdays->size() > kMaxWeekdays)
    return std::unexpected(too_many("weekdays", input.weekdays->size(), kMaxWeekdays));
  return {};
}

// Limits are measured on the text as sent, before trimming. The trimmed texts are written to the
// two out parameters, and title may already be set when the prompt is refused, so a caller that
// edits a live record has to pass temporaries.
std::expected<void, std::string> check_texts(const AutomationInput& input, std::string& title,
                                             std::string& prompt) {
  if (auto ok = check_limits(input); !ok) return ok;
  title = core::text::trim_unicode(input.title);
  if (title.empty()) return std::unexpected("title empty");
  prompt = core::text::trim_unicode(input.prompt);
  if (prompt.empty()) return std::unexpected("prompt empty");
  return {};
}

// Only a decoding error gets the command's name in front, as in "invalid args `input` for command
// `automation_create`: missing field `title`". An error from the body is passed on as it is.
commands::Answer<Automation> with_input(
    std::string_view command, const Json& value,
    const std::function<commands::Answer<Automation>(const AutomationInput&)>& body) {
  auto input = input_from_json(value);
  if (!input)
    return std::unexpected(
        fmt::format("invalid args `input` for command `{}`: {}", command, input.error()));
  return body(*input);
}

// Reads two characters without checking them: the caller must know that digits stand at `at` and
// `at + 1`. "47" gives 4 * 10 + 7 = 47.
int two_digits(std::string_view s, std::size_t at) {
  return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The values of a text already known to have the date-time's shape: a field beyond its range,
// a day the month does not have, the offset "-00:00" (which says the local offset is unknown)
// and a leap second (a time point cannot hold one) are each refused in their own words.
std::expected<void, std::string> check_fields(std::string_view s) {
  const int year = two_digits(s, 0) * 100 + two_digits(s, 2);
  const int month = two_digits(s, 5), day = two_digits(s, 8);
  const int hour = two_digits(s, 11), minute = two_digits(s, 14), second = two_digits(s, 17);
  // Second 60 is let through here so that a leap second gets its own message at the end, and only
  // when the date itself exists.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::unexpected("input is out of range");
  // The search starts at 19, just past the seconds, because the date's own hyphens would match
  // earlier. The shape check guarantees a hit, with at most a fraction in between.
  const auto zone = s.find_first_of("Zz+-", 19);
  if (s[zone] == '+' || s[zone] == '-') {
    const int offset_hours = two_digits(s, zone + 1), offset_minutes = two_digits(s, zone + 4);
    if (offset_hours > 23 || offset_minutes > 59) return std::unexpected("input is out of range");
    if (s[zone] == '-' && offset_hours == 0 && offset_minutes == 0)
      return std::unexpected("input is not enough for unique date and time");
  }
  // Catches what the plain ranges cannot: 2023-02-29 has a day within 1 to 31, but that February
  // ends at 28.
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::unexpected("no possible date and time matching input");
  if (second == 60) return std::unexpected("bad or unsupported format string");
  return {};
}

}  // namespace

// The order of the steps matters: check_fields indexes fixed positions and looks for the zone
// without testing for a miss, so it may run only after the whole shape has been accepted.
std::expected<TimePoint, std::string> parse_date_time(std::string_view s) {
  constexpr std::string_view kShape = "0000-00-00T00:00:00";
  if (s.size() < kShape.size()) return std::unexpected("premature end of input");
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = s[i];
    // In the pattern a 0 stands for any digit and T also accepts t or a space; the hyphens and
    // colons must match exactly.
    const bool ok = kShape[i] == '0'   ? (c >= '0' && c <= '9')
                    : kShape[i] == 'T' ? (c == 'T' || c == 't' || c == ' ')
                                       : c == kShape[i];
    if (!ok) return std::unexpected("input contains invalid characters");
  }
  std::size_t pos = kShape.size();
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A point needs at least one digit after it: a text ending in "00." is premature, while "00.Z"
    // has an invalid character.
    if (pos == start)
      return std::unexpected(pos == s.size() ? "premature end of input"
                                             : "input contains invalid characters");
  }
  // A date-time without a zone stops here, since it would not name one instant.
  if (pos == s.size()) return std::unexpected("premature end of input");
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    // The loop starts at 1 because the sign has been matched already; the plus in the pattern only
    // holds its place, so "-05:30" fits as well.
    constexpr std::string_view kOffset = "+00:00";
    for (std::size_t i = 1; i < kOffset.size(); ++i) {
      if (pos + i >= s.size()) return std::unexpected("premature end of input");
      const char c = s[pos + i];
      if (kOffset[i] == '0' ? !(c >= '0' && c <= '9') : c != ':')
        return std::unexpected("input contains invalid characters");
    }
    pos += kOffset.size();
  } else {
    return std::unexpected("input contains invalid characters");
  }
  // Whatever follows the zone is refused, such as the second Z in "ZZ".
  if (pos != s.size()) return std::unexpected("trailing input");
  if (auto fields = check_fields(s); !fields) return std::unexpected(fields.error());
  // The conversion can still refuse a text that passed both checks, and that is reported as a
  // range error.
  auto t = core::time::parse_rfc3339(s);
  if (!t) return std::unexpected("input is out of range");
  return *t;
}

// Decodes in a fixed order and returns the first problem met. Keys it does not know are ignored,
// and lengths are left to check_limits.
std::expected<AutomationInput, std::string> input_from_json(const Json& o) {
  if (!o.is_object())
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct AutomationInput", found_text(o)));
  AutomationInput in;
  // These two are required: a missing key has its own message, while a null counts as a wrong
  // type.
  for (auto [key, member] : {std::pair{"title", &in.title}, std::pair{"prompt", &in.prompt}}) {
    auto it = o.find(key);
    if (it == o.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string())
      return std::unexpected(fmt::format("invalid type: {}, expected a string", found_text(*it)));
    *member = it->get<std::string>();
  }
  if (auto it = o.find("enabled"); it != o.end() && !it->is_null()) {
    if (!it->is_boolean())
      return std::unexpected(fmt::format("invalid type: {}, expected a boolean", found_text(*it)));
    in.enabled = it->get<bool>();
  }
  for (auto [key, member] :
       {std::pair{"projectId", &in.project_id}, std::pair{"modelId", &in.model_id},
        std::pair{"effort", &in.effort}, std::pair{"frequency", &in.frequency},
        std::pair{"time", &in.time}, std::pair{"notify", &in.notify}}) {
    auto text = opt_text(o, key);
    if (!text) return std::unexpected(text.error());
    *member = std::move(*text);
  }
  if (auto it = o.find("weekdays"); it != o.end() && !it->is_null()) {
    if (!it->is_array())
      return std::unexpected(fmt::format("invalid type: {}, expected a sequence", found_text(*it)));
    std::vector<std::uint8_t> days;
    for (const auto& d : *it) {
      // A number written as 3.0 is a float to the JSON library and is refused, even though its
      // value is whole.
      if (!d.is_number_integer())
        return std::unexpected(fmt::format("invalid type: {}, expected u8", found_text(d)));
      // The library keeps unsigned and signed integers apart, so each is compared in its own type.
      // 0 and 255 pass; -1 and 256 are refused, which makes the narrowing below lossless.
      if (d.is_number_unsigned() ? d.get<std::uint64_t>() > 255
                                 : (d.get<std::int64_t>() < 0 || d.get<std::int64_t>() > 255))
        return std::unexpected(fmt::format("invalid value: integer `{}`, expected u8", d.dump()));
      days.push_back(static_cast<std::uint8_t>(d.get<std::int64_t>()));
    }
    in.weekdays = std::move(days);
  }
  auto next = opt_text(o, "nextRunAt");
  if (!next) return std::unexpected(next.error());
  if (*next) {
    auto t = parse_date_time(**next);
    if (!t) return std::unexpected(t.error());
    in.next_run_at = *t;
  }
  return in;
}

// The record is complete before the store is touched, so refused texts or a failed id leave the
// list as it was.
std::expected<Automation, std::string> create_automation(const AutomationInput& input) {
  Automation a;
  if (auto ok = check_texts(input, a.title, a.prompt); !ok) return std::unexpected(ok.error());
  // One clock reading serves both stamps, so a new record starts with them equal.
  a.created_at = a.updated_at = core::clock().now();
  auto id = store::new_uuid_v4();
  if (!id) return std::unexpected("random source: " + id.error());
  a.id = *id;
  a.enabled = input.enabled.value_or(true);
  a.project_id = input.project_id;
  a.model_id = input.model_id;
  a.effort = input.effort;
  // Defaults apply only to absent fields: with none of them sent, the record runs daily at 09:00
  // and notifies on all.
  a.frequency = trimmed(input.frequency).value_or("daily");
  a.time = trimmed(input.time).value_or("09:00");
  a.weekdays = input.weekdays.value_or(std::vector<std::uint8_t>{});
  a.notify = trimmed(input.notify).value_or("all");
  a.next_run_at = input.next_run_at;
  auto done =
      update_automations([&](std::vector<Automation>& list) -> std::expected<bool, std::string> {
        // New records go to the front, so the list order is not the order of creation.
        list.insert(list.begin(), a);
        return true;
      });
  if (!done) return std::unexpected(done.error());
  return a;
}

// An absent field means one of two things here: project, model and effort are cleared by it, while
// the other optional fields keep their stored value.
std::expected<Automation, std::string> update_automation(std::string_view id,
                                                         const AutomationInput& input) {
  return edit_automation(id, [&](Automation& a) -> std::expected<void, std::string> {
    // The texts are checked into temporaries, so a refusal leaves the record's title and prompt
    // unchanged.
    std::string title, prompt;
    if (auto ok = check_texts(input, title, prompt); !ok) return ok;
    a.title = std::move(title);
    a.prompt = std::move(prompt);
    if (input.enabled) a.enabled = *input.enabled;
    // Assigned without a test, because an empty optional is itself a valid value for these three:
    // no project, no chosen model or effort.
    a.project_id = input.project_id;
    a.model_id = input.model_id;
    a.effort = input.effort;
    if (input.frequency) a.frequency = *trimmed(input.frequency);
    if (input.time) a.time = *trimmed(input.time);
    if (input.notify) a.notify = *trimmed(input.notify);
    if (input.weekdays) a.weekdays = *input.weekdays;
    // An update can move the next slot but not clear it; automation_mark_run_command can do both.
    if (input.next_run_at) a.next_run_at = input.next_run_at;
    return {};
  });
}

std::expected<void, std::string> delete_automation(std::string_view id) {
  return update_automations([&](std::vector<Automation>& list) -> std::expected<bool, std::string> {
    // The count of erased records is what tells an unknown id from a deletion, so deleting the
    // same id twice fails the second time.
    const auto removed = std::erase_if(list, [&](const Automation& a) { return a.id == id; });
    if (removed == 0) return std::unexpected("automation not found");
    return true;
  });
}

commands::Answer<std::vector<Automation>> automations_list_command() {
  return load_automations();
}

commands::Answer<Automation> automation_create_command(InputArgs args) {
  return with_input("automation_create", args.input,
                    [](const AutomationInput& input) { return create_automation(input); });
}

commands::Answer<Automation> automation_update_command(IdInputArgs args) {
  // Capturing args by reference is sound because with_input calls the body before it returns.
  return with_input("automation_update", args.input, [&](const AutomationInput& input) {
    return update_automation(args.id, input);
  });
}

// Success has nothing to report, so the answer is a null.
commands::Answer<std::nullptr_t> automation_delete_command(IdArgs args) {
  if (auto done = delete_automation(args.id); !done) return std::unexpected(done.error());
  return nullptr;
}

commands::Answer<Automation> automation_set_enabled_command(SetEnabledArgs args) {
  return set_automation_enabled(args.id, args.enabled);
}

// Both times are parsed before the record is opened, so a malformed one changes nothing.
commands::Answer<Automation> automation_mark_run_command(MarkRunArgs args) {
  auto last = parse_date_time(args.last_run_at);
  if (!last) return std::unexpected(last.error());
  std::optional<TimePoint> next;
  // An absent and an empty next time both leave `next` unset, and the edit below then clears the
  // stored slot.
  if (args.next_run_at && !args.next_run_at->empty()) {
    auto parsed = parse_date_time(*args.next_run_at);
    if (!parsed) return std::unexpected(parsed.error());
    next = *parsed;
  }
  return edit_automation(args.id, [&](Automation& a) -> std::expected<void, std::string> {
    a.last_run_at = *last;
    a.next_run_at = next;
    // A one-time prompt that has run is done, as after a fire of the runner: left on without a
    // next slot, it would fire again at its time the next day.
    if (automation_runner::lower_frequency(a.frequency) == "once") a.enabled = false;
    return {};
  });
}

commands::Answer<core::records::AutomationRunnerStatus> automation_runner_status_command() {
  return automation_runner::runner_status();
}

commands::Answer<core::records::KeepAliveStatus> schedules_launch_agent_status_command() {
  // The setting is loaded anew for each call, so the status reflects what is stored now.
  return launch_agent_status(store::load_settings().schedules_launch_agent);
}

commands::Answer<core::records::KeepAliveStatus> schedules_launch_agent_set_enabled_command(
    EnabledArgs args) {
  return set_schedules_launch_agent(args.enabled);
}

commands::Answer<std::string> schedules_launch_agent_reveal_helper_command() {
  return reveal_schedules_helper();
}

}  // namespace vorrel::automation
