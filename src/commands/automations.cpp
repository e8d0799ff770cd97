// The automation commands: scheduled prompts, the runner's state and the login keep-alive.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_automation_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
