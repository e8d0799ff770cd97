/*
 * Carries out the commands that list, create, change, archive and delete session rows in the
 * store. Each command that takes an id or text checks it first and returns the check's error
 * before anything is written. Single-row changes share one helper that edits the row, while
 * archiving a project changes its rows in one update of the index. Rename and delete also reach
 * the live session through the manager, after the store has accepted the change.
 */
#include "session_manager/records/session_records.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "session_manager/connect/disconnect.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/journal_book.hpp"
#include "store/projects.hpp"
#include "store/session_id.hpp"
#include "store/session_records.hpp"

namespace vorrel::session_manager::records {
namespace {

using store::SessionMeta;

// Absent and blank text both become none, so a caller can clear a value by sending spaces.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = core::text::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The flag setters: one checked id, one change of the row.
commands::Answer<SessionMeta> set_flag(const std::string& id,
                                       const std::function<void(SessionMeta&)>& change) {
  if (auto ok = store::check_session_id(id); !ok) return std::unexpected(ok.error());
  return store::edit_session_meta(id, change);
}

}  // namespace

std::expected<std::size_t, std::string> archive_project_sessions(const std::string& project_id) {
  std::size_t count = 0;
  auto updated = store::update_sessions_index([&](std::vector<SessionMeta>& rows) {
    // The clock is read once, so all rows archived by this call carry the same time.
    const auto now = core::clock().now();
    for (auto& row : rows) {
      // Rows already archived keep their time and are not counted: a project with five sessions,
      // two of them archived, gives 3.
      if (row.project_id && *row.project_id == project_id && !row.archived) {
        row.archived = true;
        row.updated_at = now;
        ++count;
      }
    }
    return std::expected<void, std::string>{};
  });
  // The count is answered only when the index update succeeded; on failure the rows counted so far
  // are dropped with the error.
  if (!updated) return std::unexpected(updated.error());
  return count;
}

commands::Answer<std::vector<SessionMeta>> sessions_list_command() {
  return store::load_sessions_index();
}

commands::Answer<SessionMeta> session_create_command(SessionCreateArgs a) {
  using core::limits::check_text, core::limits::kMaxNameBytes;
  if (auto ok = check_text("projectId", a.project_id, kMaxNameBytes); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_text("title", a.title, kMaxNameBytes); !ok)
    return std::unexpected(ok.error());
  // These views point into the arguments, which live until the call below returns. An absent value
  // stays absent rather than turning into an empty text.
  std::optional<std::string_view> project, title;
  if (a.project_id) project = *a.project_id;
  if (a.title) title = *a.title;
  return store::create_session(project, title, a.scheduled.value_or(false));
}

boost::asio::awaitable<commands::Answer<std::nullptr_t>> session_delete_command(
    App& app, SessionDeleteArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) co_return std::unexpected(ok.error());
  if (auto deleted = store::delete_session(a.id); !deleted)
    co_return std::unexpected(deleted.error());
  // Done only after the store deleted the session, so a failed delete leaves its pending respawn
  // in place. Without this step the entry would outlive the session it belongs to.
  a.mgr->with_pending_soft_respawns([&](auto& pending) { pending.erase(a.id); });
  // A deleted live session must not stay in the slot: the page's next message would be written
  // under its id and bring its folder back.
  auto forgetting = session_manager::forget_deleted_session(app, a.mgr, a.id);
  // True leads to the second removal, which has to follow the flush: rows flushed later could be
  // written after the folder was removed. Both results are ignored, since the first delete already
  // succeeded.
  if (co_await std::move(forgetting)) {
    // What a turn of the session wrote until its agent ended is settled, then removed with the
    // folder once more (the index step finds nothing left to change).
    (void)store::journal_book::flush(a.id);
    (void)store::delete_session(a.id);
  }
  co_return nullptr;
}

boost::asio::awaitable<commands::Answer<SessionMeta>> session_rename_command(App& app,
                                                                             SessionRenameArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) co_return std::unexpected(ok.error());
  if (auto ok = core::limits::check_text("title", a.title, core::limits::kMaxNameBytes); !ok)
    co_return std::unexpected(ok.error());
  auto renamed = store::rename_session(a.id, a.title);
  if (!renamed) co_return std::unexpected(renamed.error());
  // The live session gets the title from the row the store returned, not the one in the request,
  // so both show the same text.
  a.mgr->set_live_title_and_emit(app, a.id, renamed->title);
  co_return *renamed;
}

commands::Answer<SessionMeta> session_set_archived_command(SessionArchivedArgs a) {
  return set_flag(a.id, [&](SessionMeta& row) {
    row.archived = a.archived;
    // Archiving and restoring both count as an update and stamp the row.
    row.updated_at = core::clock().now();
  });
}

commands::Answer<SessionMeta> session_set_pinned_command(SessionPinnedArgs a) {
  // Pinning leaves the update time alone, unlike archiving and scheduling.
  return set_flag(a.id, [&](SessionMeta& row) { row.pinned = a.pinned; });
}

commands::Answer<SessionMeta> session_set_scheduled_command(SessionScheduledArgs a) {
  return set_flag(a.id, [&](SessionMeta& row) {
    row.scheduled = a.scheduled;
    row.updated_at = core::clock().now();
  });
}

commands::Answer<store::SessionMeta> session_set_worktree_command(SessionWorktreeArgs a) {
  using core::limits::check_text, core::limits::kMaxNameBytes;
  if (auto ok = check_text("worktreePath", a.worktree_path, kMaxNameBytes); !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_text("worktreeBranch", a.worktree_branch, kMaxNameBytes); !ok)
    return std::unexpected(ok.error());
  // The limits above apply to the text as sent, before trimming, so surrounding spaces count
  // toward them.
  const auto path = trimmed_or_none(a.worktree_path);
  const auto branch = trimmed_or_none(a.worktree_branch);
  return set_flag(a.id, [&](SessionMeta& row) {
    row.worktree_path = path;
    // A branch is kept only together with a path. A path of spaces with branch "main" clears both
    // and turns the worktree mark off, while a path without a branch is still a worktree session.
    row.worktree_branch = path ? branch : std::nullopt;
    row.is_worktree_session = path.has_value();
  });
}

commands::Answer<std::size_t> project_archive_sessions_command(ProjectArchiveSessionsArgs a) {
  // The id is checked here because the archiving function only compares it with the rows and would
  // answer 0 for one that matches none.
  if (auto ok = store::check_project_id(a.id); !ok) return std::unexpected(ok.error());
  auto count = archive_project_sessions(a.id);
  if (!count) return std::unexpected(count.error());
  return *count;
}

}  // namespace vorrel::session_manager::records
