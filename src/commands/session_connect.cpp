// Reading and connecting the live session.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/connect/commands.hpp"

namespace vorrel::commands {

void register_session_connect_commands(CommandTable& t) {
  t.add_async("session_get_state", &session_manager::session_get_state_command);
  t.add_async("session_connect", &session_manager::session_connect_command);
}

}  // namespace vorrel::commands
