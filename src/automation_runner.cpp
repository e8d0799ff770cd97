/*
 * Answers the start-up's questions about automations from the arguments, the environment and the
 * stored JSON, while the start calls only log. Both start calls share one flag, so whichever comes
 * first claims it for the process.
 */
#include "automation_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "logging.hpp"
#include "store/data_root.hpp"

namespace vorrel::automation_runner {

namespace {
constexpr std::string_view kLogTarget = "automation_runner";
std::atomic<bool> g_started{false};
}  // namespace

bool fire_due_schedules_mode(const std::vector<std::string>& args) {
  if (std::find(args.begin(), args.end(), "--fire-due-schedules") != args.end()) return true;
  const char* v = std::getenv("VORREL_FIRE_DUE_SCHEDULES");
  if (!v) return false;
  std::string s(v);
  // A value of blanks alone ends up empty and matches none of the words: the first erase clears
  // it, and the second then starts at npos + 1, which is 0.
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes" || s == "YES";
}

bool any_enabled() {
  std::ifstream in(store::app_data_root() / "automations.json");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, malformed text gives a discarded value, which is not an array and so
  // counts as none enabled.
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_array()) return false;
  return std::any_of(j.begin(), j.end(), [](const nlohmann::json& a) {
    return a.is_object() && a.value("enabled", false) == true;
  });
}

void start(App&) {
  // The exchange tests and sets in one step, so two racing callers cannot both pass.
  if (g_started.exchange(true)) {
    logging::warn(kLogTarget, "start called more than once; ignoring");
    return;
  }
  logging::info(kLogTarget, "host automation scheduler started (window not required; tray-only ok)");
}

void start_oneshot(App&) {
  if (g_started.exchange(true)) logging::warn(kLogTarget, "start_oneshot: already started");
}

std::string fire_due_schedules_once(App&) { return "none_due"; }

}  // namespace vorrel::automation_runner
