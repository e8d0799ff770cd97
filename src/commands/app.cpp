// Commands of the application itself that need no subsystem of their own.
#include "commands/table.hpp"

namespace vorrel::commands {

void register_app_commands(CommandTable& table) {
  // Answered without reading the payload.
  auto always_true = [](Invocation&) -> Result { return Json(true); };
  table.add_sync("is_updater_plugin_enabled", always_true);
  table.add_sync("desktop_notify_available", always_true);
  table.add_sync("is_auto_update_supported", always_true);
}

}  // namespace vorrel::commands
