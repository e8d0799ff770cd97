// SSH workspaces: the host list, host tests, shared connections, remote files, remote sessions,
// the side browser's tunnel and remote skills.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/results/connections.hpp"
#include "projects/project_list.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "ssh_remote/ssh_commands.hpp"

namespace vorrel::commands {

namespace {

struct OpenSessionArgs {
  std::string alias;
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> title_hint;
  static constexpr auto fields() {
    return std::tuple{
        arg("alias", &OpenSessionArgs::alias), arg("sessionId", &OpenSessionArgs::session_id),
        arg("cwd", &OpenSessionArgs::cwd), arg("titleHint", &OpenSessionArgs::title_hint)};
  }
};

// The page's session list learns of the imported chat as of any other new one.
Answer<core::records::SshOpenedSession> ssh_open_session_command(App& app, OpenSessionArgs a) {
  auto reply = ssh_remote::fs_sessions::open_session({a.alias, a.session_id, a.cwd, a.title_hint},
                                                     &projects::upsert_ssh_project);
  if (reply.ok)
    app.emitter().emit_with_mirror(core::events::kSessionsChanged,
                                   {.reason = "import", .session_id = *reply.app_session_id});
  return reply;
}

}  // namespace

void register_ssh_commands(CommandTable& t) {
  using namespace ssh_remote::ssh_commands;
  t.add_blocking("ssh_list_hosts", &ssh_list_hosts_command);
  t.add_blocking("ssh_test_host", &ssh_test_host_command);
  t.add_blocking("ssh_watch_start", &ssh_watch_start_command);
  t.add_blocking("ssh_watch_stop", &ssh_watch_stop_command);
  t.add_blocking("ssh_list_dir", &ssh_list_dir_command);
  t.add_blocking("ssh_read_file", &ssh_read_file_command);
  t.add_blocking("ssh_write_file", &ssh_write_file_command);
  t.add_blocking("ssh_list_sessions", &ssh_list_sessions_command);
  t.add_blocking("ssh_delete_sessions", &ssh_delete_sessions_command);
  t.add_blocking("ssh_open_session", &ssh_open_session_command);
  t.add_blocking("ssh_browser_prepare", &ssh_browser_prepare_command);
}

}  // namespace vorrel::commands
