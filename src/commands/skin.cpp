// The skin commands: packs, imports, exports and the undo of an apply.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_skin_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
