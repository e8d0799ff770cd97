// Commands of the application itself that need no subsystem of their own: the in-app updater's
// status and what it may do.
#include "commands/app_update_commands.hpp"

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "desktop/desktop_notify.hpp"
#include "platform/shell.hpp"

namespace vorrel::commands {

namespace {

// Answered without reading the payload.
Result answer_true() {
  return Json(true);
}

Result desktop_notify_available() {
  return Json(desktop_notify::available());
}

Result updater_status(App& app) {
  std::string endpoint;
  if (auto* shell = platform::shell_of(app); shell && !shell->context().updater.endpoints.empty())
    endpoint = shell->context().updater.endpoints.front();
  return updater_status_json(endpoint);
}

}  // namespace

Json updater_status_json(std::string_view endpoint) {
  Json j;
  j["platformSupported"] = true;
  j["pluginEnabled"] = true;
  j["channel"] = "silent";
  j["endpoint"] = endpoint;
  return j;
}

void register_app_commands(CommandTable& t) {
  t.add_sync("is_updater_plugin_enabled", &answer_true);
  t.add_sync("desktop_notify_available", &desktop_notify_available);
  t.add_sync("is_auto_update_supported", &answer_true);
  t.add_sync("updater_status", &updater_status);
}

}  // namespace vorrel::commands
