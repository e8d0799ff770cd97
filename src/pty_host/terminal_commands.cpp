#include "pty_host/terminal_commands.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "pty_host/sessions.hpp"

namespace vorrel::pty_host {

namespace {

commands::Result null_or_error(const std::expected<void, std::string>& done) {
  if (!done) return std::unexpected(done.error());
  return commands::Json(nullptr);
}

}  // namespace

commands::Result terminal_pty_spawn_command(App& app, TerminalSpawnArgs a) {
  SpawnRequest request{a.project_path, a.ssh_alias, a.cols.value_or(80), a.rows.value_or(24)};
  auto spawned = spawn_session(app.emitter(), request);
  if (!spawned) return std::unexpected(spawned.error());
  return commands::Json{{"sessionId", spawned->session_id},
                        {"shell", spawned->shell},
                        {"cwd", spawned->cwd},
                        {"cols", spawned->cols},
                        {"rows", spawned->rows}};
}

commands::Result terminal_pty_write_command(TerminalWriteArgs a) {
  return null_or_error(write_session(a.session_id, a.data));
}

commands::Result terminal_pty_resize_command(TerminalResizeArgs a) {
  return null_or_error(resize_session(a.session_id, a.cols, a.rows));
}

commands::Result terminal_pty_kill_command(TerminalIdArgs a) {
  return null_or_error(kill_session(a.session_id));
}

commands::Result path_exists_many_command(PathsArgs a) {
  auto existing = commands::Json::array();
  for (const auto& entry : a.paths) {
    std::string trimmed(core::text::trim_unicode(entry));
    struct stat st {};
    if (!trimmed.empty() && ::stat(trimmed.c_str(), &st) == 0) existing.push_back(entry);
  }
  return commands::Json{{"existing", existing}};
}

}  // namespace vorrel::pty_host
