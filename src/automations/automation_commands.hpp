#pragma once
// The automation commands of the page: list, create, edit, delete, switch and mark scheduled
// prompts, the runner's state, and the login keep-alive.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "automations/record.hpp"
#include "core/command_types.hpp"

namespace vorrel::automation {

// The editable fields the page sends; `nullopt` for a missing key or null.
struct AutomationInput {
  std::string title;
  std::string prompt;
  std::optional<bool> enabled;
  std::optional<std::string> project_id, model_id, effort, frequency, time;
  std::optional<std::vector<std::uint8_t>> weekdays;
  std::optional<std::string> notify;
  std::optional<TimePoint> next_run_at;
};

// The argument `input` decoded; the reason names what is wrong, in the argument decoder's words.
std::expected<AutomationInput, std::string> input_from_json(const commands::Json& value);

// An RFC 3339 date-time with "Z" or an offset, converted to UTC; the parser's message on failure:
// "premature end of input", "input contains invalid characters", "trailing input",
// "input is out of range" (a field beyond its range), "no possible date and time matching input"
// (a day the month lacks), "input is not enough for unique date and time" (the unknown offset
// "-00:00") or "bad or unsupported format string" (a leap second).
std::expected<TimePoint, std::string> parse_date_time(std::string_view text);

struct InputArgs {
  commands::Json input;
  static constexpr auto fields() { return std::tuple{commands::arg("input", &InputArgs::input)}; }
};
struct IdInputArgs {
  std::string id;
  commands::Json input;
  static constexpr auto fields() {
    return std::tuple{commands::arg("id", &IdInputArgs::id),
                      commands::arg("input", &IdInputArgs::input)};
  }
};
struct IdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{commands::arg("id", &IdArgs::id)}; }
};
struct SetEnabledArgs {
  std::string id;
  bool enabled = false;
  static constexpr auto fields() {
    return std::tuple{commands::arg("id", &SetEnabledArgs::id),
                      commands::arg("enabled", &SetEnabledArgs::enabled)};
  }
};
struct MarkRunArgs {
  std::string id;
  std::string last_run_at;
  std::optional<std::string> next_run_at;
  static constexpr auto fields() {
    return std::tuple{commands::arg("id", &MarkRunArgs::id),
                      commands::arg("lastRunAt", &MarkRunArgs::last_run_at),
                      commands::arg("nextRunAt", &MarkRunArgs::next_run_at)};
  }
};
struct EnabledArgs {
  bool enabled = false;
  static constexpr auto fields() {
    return std::tuple{commands::arg("enabled", &EnabledArgs::enabled)};
  }
};

commands::Answer<std::vector<Automation>> automations_list_command();
commands::Answer<Automation> automation_create_command(InputArgs args);
commands::Answer<Automation> automation_update_command(IdInputArgs args);
commands::Answer<std::nullptr_t> automation_delete_command(IdArgs args);
commands::Answer<Automation> automation_set_enabled_command(SetEnabledArgs args);
commands::Answer<Automation> automation_mark_run_command(MarkRunArgs args);
commands::Answer<core::records::AutomationRunnerStatus> automation_runner_status_command();
commands::Answer<core::records::KeepAliveStatus> schedules_launch_agent_status_command();
commands::Answer<core::records::KeepAliveStatus> schedules_launch_agent_set_enabled_command(
    EnabledArgs args);
commands::Answer<std::string> schedules_launch_agent_reveal_helper_command();

// The bodies with the input already decoded.
std::expected<Automation, std::string> create_automation(const AutomationInput& input);
std::expected<Automation, std::string> update_automation(std::string_view id,
                                                         const AutomationInput& input);
std::expected<void, std::string> delete_automation(std::string_view id);

}  // namespace vorrel::automation
