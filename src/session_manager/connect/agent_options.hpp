#pragma once
// The options a session's agent runs with: model, reasoning effort, agent mode and permission
// policy (the composer preferences), resolved from the settings, the session's project and the
// session's own index row. Nothing is cached: every call reads its sources afresh.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include "core/product.hpp"
#include "core/results/session.hpp"

#include "session_manager/connect/provider_routes.hpp"
#include "session_manager/registry/permission_policy.hpp"

namespace vorrel::session_manager::connect {

inline constexpr std::string_view kDefaultModel = product::kDefaultModel;
inline constexpr std::string_view kDefaultEffort = "xhigh";
inline constexpr std::string_view kDefaultMode = "agent";

enum class ComposerPrefsScope { Global, Project, Session };
// Trimmed and lower-cased: "project", "session"; anything else is Global.
ComposerPrefsScope parse_composer_prefs_scope(std::string_view text);
std::string_view composer_prefs_scope_text(ComposerPrefsScope scope);

// Trimmed "plan" in any letter case.
bool is_plan_mode(std::string_view mode);
// Trimmed; a blank text or a plan mode gives "agent", anything else keeps its case.
std::string normalize_agent_mode(std::string_view mode);

// Only "xhigh" on a model that lacks that level ("vorrel-4.5") changes, to "high"; efforts of
// other models, and efforts outside a model's levels, pass through as stored.
std::string fit_effort_to_model(std::string_view model_id, std::string effort);

// The model id handed to a local agent: the active custom provider's id while that route is on;
// "vorrel-4.6" for a blank id, a custom provider's own id and the bare "vorrel"; the built-in
// ids as they are; the id of the provider serving the model; else the trimmed id.
// The routes are read now unless given.
std::string resolve_spawn_model(std::string_view model_id);
std::string resolve_spawn_model(std::string_view model_id, const ProviderRoutes& routes);
// True when the trimmed id is some custom provider's id (exact case).
bool is_provider_model(std::string_view model_id);
bool is_provider_model(std::string_view model_id, const ProviderRoutes& routes);
// The spawn model of an agent on an SSH host: the trimmed id, "vorrel-4.6" when blank or a
// provider's id.
std::string remote_spawn_model(std::string_view model_id);

// "off", "strict", "devbox", "workspace" or "read-only" (trimmed, any letter case); else none.
std::optional<std::string> normalize_sandbox_profile(std::string_view text);
// The stored profile of the project with exactly this id.
std::optional<std::string> project_sandbox_profile(const std::optional<std::string>& project_id);
// The project's profile normalised, else the settings' normalised, else "workspace".
std::string resolve_sandbox_profile(std::string_view settings_profile,
                                    const std::optional<std::string>& project_profile);

// The preferences in force for a project and session, as the page reads them.
using ComposerPrefsResolved = core::records::ComposerPrefs;

// The preferences in force for a project and session. A session row's own project replaces the
// given project id. Never fails: unreadable files read as their loaders deliver them.
ComposerPrefsResolved resolve_agent_options(const std::optional<std::string>& project_id,
                                            const std::optional<std::string>& session_id);

}  // namespace vorrel::session_manager::connect
