// Commands of the quit conversation between the front end and the host.
#include "commands/table.hpp"
#include "app/pending_quit.hpp"

namespace vorrel::commands {

void register_app_lifecycle_commands(CommandTable& table) {
  table.add_sync("app_force_quit", [](Invocation& call) -> Result {
    pending_quit::force_quit(call.app());
    return Json(nullptr);
  });
  table.add_sync("app_cancel_pending_quit", [](Invocation&) -> Result {
    pending_quit::cancel();
    return Json(nullptr);
  });
}

}  // namespace vorrel::commands
