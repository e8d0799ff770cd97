// The hooks, managed set-up and last-chat commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_hooks_setup_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
