/*
 * Decides which model, effort, mode, permission policy and sandbox profile apply, from values
 * stored for the session, the project and the whole application. resolve_agent_options layers the
 * composer preferences, and fits the effort only once the model is settled, because the allowed
 * levels depend on it. The spawn functions separately translate a stored model id into the one to
 * launch with, by way of the provider routes. Blank values fall through to the next level or a
 * default instead of raising an error, and nothing is stored here.
 */
#include "session_manager/connect/agent_options.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/connect/provider_routes.hpp"
#include "settings/file.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::connect {
namespace {

using core::text::ascii_lower;
using core::text::iequals_ascii;
using core::text::non_empty;
using core::text::trim;

bool blank(std::string_view s) {
  return trim(s).empty();
}

bool non_blank(const std::optional<std::string>& s) {
  return s && !blank(*s);
}

// The first non-blank of the candidates, as stored.
const std::string* first_non_blank(
    std::initializer_list<const std::optional<std::string>*> candidates) {
  // The pointer returned leads into the caller's optional, so each candidate must outlive its use;
  // a temporary in the list would leave it dangling.
  for (const auto* c : candidates)
    if (c && non_blank(*c)) return &**c;
  return nullptr;
}

// The reasoning levels a built-in model knows; none for other models.
std::optional<std::vector<std::string_view>> model_efforts(std::string_view model_id) {
  const auto m = trim(model_id);
  // Tested before the prefix, so its shorter list applies even if this id also starts with
  // "vorrel-". A blank id is treated as a built-in model with four levels. None means the levels
  // are unknown, not that there are none.
  if (m == product::kPreviousModel) return std::vector<std::string_view>{"low", "medium", "high"};
  if (m.empty() || m.starts_with("vorrel-"))
    return std::vector<std::string_view>{"low", "medium", "high", "xhigh"};
  return std::nullopt;
}

}  // namespace

// Blank or unknown text means global scope; " Project " is still recognised.
ComposerPrefsScope parse_composer_prefs_scope(std::string_view text) {
  const auto folded = ascii_lower(trim(text));
  if (folded == "project") return ComposerPrefsScope::Project;
  if (folded == "session") return ComposerPrefsScope::Session;
  return ComposerPrefsScope::Global;
}

std::string_view composer_prefs_scope_text(ComposerPrefsScope scope) {
  switch (scope) {
    case ComposerPrefsScope::Project:
      return "project";
    case ComposerPrefsScope::Session:
      return "session";
    case ComposerPrefsScope::Global:
      break;
  }
  return "global";
}

bool is_plan_mode(std::string_view mode) {
  return iequals_ascii(trim(mode), "plan");
}

// Plan mode is replaced by the default mode, so it cannot be carried on from a project or global
// value. Other text is only trimmed and not checked against a list of modes.
std::string normalize_agent_mode(std::string_view mode) {
  const auto t = trim(mode);
  if (t.empty() || iequals_ascii(t, "plan")) return std::string(kDefaultMode);
  return std::string(t);
}

// A level the model knows is returned as stored, including its case and spaces. Of the rest only
// "xhigh" is lowered: with the levels low, medium and high it becomes "high". Something like "max"
// passes unchanged.
std::string fit_effort_to_model(std::string_view model_id, std::string effort) {
  const auto levels = model_efforts(model_id);
  if (!levels) return effort;
  const auto t = trim(effort);
  if (std::any_of(levels->begin(), levels->end(),
                  [&](std::string_view l) { return iequals_ascii(t, l); }))
    return effort;
  if (iequals_ascii(t, "xhigh") &&
      std::find(levels->begin(), levels->end(), "high") != levels->end())
    return "high";
  return effort;
}

// Loads the routes on each call; a caller with several ids to resolve can load them once and use
// the overload below.
std::string resolve_spawn_model(std::string_view model_id) {
  return resolve_spawn_model(model_id, load_provider_routes());
}

std::string resolve_spawn_model(std::string_view model_id, const ProviderRoutes& routes) {
  // An active custom id overrides whatever model was asked for, built-in ones included.
  if (routes.active_custom_id && !routes.active_custom_id->empty()) return *routes.active_custom_id;
  const std::string t(trim(model_id));
  // A provider's own id falls back to the default, while a model name listed by a provider is
  // translated to that provider's id further down. With provider "p1" offering "m-large" and no
  // active custom id, "m-large" gives "p1" and "p1" gives the default model.
  if (t.empty() || is_provider_model(t, routes) || t == "vorrel") return std::string(kDefaultModel);
  // Returned before the provider search, so a provider listing the same name cannot capture a
  // built-in model.
  if (t == product::kDefaultModel || t == product::kPreviousModel) return t;
  if (routes.providers)
    for (const auto& p : *routes.providers)
      if (p.model == t || std::find(p.model_ids.begin(), p.model_ids.end(), t) != p.model_ids.end())
        return p.id;
  return t;
}

bool is_provider_model(std::string_view model_id) {
  return is_provider_model(model_id, load_provider_routes());
}

bool is_provider_model(std::string_view model_id, const ProviderRoutes& routes) {
  const auto t = trim(model_id);
  if (t.empty() || !routes.providers) return false;
  return std::any_of(routes.providers->begin(), routes.providers->end(),
                     [&](const ProviderInfo& p) { return p.id == t; });
}

