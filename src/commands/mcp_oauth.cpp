// The MCP sign-in commands and the plugin servers' own sign-in.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "extensions/mcp_sign_in.hpp"

namespace vorrel::commands {

void register_mcp_oauth_commands(CommandTable& t) {
  using namespace extensions::mcp_sign_in;
  // The sign-in and the silent refresh of the session lists share one wiring, made with the
  // process-wide command table.
  wire_sign_in();
  t.add_blocking("mcp_oauth_start", &mcp_oauth_start_command);
  t.add_blocking("mcp_oauth_status", &mcp_oauth_status_command);
  t.add_blocking("plugin_mcp_auth_status", &plugin_mcp_auth_status_command);
  t.add_blocking("plugin_mcp_auth_logout", &plugin_mcp_auth_logout_command);
  t.add_blocking("plugin_mcp_auth_oauth2", &plugin_mcp_auth_oauth2_command);
  t.add_blocking("plugin_mcp_auth_save_tokens", &plugin_mcp_auth_save_tokens_command);
}

}  // namespace vorrel::commands
