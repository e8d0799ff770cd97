// The side browser and download commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_side_browser_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
