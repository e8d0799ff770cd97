// Commands of the quit conversation between the front end and the host.
#include "commands/table.hpp"
#include "core/pending_quit_control.hpp"

namespace vorrel::commands {

void register_app_lifecycle_commands(CommandTable& table) {
  table.add_sync("app_force_quit", [](Invocation& call) -> Result {
    call.state<core::PendingQuitControl>("pendingQuit")->force_quit();
    return Json(nullptr);
  });
  table.add_sync("app_cancel_pending_quit", [](Invocation& call) -> Result {
    call.state<core::PendingQuitControl>("pendingQuit")->cancel();
    return Json(nullptr);
  });
}

}  // namespace vorrel::commands
