// Commands of the quit conversation between the front end and the host.
#include "app/pending_quit.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

namespace {

// The quit conversation lives in the composition root, above this table; these two bind it.
Result app_force_quit(App& app) {
  pending_quit::force_quit(app);
  return Json(nullptr);
}

Result app_cancel_pending_quit() {
  pending_quit::cancel();
  return Json(nullptr);
}

}  // namespace

void register_app_lifecycle_commands(CommandTable& t) {
  t.add_sync("app_force_quit", &app_force_quit);
  t.add_sync("app_cancel_pending_quit", &app_cancel_pending_quit);
}

}  // namespace vorrel::commands
