// The project list of the sidebar and its per-project agent policies.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "projects/project_list.hpp"
#include "projects/project_policies.hpp"
#include "projects/project_rules.hpp"
#include "session_manager/records/session_records.hpp"

namespace vorrel::commands {

// Besides the projects namespace, a single name is brought in from the session records with a
// using-declaration. Importing that whole namespace would add many more names that could clash
// with the project handlers.
void register_project_commands(CommandTable& t) {
  using namespace projects;
  using session_manager::records::project_archive_sessions_command;
  t.add_blocking("projects_list", &projects_list_command);
  t.add_blocking("general_workspace_path", &general_workspace_path_command);
  t.add_blocking("project_add", &project_add_command);
  t.add_blocking("project_add_dialog", &project_add_dialog_command);
  t.add_blocking("project_add_ssh", &project_add_ssh_command);
  t.add_blocking("project_remove", &project_remove_command);
  t.add_blocking("project_relocate", &project_relocate_command);
  t.add_blocking("project_trust", &project_trust_command);
  t.add_blocking("project_rename", &project_rename_command);
  t.add_blocking("project_set_pinned", &project_set_pinned_command);
  t.add_blocking("projects_reorder", &projects_reorder_command);
  t.add_blocking("project_set_color", &project_set_color_command);
  t.add_blocking("project_reveal", &project_reveal_command);
  // The rules handlers live in a namespace of their own, which the using-directive does not open,
  // so they are qualified.
  t.add_blocking("project_rules_list", &project_rules::project_rules_list_command);
  t.add_blocking("project_rules_ensure_template",
                 &project_rules::project_rules_ensure_template_command);
  // Filed under projects by name, but its handler belongs to the session records; a change to how
  // sessions are archived starts there.
  t.add_blocking("project_archive_sessions", &project_archive_sessions_command);
  // The two policy setters are async, unlike the other setters of this family such as rename, pin
  // and colour, so they cannot be moved to add_blocking without changing the handlers.
  t.add_async("project_set_permission_policy", &project_set_permission_policy_command);
  t.add_async("project_set_sandbox_profile", &project_set_sandbox_profile_command);
}

}  // namespace vorrel::commands
