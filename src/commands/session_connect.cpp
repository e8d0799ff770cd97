// Reading and connecting the live session, and the states of all the sessions held.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/connect/commands.hpp"

namespace vorrel::commands {

void register_session_connect_commands(CommandTable& t) {
  t.add_async("session_get_state", &session_manager::session_get_state_command);
  t.add_async("session_connect", &session_manager::session_connect_command);
  t.add_async("sessions_runtime_states", &session_manager::sessions_runtime_states_command);
}

}  // namespace vorrel::commands
