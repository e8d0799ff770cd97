// Sending a user message.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/turn/send_command.hpp"

namespace vorrel::commands {

void register_session_send_commands(CommandTable& t) {
  t.add_async("session_send", &session_manager::session_send_command);
}

}  // namespace vorrel::commands
