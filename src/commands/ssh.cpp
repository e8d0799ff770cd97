// SSH workspaces: the host list, host tests, shared connections, remote files, remote sessions,
// the side browser's tunnel and remote skills.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "projects/project_list.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/browser_tunnel.hpp"
#include "ssh_remote/config.hpp"
#include "ssh_remote/fs_sessions.hpp"

namespace vorrel::commands {

namespace {

struct AliasArgs {
  std::string alias;
  static constexpr auto fields() { return std::tuple{arg("alias", &AliasArgs::alias)}; }
};

struct ListDirArgs {
  std::string alias;
  std::optional<std::string> path;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ListDirArgs::alias), arg("path", &ListDirArgs::path)};
  }
};

struct ReadFileArgs {
  std::string alias;
  std::string project_path;
  std::string relative;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ReadFileArgs::alias),
                      arg("projectPath", &ReadFileArgs::project_path),
                      arg("relative", &ReadFileArgs::relative)};
  }
};

struct WriteFileArgs {
  std::string alias;
  std::string project_path;
  std::string relative;
  std::string content;
  std::optional<std::uint64_t> expected_mtime_ms;
  static constexpr auto fields() {
    return std::tuple{
        arg("alias", &WriteFileArgs::alias), arg("projectPath", &WriteFileArgs::project_path),
        arg("relative", &WriteFileArgs::relative), arg("content", &WriteFileArgs::content),
        arg("expectedMtimeMs", &WriteFileArgs::expected_mtime_ms)};
  }
};

struct ListSessionsArgs {
  std::string alias;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &ListSessionsArgs::alias),
                      arg("offset", &ListSessionsArgs::offset),
                      arg("limit", &ListSessionsArgs::limit)};
  }
};

struct DeleteSessionsArgs {
  std::string alias;
  std::vector<std::string> session_ids;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &DeleteSessionsArgs::alias),
                      arg("sessionIds", &DeleteSessionsArgs::session_ids)};
  }
};

Result ssh_list_sessions_command(ListSessionsArgs a) {
  return ssh_remote::fs_sessions::list_sessions(a.alias, a.offset, a.limit);
}

Result ssh_delete_sessions_command(DeleteSessionsArgs a) {
  return ssh_remote::fs_sessions::delete_sessions(a.alias, a.session_ids);
}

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
Result ssh_open_session_command(App& app, OpenSessionArgs a) {
  auto reply = ssh_remote::fs_sessions::open_session({a.alias, a.session_id, a.cwd, a.title_hint},
                                                     &projects::upsert_ssh_project);
  if (reply.value("ok", false))
    app.emitter().emit_with_mirror("sessions://changed",
                                   {{"reason", "import"}, {"sessionId", reply["appSessionId"]}});
  return reply;
}

struct BrowserPrepareArgs {
  std::string alias;
  std::string url;
  static constexpr auto fields() {
    return std::tuple{arg("alias", &BrowserPrepareArgs::alias),
                      arg("url", &BrowserPrepareArgs::url)};
  }
};

Result ssh_browser_prepare_command(BrowserPrepareArgs a) {
  return ssh_remote::skills_browser::browser_prepare(a.alias, a.url);
}

Result ssh_list_hosts_command() {
  return ssh_remote::config::list_hosts();
}

Result ssh_test_host_command(AliasArgs a) {
  return ssh_remote::config::test_host(a.alias);
}

Result ssh_watch_start_command(AliasArgs a) {
  return ssh_remote::acp_run::watch_start(a.alias);
}

Result ssh_watch_stop_command(AliasArgs a) {
  return ssh_remote::acp_run::watch_stop(a.alias);
}

Result ssh_list_dir_command(ListDirArgs a) {
  return ssh_remote::fs_sessions::list_dir(a.alias, a.path);
}

Result ssh_read_file_command(ReadFileArgs a) {
  return ssh_remote::fs_sessions::read_file(a.alias, a.project_path, a.relative);
}

Result ssh_write_file_command(WriteFileArgs a) {
  return ssh_remote::fs_sessions::write_file(a.alias, a.project_path, a.relative, a.content,
                                             a.expected_mtime_ms);
}

}  // namespace

void register_ssh_commands(CommandTable& t) {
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
