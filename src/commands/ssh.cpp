// SSH workspaces: the host list, host tests, shared connections, remote files, remote sessions,
// the side browser's tunnel and remote skills.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_ssh_commands(CommandTable& table) { (void)table; }

}  // namespace vorrel::commands
