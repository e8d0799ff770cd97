#pragma once
// The automation scheduler as the start-up needs it. Placeholder until the automations module
// lands: the one-shot mode test, whether any automation is enabled, and start calls that only log.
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

}  // namespace vorrel::automation_runner
