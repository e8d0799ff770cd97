// The skill and project inspection commands: what the agent sees in a project, the skills
// listing (here or on an SSH host), the external-skills switch and the in-app skill editor.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "ssh_remote/skills_commands.hpp"

namespace vorrel::commands {

void register_skills_commands(CommandTable& t) {
  using namespace ssh_remote::skills_commands;
  t.add_blocking("project_inspect", &project_inspect_command);
  t.add_blocking("skill_roots", &skill_roots_command);
  t.add_blocking("skills_list", &skills_list_command);
  t.add_blocking("skills_compat_set", &skills_compat_set_command);
  t.add_blocking("skill_create", &skill_create_command);
  t.add_blocking("skill_read", &skill_read_command);
  t.add_blocking("skill_write", &skill_write_command);
}

}  // namespace vorrel::commands
