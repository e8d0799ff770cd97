// The doctor, support bundle, audit ledger and evidence commands.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_diagnostics_commands(CommandTable& t) { (void)t; }

}  // namespace vorrel::commands
