#pragma once
// Giving a session another project. `session_set_project` only re-files it (the agent session
// stays and continues in the new folder); `session_move_to_project` is the full move: the target
// must be trusted and reachable, a session in a turn is refused, the session's agent processes
// end (unless shared), it forgets its agent session, fork switch and worktree, and the chat
// conversations bound to it follow it to the new folder.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "store/sessions_index.hpp"

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::session_move {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;
using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

// Trimmed; absent, blank and exactly "system:general" mean the general workspace (nothing).
std::optional<std::string> normalize_project_id(const std::optional<std::string>& project_id);
// The move's target checks: "session_move_not_found: {id}", "session_move_untrusted",
// "session_move_path_missing".
std::expected<void, std::string> validate_move_target(const std::optional<std::string>& target);
// Sets the project when it differs (renewing `updatedAt`); with `clear_agent_binding` also drops
// the agent session id, the fork switch and the worktree fields.
std::expected<store::SessionMeta, std::string> write_session_project(
    std::string_view session_id, const std::optional<std::string>& target,
    bool clear_agent_binding);

// `scope-bindings.json` of the `remote` folder under the data root.
std::filesystem::path scope_bindings_path();
// Re-points every chat binding of the session in that file to the project and folder, with no
// agent session and the pending mode "new"; the file is written only when a binding changed.
// Returns the number of bindings rewritten.
std::size_t rebind_im_scopes_file(const std::filesystem::path& file, std::string_view session_id,
                                  const std::optional<std::string>& project_id,
                                  const std::string& work_dir);

struct SessionProjectArgs {
  ManagerPtr mgr;
  std::string id;
  std::optional<std::string> project_id;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &SessionProjectArgs::mgr), arg("id", &SessionProjectArgs::id),
                      arg("projectId", &SessionProjectArgs::project_id)};
  }
};

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_project_command(
    App& app, SessionProjectArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_move_to_project_command(
    App& app, SessionProjectArgs args);

}  // namespace vorrel::session_move
