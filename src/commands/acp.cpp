// The connection checks of an agent reached over TCP.
#include "acp_client/probe_commands.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_acp_commands(CommandTable& t) {
  t.add_async("acp_server_probe", &acp_client::acp_server_probe_command);
  t.add_async("acp_test_connection", &acp_client::acp_test_connection_command);
}

}  // namespace vorrel::commands
