// The terminal tab commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_terminal_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