// Unlike resolve_spawn_model, this ignores the active custom id and does not translate a
// provider's model names; only blank text and provider ids become the default.
std::string remote_spawn_model(std::string_view model_id) {
  const std::string t(trim(model_id));
  if (t.empty() || is_provider_model(t)) return std::string(kDefaultModel);
  return t;
}

std::optional<std::string> normalize_sandbox_profile(std::string_view text) {
  const auto folded = ascii_lower(trim(text));
  for (std::string_view known : {"off", "strict", "devbox", "workspace", "read-only"})
    if (folded == known) return folded;
  return std::nullopt;
}

// Gives the stored text unchecked; resolve_sandbox_profile is what sorts out unknown names.
std::optional<std::string> project_sandbox_profile(const std::optional<std::string>& project_id) {
  if (!project_id) return std::nullopt;
  for (auto& p : store::load_projects())
    if (p.id == *project_id) return p.sandbox_profile;
  return std::nullopt;
}

// An unknown project profile counts as absent and does not block the settings: project "foo" with
// settings "strict" gives "strict". If neither is known, the result is "workspace".
std::string resolve_sandbox_profile(std::string_view settings_profile,
                                    const std::optional<std::string>& project_profile) {
  if (project_profile)
    if (auto p = normalize_sandbox_profile(*project_profile)) return *p;
  if (auto s = normalize_sandbox_profile(settings_profile)) return *s;
  return "workspace";
}

ComposerPrefsResolved resolve_agent_options(const std::optional<std::string>& project_id,
                                            const std::optional<std::string>& session_id) {
  const auto settings = store::load_settings();
  const auto scope = parse_composer_prefs_scope(settings.composer_prefs_scope);
  // The global values are made non-blank first, so that every lookup below has something to end
  // on.
  const std::string global_model =
      non_blank(settings.model_id) ? *settings.model_id : std::string(kDefaultModel);
  const std::string global_effort =
      non_blank(settings.effort) ? *settings.effort : std::string(kDefaultEffort);
  const std::string global_mode = normalize_agent_mode(settings.mode);
  const std::string global_policy =
      blank(settings.permission_policy) ? "ask" : settings.permission_policy;

  std::optional<store::SessionMeta> row;
  if (session_id) {
    auto rows = store::load_sessions_index();
    auto it = std::find_if(rows.begin(), rows.end(),
                           [&](const store::SessionMeta& m) { return m.id == *session_id; });
    if (it != rows.end()) row = std::move(*it);
  }
  // The project in the session's row outranks the argument, so a caller passing another project
  // cannot mix its preferences into this session.
  std::optional<std::string> wanted_project = row && row->project_id ? row->project_id : project_id;
  std::optional<store::Project> project;
  if (wanted_project) {
    auto projects = store::load_projects();
    auto it = std::find_if(projects.begin(), projects.end(),
                           [&](const store::Project& p) { return p.id == *wanted_project; });
    if (it != projects.end()) project = std::move(*it);
  }

  ComposerPrefsResolved out;
  out.scope = std::string(composer_prefs_scope_text(scope));

  // A named copy, because first_non_blank takes addresses of optionals and returns a pointer into
  // one of them.
  const std::optional<std::string> global_policy_opt = global_policy;
  // Tested before the session's row is considered: in an untrusted project a looser policy stored
  // for the session has no effect.
  if (project && !project->trusted) {
    out.permission_policy = "ask";
  } else {
    const auto* policy =
        first_non_blank({row ? &row->permission_policy : nullptr,
                         project ? &project->permission_policy : nullptr, &global_policy_opt});
    out.permission_policy = canonical_permission_policy(policy ? *policy : "");
  }

  const std::optional<std::string> global_effort_opt = global_effort;
  // Effort, like the policy above, goes session, project, global whatever the scope is; the scope
  // governs only model and mode.
  const auto* effort = first_non_blank(
      {row ? &row->effort : nullptr, project ? &project->effort : nullptr, &global_effort_opt});
  std::string chosen_effort = effort ? *effort : global_effort;

  // The project level over the global one; the session level over both in session scope.
  std::string model = global_model;
  std::string mode = global_mode;
  std::string source = "global";
  // `source` names the highest level that took part, even if it had neither a model nor a mode of
  // its own and the global values remained.
  if (scope != ComposerPrefsScope::Global && project) {
    if (non_empty(project->model_id)) model = *project->model_id;
    if (non_empty(project->mode)) mode = normalize_agent_mode(*project->mode);
    source = "project";
  }
  if (scope == ComposerPrefsScope::Session && row) {
    if (non_empty(row->model_id)) model = *row->model_id;
    // Taken as stored, without normalize_agent_mode: this is the one level from which "plan"
    // reaches the result.
    if (non_empty(row->mode)) mode = *row->mode;
    source = "session";
  }
  out.model_id = std::move(model);
  out.mode = std::move(mode);
  out.source = std::move(source);
  // Uses the final model in `out`, since `model` has been moved from by now.
  out.effort = fit_effort_to_model(out.model_id, std::move(chosen_effort));
  return out;
}

}  // namespace vorrel::session_manager::connect
