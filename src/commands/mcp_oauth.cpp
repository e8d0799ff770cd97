// The MCP sign-in commands and the plugin servers' own sign-in.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_mcp_oauth_commands(CommandTable& /*table*/) {}

}  // namespace vorrel::commands
