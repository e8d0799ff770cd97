// Front-end commands of the support tools.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "diagnostics/support_commands.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::commands {

void register_support_commands(CommandTable& t) {
  t.add_async("reset_app_data", &support_bundle::reset_app_data_command);
}

}  // namespace vorrel::commands
