// The skill and project inspection commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_skills_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
