#include "session_manager/connect/composer.hpp"

#include <algorithm>
#include <mutex>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager {
namespace {

namespace connect = session_manager::connect;
using connect::ComposerPrefsScope;

bool usable(const std::optional<std::string>& id) {
  return id && !id->empty();
}

bool plan(const std::optional<std::string>& mode) {
  return mode && connect::is_plan_mode(*mode);
}

// Applies `store` to the index row of the session, under the index's lock. Answers whether the
// row exists.
std::expected<bool, std::string> update_session_row(
    const std::string& session_id, const std::function<void(store::SessionMeta&)>& store) {
  bool found = false;
  auto updated = store::update_sessions_index([&](std::vector<store::SessionMeta>& rows) {
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const store::SessionMeta& m) { return m.id == session_id; });
    if (it != rows.end()) {
      found = true;
      store(*it);
      it->updated_at = core::clock().now();
    }
    return std::expected<void, std::string>{};
  });
  if (!updated) return std::unexpected(updated.error());
  return found;
}

// A chat's row and a project keep these values as the settings record does and take the same
// longest texts, checked before any of the three is written (the settings file's writer checks
// its record again).
std::expected<void, std::string> check_stored_lengths(const ComposerPrefsUpdate& u) {
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"modelId", &u.model_id},
      {"effort", &u.effort},
      {"mode", &u.mode},
      {"permissionPolicy", &u.permission_policy}};
  for (const auto& [key, text] : texts) {
    if (!*text) continue;
    if (auto ok = vorrel::settings::check_settings_text(key, **text); !ok) return ok;
  }
  return {};
}

// Changed on the settings as they are under the file's lock, not on a copy read before: an
// edit of another setting made in between is kept.
std::expected<void, std::string> write_global(const ComposerPrefsUpdate& u, bool with_effort) {
  return store::update_settings([&](vorrel::settings::AppSettings& settings) {
    if (u.model_id) settings.model_id = u.model_id;
    if (with_effort && u.effort) settings.effort = u.effort;
    if (u.mode && !plan(u.mode)) settings.mode = *u.mode;
    if (u.permission_policy) settings.permission_policy = *u.permission_policy;
  });
}

std::expected<void, std::string> write_project(const std::string& project_id,
                                               const ComposerPrefsUpdate& u, bool with_effort) {
  std::lock_guard lock(store::projects_edit_mutex());
  auto projects = store::load_projects();
  auto it = std::find_if(projects.begin(), projects.end(),
                         [&](const store::Project& p) { return p.id == project_id; });
  if (it == projects.end()) return {};
  if (u.model_id) it->model_id = u.model_id;
  if (with_effort && u.effort) it->effort = u.effort;
  if (u.mode && !plan(u.mode)) it->mode = u.mode;
  if (u.permission_policy) it->permission_policy = u.permission_policy;
  return store::save_projects(projects);
}

}  // namespace

std::expected<connect::ComposerPrefsResolved, std::string> persist_composer_prefs(
    const ComposerPrefsUpdate& u) {
  if (auto ok = check_stored_lengths(u); !ok) return std::unexpected(ok.error());
  auto resolved = [&] { return connect::resolve_agent_options(u.project_id, u.session_id); };
  const auto current = store::load_settings();
  const auto scope = connect::parse_composer_prefs_scope(current.composer_prefs_scope);

  if (scope == ComposerPrefsScope::Session) {
    if (usable(u.session_id)) {
      auto found = update_session_row(*u.session_id, [&](store::SessionMeta& row) {
        if (u.model_id) row.model_id = u.model_id;
        if (u.effort) row.effort = u.effort;
        if (u.mode) row.mode = u.mode;
        if (u.permission_policy) row.permission_policy = u.permission_policy;
      });
      if (!found) return std::unexpected(found.error());
      if (*found) return resolved();
    }
    if (auto saved = write_global(u, true); !saved) return std::unexpected(saved.error());
    return resolved();
  }

  // An effort always belongs to the session it was chosen for, whatever the scope.
  bool effort_left = u.effort.has_value();
  if (u.effort && usable(u.session_id)) {
    auto found =
        update_session_row(*u.session_id, [&](store::SessionMeta& row) { row.effort = u.effort; });
    if (!found) return std::unexpected(found.error());
    if (*found) effort_left = false;
  }
  if (scope == ComposerPrefsScope::Project && usable(u.project_id)) {
    if (auto saved = write_project(*u.project_id, u, effort_left); !saved)
      return std::unexpected(saved.error());
  }
  if (auto saved = write_global(u, effort_left); !saved) return std::unexpected(saved.error());
  return resolved();
}

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::commands";

}  // namespace

