#pragma once
// The session records of the sidebar: list, create, delete, rename and flag sessions, and archive
// every session of a project. Each change is one locked rewrite of the sessions index that writes
// nothing when the list did not change.

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "store/sessions_index.hpp"

namespace vorrel {
class App;
}
namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::session_manager::records {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;
using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

// Archives the sessions of the project that are not archived yet; answers how many.
std::expected<std::size_t, std::string> archive_project_sessions(const std::string& project_id);

struct SessionCreateArgs {
  std::optional<std::string> project_id;
  std::optional<std::string> title;
  std::optional<bool> scheduled;
  static constexpr auto fields() {
    return std::tuple{arg("projectId", &SessionCreateArgs::project_id),
                      arg("title", &SessionCreateArgs::title),
                      arg("scheduled", &SessionCreateArgs::scheduled)};
  }
};

struct SessionDeleteArgs {
  ManagerPtr mgr;
  std::string id;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &SessionDeleteArgs::mgr), arg("id", &SessionDeleteArgs::id)};
  }
};

struct SessionRenameArgs {
  ManagerPtr mgr;
  std::string id;
  std::string title;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &SessionRenameArgs::mgr), arg("id", &SessionRenameArgs::id),
                      arg("title", &SessionRenameArgs::title)};
  }
};

struct SessionArchivedArgs {
  std::string id;
  bool archived = false;
  static constexpr auto fields() {
    return std::tuple{arg("id", &SessionArchivedArgs::id),
                      arg("archived", &SessionArchivedArgs::archived)};
  }
};

struct SessionPinnedArgs {
  std::string id;
  bool pinned = false;
  static constexpr auto fields() {
    return std::tuple{arg("id", &SessionPinnedArgs::id), arg("pinned", &SessionPinnedArgs::pinned)};
  }
};

struct SessionScheduledArgs {
  std::string id;
  bool scheduled = false;
  static constexpr auto fields() {
    return std::tuple{arg("id", &SessionScheduledArgs::id),
                      arg("scheduled", &SessionScheduledArgs::scheduled)};
  }
};

struct SessionWorktreeArgs {
  std::string id;
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_branch;
  static constexpr auto fields() {
    return std::tuple{arg("id", &SessionWorktreeArgs::id),
                      arg("worktreePath", &SessionWorktreeArgs::worktree_path),
                      arg("worktreeBranch", &SessionWorktreeArgs::worktree_branch)};
  }
};

struct ProjectArchiveSessionsArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{arg("id", &ProjectArchiveSessionsArgs::id)}; }
};

commands::Answer<std::vector<store::SessionMeta>> sessions_list_command();
commands::Answer<store::SessionMeta> session_create_command(SessionCreateArgs args);
boost::asio::awaitable<commands::Answer<std::nullptr_t>> session_delete_command(
    App& app, SessionDeleteArgs args);
boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_rename_command(
    App& app, SessionRenameArgs args);
commands::Answer<store::SessionMeta> session_set_archived_command(SessionArchivedArgs args);
commands::Answer<store::SessionMeta> session_set_pinned_command(SessionPinnedArgs args);
commands::Answer<store::SessionMeta> session_set_scheduled_command(SessionScheduledArgs args);
commands::Answer<store::SessionMeta> session_set_worktree_command(SessionWorktreeArgs args);
commands::Answer<std::size_t> project_archive_sessions_command(ProjectArchiveSessionsArgs args);

}  // namespace vorrel::session_manager::records
