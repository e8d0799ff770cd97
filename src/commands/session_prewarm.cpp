// Readying an agent process ahead of the next session.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/connect/prewarm.hpp"

namespace vorrel::commands {

void register_session_prewarm_commands(CommandTable& t) {
  t.add_async("session_prewarm", &session_manager::connect::session_prewarm_command);
}

}  // namespace vorrel::commands
