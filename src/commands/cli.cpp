// Front-end commands of the agent CLI.
#include "agent_cli/cli_commands.hpp"
#include "agent_cli/cli_install.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

namespace {

Answer<core::records::CliInstallCommands> cli_install_commands() {
  return cli_install::install_commands();
}

}  // namespace

void register_cli_commands(CommandTable& t) {
  t.add_blocking("probe_cli", &agent_cli::probe_cli_command);
  t.add_blocking("cli_install_latest", &agent_cli::cli_install_latest_command);
  t.add_blocking("cli_install_commands", &cli_install_commands);
  t.add_blocking("cli_update_check", &agent_cli::cli_update_check_command);
  t.add_blocking("cli_update_install", &agent_cli::cli_update_install_command);
  t.add_blocking("app_check_update", &agent_cli::app_check_update_command);
  t.add_blocking("leader_status", &agent_cli::leader_status_command);
  t.add_blocking("leader_start", &agent_cli::leader_start_command);
  t.add_blocking("leader_stop", &agent_cli::leader_stop_command);
  t.add_blocking("leader_kill_all", &agent_cli::leader_kill_all_command);
  t.add_blocking("leader_list", &agent_cli::leader_list_command);
  t.add_blocking("leader_info", &agent_cli::leader_info_command);
  t.add_blocking("serve_status", &agent_cli::serve_status_command);
  t.add_blocking("serve_start", &agent_cli::serve_start_command);
  t.add_blocking("serve_stop", &agent_cli::serve_stop_command);
  t.add_blocking("serve_tcp_probe", &agent_cli::serve_tcp_probe_command);
}

}  // namespace vorrel::commands
