#include "remote_im/session_move.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "remote_im/bindings.hpp"
#include "session_manager/connect/disconnect.hpp"
#include "session_manager/records/session_records.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/atomic.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/session_id.hpp"
#include "store/session_records.hpp"
#include "store/store_lock.hpp"

namespace vorrel::session_move {

namespace {

namespace fs = std::filesystem;
using session_manager::AgentHandle;
using store::SessionMeta;

constexpr std::string_view kMoveLogTarget = "vorrel_app_lib::session_move";

std::optional<store::Project> find_project(const std::string& id) {
  for (auto& p : store::load_projects())
    if (p.id == id) return p;
  return std::nullopt;
}

// A hold on an agent process taken out of the manager, with the key that tells whether another
// session shares the process.
struct Hold {
  AgentHandle agent;
  std::string process_key;
};

bool session_is_busy(session_manager::SessionManager& mgr, const std::string& id) {
  const bool live_busy = mgr.with_live([&](session_manager::SessionRecord* live) {
                              return live && live->session_id == id
                                         ? std::optional<bool>(live->is_busy())
                                         : std::nullopt;
                            })
                             .value_or(false);
  if (live_busy) return true;
  return mgr.with_background(
      id, [](session_manager::SessionRecord* record) { return record && record->is_busy(); });
}

// Takes every agent process of the session out of the manager, one lock at a time.
std::vector<Hold> detach_session(session_manager::SessionManager& mgr, const std::string& id) {
  std::vector<Hold> holds;
  mgr.with_live([&](session_manager::SessionRecord* live) {
    if (!live || live->session_id != id) return;
    holds.push_back({std::exchange(live->agent, nullptr), live->process_key});
    live->mark_detached();
    live->meta.agent_session_id.reset();
    live->process_key.clear();
    live->needs_history_bootstrap = false;
  });
  if (auto r = mgr.take_background(id)) holds.push_back({std::move(r->agent), r->process_key});
  mgr.with_parked([&](session_manager::ParkedAgents& p) {
    if (auto e = p.remove(id)) holds.push_back({std::move(e->agent), e->process_key});
  });
  return holds;
}

std::expected<SessionMeta, std::string> apply_session_project(
    const std::string& id, const std::optional<std::string>& raw) {
  const auto target = normalize_project_id(raw);
  if (auto ok = validate_move_target(target); !ok) return std::unexpected(ok.error());
  return write_session_project(id, target, /*clear_agent_binding=*/true);
}

std::string general_workspace_dir_text() {
  auto dir = store::ensure_general_workspace_dir();
  return dir ? dir->string() : std::string();
}

std::string bindings_work_dir(const SessionMeta& row) {
  if (row.project_id) {
    if (auto p = find_project(*row.project_id)) return p->path;
  }
  return general_workspace_dir_text();
}

}  // namespace

std::optional<std::string> normalize_project_id(const std::optional<std::string>& project_id) {
  if (!project_id) return std::nullopt;
  const std::string_view t = core::text::trim_unicode(*project_id);
  if (t.empty() || t == store::kGeneralProjectId) return std::nullopt;
  return std::string(t);
}

std::expected<void, std::string> validate_move_target(const std::optional<std::string>& target) {
  if (!target) {
    (void)store::ensure_general_workspace_dir();
    return {};
  }
  const auto p = find_project(*target);
  if (!p) return std::unexpected("session_move_not_found: " + core::limits::quoted(*target));
  if (!p->trusted) return std::unexpected(std::string("session_move_untrusted"));
  if (p->path_ok) return {};
  if (p->ssh_alias && store::is_valid_ssh_alias(*p->ssh_alias)) return {};
  return std::unexpected(std::string("session_move_path_missing"));
}

std::expected<SessionMeta, std::string> write_session_project(
    std::string_view session_id, const std::optional<std::string>& target,
    bool clear_agent_binding) {
  return store::edit_session_meta(session_id, [&](SessionMeta& row) {
    if (row.project_id == target) return;
    row.project_id = target;
    if (clear_agent_binding) {
      row.agent_session_id.reset();
      row.worktree_path.reset();
      row.worktree_branch.reset();
      row.fork_agent_session = false;
      row.is_worktree_session = false;
    }
    row.updated_at = core::clock().now();
  });
}

fs::path scope_bindings_path() {
  return store::app_data_root() / "remote" / "scope-bindings.json";
}

std::size_t rebind_im_scopes_file(const fs::path& file, std::string_view session_id,
                                  const std::optional<std::string>& project_id,
                                  const std::string& work_dir) {
  // A running bridge holds the map: changing its store keeps its next save from undoing the move.
  if (auto live = remote_im::published_scope_store(); live && live->path() == file)
    return live->rebind_session(session_id, project_id, work_dir);
  // Read, changed and written under the file's lock: two chats moved at once would otherwise
  // both start from the same map, and the second write would undo the first.
  if (!fs::exists(file)) return 0;
  auto guard = store_lock::acquire(file);
  if (!guard) {
    logging::warn(kMoveLogTarget, "rebind chat scopes: " + guard.error());
    return 0;
  }
  auto text = core::fs::read_file(file);
  if (!text) return 0;
  auto table = core::json::parse_ordered(*text);
  if (!table || !table->is_object() || !table->contains("scopes") ||
      !(*table)["scopes"].is_object())
    return 0;
  std::optional<std::string> stored_project;
  if (project_id && !core::text::trim_unicode(*project_id).empty()) stored_project = project_id;
  std::size_t count = 0;
  for (auto& [key, binding] : (*table)["scopes"].items()) {
    if (!binding.is_object()) continue;
    const auto local = binding.find("localSessionId");
    if (local == binding.end() || !local->is_string() || local->get<std::string>() != session_id)
      continue;
    binding["projectId"] = stored_project ? core::json::OrderedJson(*stored_project) : nullptr;
    binding["workDir"] = work_dir;
    binding["agentSessionId"] = nullptr;
    binding["pendingMode"] = "new";
    ++count;
  }
  if (count == 0) return 0;
  if (auto written = store::atomic_write(file, core::json::pretty(*table)); !written) {
    logging::warn(kMoveLogTarget, "rebind chat scopes: " + written.error());
    return 0;
  }
  return count;
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_set_project_command(
    App& app, SessionProjectArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) co_return std::unexpected(ok.error());
  const auto target = normalize_project_id(a.project_id);
  if (!target) {
    (void)store::ensure_general_workspace_dir();
  } else if (!find_project(*target)) {
    co_return std::unexpected("project not found: " + core::limits::quoted(*target));
  }
  auto written = write_session_project(a.id, target, /*clear_agent_binding=*/false);
  if (!written) co_return std::unexpected(written.error());
  const auto live = a.mgr->live_session_ids().session_id;
  if (live && *live == a.id) {
    auto leave = session_manager::disconnect_for_respawn(app, *a.mgr, "session_project");
    co_await std::move(leave);
  }
  co_return *written;
}

boost::asio::awaitable<commands::Answer<store::SessionMeta>> session_move_to_project_command(
    App& app, SessionProjectArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) co_return std::unexpected(ok.error());
  const auto target = normalize_project_id(a.project_id);
  if (auto ok = validate_move_target(target); !ok) co_return std::unexpected(ok.error());
  const auto rows = store::load_sessions_index();
  const auto row =
      std::find_if(rows.begin(), rows.end(), [&](const SessionMeta& r) { return r.id == a.id; });
  if (row == rows.end())
    co_return std::unexpected("session not found: " + core::limits::quoted(a.id));
  // The same project changes nothing: no agent is touched and no binding rewritten.
  if (row->project_id == target) co_return apply_session_project(a.id, a.project_id);

  auto& mgr = *a.mgr;
  if (session_is_busy(mgr, a.id)) co_return std::unexpected(std::string("session_move_busy"));
  for (auto& hold : detach_session(mgr, a.id)) {
    if (!hold.agent) continue;
    // A process that serves another session too keeps running; only this hold is dropped.
    if (mgr.agent_has_cotenant(hold.process_key, a.id)) continue;
    co_await session_manager::process::kill_agent_with_timeout(hold.agent);
  }
  mgr.with_pending_soft_respawns([&](auto& pending) { pending.erase(a.id); });
  session_manager::emit_state_event(app, core::events::kSessionState, mgr.live_state());

  auto moved = apply_session_project(a.id, a.project_id);
  if (!moved) co_return std::unexpected(moved.error());
  (void)rebind_im_scopes_file(scope_bindings_path(), a.id, moved->project_id,
                              bindings_work_dir(*moved));
  co_return *moved;
}

}  // namespace vorrel::session_move
