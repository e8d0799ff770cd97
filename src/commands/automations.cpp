// The automation commands: scheduled prompts, the runner's state and the login keep-alive.
#include "automations/automation_commands.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

void register_automation_commands(CommandTable& t) {
  using namespace automation;
  t.add_blocking("automations_list", &automations_list_command);
  t.add_blocking("automation_create", &automation_create_command);
  t.add_blocking("automation_update", &automation_update_command);
  t.add_blocking("automation_delete", &automation_delete_command);
  t.add_blocking("automation_set_enabled", &automation_set_enabled_command);
  t.add_blocking("automation_mark_run", &automation_mark_run_command);
  t.add_blocking("automation_runner_status", &automation_runner_status_command);
  t.add_blocking("schedules_launch_agent_status", &schedules_launch_agent_status_command);
  t.add_blocking("schedules_launch_agent_set_enabled", &schedules_launch_agent_set_enabled_command);
  t.add_blocking("schedules_launch_agent_reveal_helper",
                 &schedules_launch_agent_reveal_helper_command);
}

}  // namespace vorrel::commands
