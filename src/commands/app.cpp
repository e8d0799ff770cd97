// Commands of the application itself that need no subsystem of their own.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

namespace {

// Answered without reading the payload.
Result answer_true() {
  return Json(true);
}

}  // namespace

void register_app_commands(CommandTable& t) {
  t.add_sync("is_updater_plugin_enabled", &answer_true);
  t.add_sync("desktop_notify_available", &answer_true);
  t.add_sync("is_auto_update_supported", &answer_true);
}

}  // namespace vorrel::commands
