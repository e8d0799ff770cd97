// Commands that answer the agent's permission, plan and question gates, and stop a turn.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/turn/stop.hpp"

namespace vorrel::commands {

void register_session_gate_commands(CommandTable& t) {
  namespace gates = session_manager::gates;
  t.add_async("session_resolve_permission", &gates::session_resolve_permission_command);
  t.add_async("session_resolve_plan", &gates::session_resolve_plan_command);
  t.add_async("session_resolve_ask_user", &gates::session_resolve_ask_user_command);
  t.add_async("session_pending_permission", &gates::session_pending_permission_command);
  t.add_async("session_pending_ask_user", &gates::session_pending_ask_user_command);
  t.add_async("session_stop", &session_manager::turn::session_stop_command);
}

}  // namespace vorrel::commands
