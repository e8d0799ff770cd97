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

// Answered without reading the payload (the plugin's answer declared, the other not yet
// declared by the catalogue).
Answer<bool> answer_yes() {
  return true;
}
commands::Answer<bool> answer_true() {
  return true;
}

Answer<bool> desktop_notify_available() {
  return desktop_notify::available();
}

Answer<core::records::UpdaterStatus> updater_status(App& app) {
  std::string endpoint;
  if (auto* shell = platform::shell_of(app); shell && !shell->context().updater.endpoints.empty())
    endpoint = shell->context().updater.endpoints.front();
  return updater_status_record(endpoint);
}

}  // namespace

core::records::UpdaterStatus updater_status_record(std::string_view endpoint) {
  return {.endpoint = std::string(endpoint)};
}

Json updater_status_json(std::string_view endpoint) {
  return core::records::to_json(updater_status_record(endpoint));
}

void register_app_commands(CommandTable& t) {
  t.add_sync("is_updater_plugin_enabled", &answer_yes);
  t.add_sync("desktop_notify_available", &desktop_notify_available);
  t.add_sync("is_auto_update_supported", &answer_true);
  t.add_sync("updater_status", &updater_status);
}

}  // namespace vorrel::commands
