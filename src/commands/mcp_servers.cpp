// The MCP server commands of Settings > Extensions.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "extensions/mcp_commands.hpp"

namespace vorrel::commands {

// The whole family is async, including the plain read extensions_get, so these handlers do not
// follow the read-blocking, write-async split seen in the provider commands. Skills are switched
// here too, beside the MCP servers.
void register_mcp_commands(CommandTable& t) {
  using namespace extensions::mcp_commands;
  t.add_async("extensions_get", &extensions_get_command);
  t.add_async("extensions_set_mcp", &extensions_set_mcp_command);
  t.add_async("extensions_enable_all_mcp", &extensions_enable_all_mcp_command);
  t.add_async("extensions_set_skill", &extensions_set_skill_command);
  t.add_async("extensions_enable_all_skills", &extensions_enable_all_skills_command);
  t.add_async("mcp_add", &mcp_add_command);
  t.add_async("mcp_remove", &mcp_remove_command);
  t.add_async("inspect_mcp", &inspect_mcp_command);
}

}  // namespace vorrel::commands
