#include "commands/table.hpp"

namespace vorrel::commands {

// Each command module's registration function.
void register_app_commands(CommandTable& table);

void register_all(CommandTable& table) {
  register_app_commands(table);
}

}  // namespace vorrel::commands