boost::asio::awaitable<commands::Answer<connect::ComposerPrefsResolved>> composer_prefs_set_command(
    App& app, ComposerPrefsSetArgs args) {
  auto mgr = std::move(args.mgr);
  ComposerPrefsUpdate update{std::move(args.project_id), std::move(args.session_id),
                             std::move(args.model_id),   std::move(args.effort),
                             std::move(args.mode),       std::move(args.permission_policy)};
  // Refused before anything is stored, so that a word the agent cannot take never reaches a file.
  if (auto ok = check_stored_lengths(update); !ok) co_return std::unexpected(ok.error());
  if (update.effort) {
    if (auto ok = session_manager::control::accept_effort(*update.effort); !ok)
      co_return std::unexpected(ok.error());
  }
  if (update.mode) {
    if (auto ok = session_manager::control::accept_mode(*update.mode); !ok)
      co_return std::unexpected(ok.error());
  }

  const auto live = mgr->live_session_ids();
  const bool named = update.session_id.has_value();
  if (!update.project_id) update.project_id = live.project_id;
  // The session the agent-side changes act on: the named one, else the live one.
  const std::optional<std::string> target = named ? update.session_id : live.session_id;
  // An effort without a named session stays at the project or global level.
  if (!named && !update.effort) update.session_id = live.session_id;

  std::string previous_effort;
  if (update.effort)
    previous_effort =
        session_manager::connect::resolve_agent_options(update.project_id, update.session_id)
            .effort;

  auto resolved = persist_composer_prefs(update);
  if (!resolved) co_return std::unexpected(resolved.error());

  // Each awaitable is made before its co_await: g++ 12 destroys by-value arguments built inside
  // a co_await expression twice.
  if (update.permission_policy) {
    auto applying = mgr->apply_session_permission_policy(app, *update.permission_policy, target);
    co_await std::move(applying);
  }
  if (update.model_id && target) {
    auto setting = mgr->set_live_model(*update.model_id, target);
    if (auto ok = co_await std::move(setting); !ok)
      logging::warn(kLogTarget, "composer_prefs_set set_model soft-fail: " + ok.error());
  }
  if (update.effort) {
    const bool changed = std::string(core::text::trim(*update.effort)) != previous_effort;
    auto applying = mgr->apply_effort_change(app, update.session_id, *update.effort, changed);
    if (auto ok = co_await std::move(applying); !ok)
      logging::warn(kLogTarget, "composer_prefs_set set_effort soft-fail: " + ok.error());
  }
  if (update.mode) {
    auto applying = mgr->apply_mode_change(app, target, *update.mode);
    if (auto ok = co_await std::move(applying); !ok)
      logging::warn(kLogTarget, "composer_prefs_set apply_mode soft-fail: " + ok.error());
  }
  co_return *resolved;
}

boost::asio::awaitable<commands::Answer<connect::ComposerPrefsResolved>>
composer_prefs_resolve_command(ComposerPrefsResolveArgs args) {
  co_return session_manager::connect::resolve_agent_options(args.project_id, args.session_id);
}

}  // namespace vorrel::session_manager
