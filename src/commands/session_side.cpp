// The commands a user runs on a session beside sending: interjection, disconnect and reattach,
// model and policy changes, titles, rewinds and the interrupted turn's context.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/control/side_commands.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/send_road.hpp"

namespace vorrel::commands {

void register_session_side_commands(CommandTable& t) {
  using namespace session_manager::side;
  t.add_async("session_interject", &session_interject_command);
  t.add_async("session_disconnect", &session_disconnect_command);
  t.add_async("session_reattach", &session_reattach_command);
  t.add_async("session_set_model", &session_set_model_command);
  t.add_async("session_set_policy", &session_set_policy_command);
  t.add_async("session_auto_title", &session_auto_title_command);
  t.add_async("session_rewind_execute", &session_rewind_execute_command);
  t.add_async("session_rewind_drop_last_user", &session_rewind_drop_last_user_command);
  t.add_sync("session_interrupt_context", &session_interrupt_context_command);
}

}  // namespace vorrel::commands
