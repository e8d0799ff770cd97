// The MCP server commands of Settings > Extensions.
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_mcp_commands(CommandTable& t) { (void)t; }

}  // namespace vorrel::commands
