#pragma once
// The automation scheduler as the start-up needs it. Placeholder until the automations module
// lands: the one-shot mode test, whether any automation is enabled, and start calls that only log.
#include <expected>
#include <string>
#include <vector>

namespace vorrel {
class App;
}

namespace vorrel::automation_runner {

// "--fire-due-schedules" among the arguments, or `VORREL_FIRE_DUE_SCHEDULES` trimmed is "1",
// "true", "TRUE", "yes" or "YES".
bool fire_due_schedules_mode(const std::vector<std::string>& args);
// At least one record of `automations.json` has `enabled` true (an unreadable file: none).
bool any_enabled();
void start(App& app);
void start_oneshot(App& app);
// Fires at most one due schedule; the outcome kind ("none_due", ...).
std::string fire_due_schedules_once(App& app);

// The keep-alive agent that fires due schedules while the application is not running: a
// systemd user timer (`<config>/systemd/user/vorrel-app-schedules.{service,timer}`) running
// this executable with "--fire-due-schedules" every minute. Install writes both units and
// enables the timer; it fails (and leaves no units behind) when `systemctl --user` cannot.
// Remove disables the timer when systemctl is present and deletes the units.
std::expected<void, std::string> install_schedules_launch_agent();
std::expected<void, std::string> remove_schedules_launch_agent();

}  // namespace vorrel::automation_runner
