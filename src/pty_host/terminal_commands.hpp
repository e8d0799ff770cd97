#pragma once
// The terminal tab commands: open, type, resize, close, and the page's many-paths check.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::pty_host {

struct TerminalSpawnArgs {
  std::optional<std::string> session_id;  // accepted, not used
  std::optional<std::string> project_path;
  std::optional<std::string> ssh_alias;
  std::optional<std::uint16_t> cols;
  std::optional<std::uint16_t> rows;
  static constexpr auto fields() {
    using A = TerminalSpawnArgs;
    return std::tuple{commands::arg("sessionId", &A::session_id),
                      commands::arg("projectPath", &A::project_path),
                      commands::arg("sshAlias", &A::ssh_alias), commands::arg("cols", &A::cols),
                      commands::arg("rows", &A::rows)};
  }
};

struct TerminalWriteArgs {
  std::string session_id;
  std::string data;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &TerminalWriteArgs::session_id),
                      commands::arg("data", &TerminalWriteArgs::data)};
  }
};

struct TerminalResizeArgs {
  std::string session_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  static constexpr auto fields() {
    using A = TerminalResizeArgs;
    return std::tuple{commands::arg("sessionId", &A::session_id), commands::arg("cols", &A::cols),
                      commands::arg("rows", &A::rows)};
  }
};

struct TerminalIdArgs {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &TerminalIdArgs::session_id)};
  }
};

struct PathsArgs {
  std::vector<std::string> paths;
  static constexpr auto fields() { return std::tuple{commands::arg("paths", &PathsArgs::paths)}; }
};

commands::Answer<core::records::PtySpawnResult> terminal_pty_spawn_command(App& app,
                                                                           TerminalSpawnArgs a);
commands::Answer<std::nullptr_t> terminal_pty_write_command(TerminalWriteArgs a);
commands::Answer<std::nullptr_t> terminal_pty_resize_command(TerminalResizeArgs a);
commands::Answer<std::nullptr_t> terminal_pty_kill_command(TerminalIdArgs a);
// The entries whose trimmed text names something that exists (links followed), untrimmed.
commands::Answer<core::records::ExistingPaths> path_exists_many_command(PathsArgs a);

}  // namespace vorrel::pty_host
