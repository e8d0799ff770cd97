// Commands of the quit conversation between the front end and the host.
#include <memory>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/pending_quit_control.hpp"

namespace vorrel::commands {

namespace {

// The quit conversation lives in the composition root, above this table; it is reached through
// the control it registered as managed state.
struct PendingQuitArgs {
  std::shared_ptr<core::PendingQuitControl> quit;
  static constexpr auto fields() {
    return std::tuple{commands::state("pendingQuit", &PendingQuitArgs::quit)};
  }
};

commands::Answer<std::nullptr_t> app_force_quit(PendingQuitArgs args) {
  args.quit->force_quit();
  return nullptr;
}

commands::Answer<std::nullptr_t> app_cancel_pending_quit(PendingQuitArgs args) {
  args.quit->cancel();
  return nullptr;
}

}  // namespace

void register_app_lifecycle_commands(CommandTable& t) {
  t.add_sync("app_force_quit", &app_force_quit);
  t.add_sync("app_cancel_pending_quit", &app_cancel_pending_quit);
}

}  // namespace vorrel::commands
