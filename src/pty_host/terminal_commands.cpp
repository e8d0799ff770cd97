#include "pty_host/terminal_commands.hpp"

#include <sys/stat.h>

#include "core/text.hpp"
#include "pty_host/sessions.hpp"

namespace vorrel::pty_host {

commands::Answer<core::records::PtySpawnResult> terminal_pty_spawn_command(App& app,
                                                                           TerminalSpawnArgs a) {
  SpawnRequest request{a.project_path, a.ssh_alias, a.cols.value_or(80), a.rows.value_or(24)};
  return spawn_session(app.emitter(), request);
}

commands::Answer<std::nullptr_t> terminal_pty_write_command(TerminalWriteArgs a) {
  return commands::done_or_error(write_session(a.session_id, a.data));
}

commands::Answer<std::nullptr_t> terminal_pty_resize_command(TerminalResizeArgs a) {
  return commands::done_or_error(resize_session(a.session_id, a.cols, a.rows));
}

commands::Answer<std::nullptr_t> terminal_pty_kill_command(TerminalIdArgs a) {
  return commands::done_or_error(kill_session(a.session_id));
}

commands::Answer<core::records::ExistingPaths> path_exists_many_command(PathsArgs a) {
  core::records::ExistingPaths out;
  for (const auto& entry : a.paths) {
    std::string trimmed(core::text::trim_unicode(entry));
    struct stat st {};
    if (!trimmed.empty() && ::stat(trimmed.c_str(), &st) == 0) out.existing.push_back(entry);
  }
  return out;
}

}  // namespace vorrel::pty_host
