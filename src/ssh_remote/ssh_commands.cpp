/*
 * Forwards the SSH workspace commands to the modules that do the work and returns their answers as
 * they come. Sessions, folders and files go to `fs_sessions`, hosts to `config` and watching to
 * `acp_run`. Nothing is trimmed, checked or stored at this level, so an alias with surrounding
 * blanks reaches the module exactly as sent.
 */
#include "ssh_remote/ssh_commands.hpp"

#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/browser_tunnel.hpp"
#include "ssh_remote/config.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "ssh_remote/skills_browser.hpp"

namespace vorrel::ssh_remote::ssh_commands {

commands::Answer<core::records::SshSessionPage> ssh_list_sessions_command(ListSessionsArgs a) {
  // Absent offset and limit stay empty optionals instead of becoming 0, which leaves the choice of
  // a default page to `list_sessions`.
  return ssh_remote::fs_sessions::list_sessions(a.alias, a.offset, a.limit);
}

commands::Answer<core::records::SshDeletedSessions> ssh_delete_sessions_command(
    DeleteSessionsArgs a) {
  return ssh_remote::fs_sessions::delete_sessions(a.alias, a.session_ids);
}

commands::Answer<core::records::SshBrowserPrepared> ssh_browser_prepare_command(
    BrowserPrepareArgs a) {
  return ssh_remote::skills_browser::browser_prepare(a.alias, a.url);
}

commands::Answer<core::records::SshHostList> ssh_list_hosts_command() {
  return ssh_remote::config::list_hosts();
}

commands::Answer<core::records::SshTestAnswer> ssh_test_host_command(AliasArgs a) {
  return ssh_remote::config::test_host(a.alias);
}

commands::Answer<core::records::SshWatchAnswer> ssh_watch_start_command(AliasArgs a) {
  return ssh_remote::acp_run::watch_start(a.alias);
}

// Start and stop are matched by alias alone; nothing from the start answer is handed back here.
commands::Answer<core::records::SshWatchAnswer> ssh_watch_stop_command(AliasArgs a) {
  return ssh_remote::acp_run::watch_stop(a.alias);
}

commands::Answer<core::records::SshListDirReply> ssh_list_dir_command(ListDirArgs a) {
  return ssh_remote::fs_sessions::list_dir(a.alias, a.path);
}

commands::Answer<core::records::FileRead> ssh_read_file_command(ReadFileArgs a) {
  // Project path and relative path are both strings, so swapping them would still compile.
  return ssh_remote::fs_sessions::read_file(a.alias, a.project_path, a.relative);
}

commands::Answer<core::records::FileWritten> ssh_write_file_command(WriteFileArgs a) {
  return ssh_remote::fs_sessions::write_file(a.alias, a.project_path, a.relative, a.content,
                                             a.expected_mtime_ms);
}

}  // namespace vorrel::ssh_remote::ssh_commands
