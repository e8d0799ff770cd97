// The remote mirror's settings commands: start, stop, status, access and token rotation.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_mirror_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
