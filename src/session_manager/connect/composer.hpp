#pragma once
// The composer's preferences (model, reasoning effort, agent mode, permission policy): storing
// them at the scope the settings choose, and the two front-end commands that change and read
// them.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "session_manager/connect/agent_options.hpp"

namespace vorrel::session_manager {

using commands::Json;
using commands::Result;
class SessionManager;
}  // namespace vorrel::session_manager

namespace vorrel::session_manager {

// An absent value leaves the stored one alone; a present one replaces it as it stands.
struct ComposerPrefsUpdate {
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> model_id;
  std::optional<std::string> effort;
  std::optional<std::string> mode;
  std::optional<std::string> permission_policy;
};

// Stores the present values where `composerPrefsScope` keeps them (the session's index row; the
// project's row and the settings; or the settings), then answers the preferences resolved for the
// update's project and session. A plan mode is stored only in a session row. In project and
// global scope an effort for a known session goes into that session's row only. The first store
// error ends it; what was written before stays.
std::expected<session_manager::connect::ComposerPrefsResolved, std::string> persist_composer_prefs(
    const ComposerPrefsUpdate& update);

struct ComposerPrefsSetArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  std::optional<std::string> model_id;
  std::optional<std::string> effort;
  std::optional<std::string> mode;
  std::optional<std::string> permission_policy;
  static constexpr auto fields() {
    using A = ComposerPrefsSetArgs;
    return std::tuple{commands::state("mgr", &A::mgr),
                      commands::arg("projectId", &A::project_id),
                      commands::arg("sessionId", &A::session_id),
                      commands::arg("modelId", &A::model_id),
                      commands::arg("effort", &A::effort),
                      commands::arg("mode", &A::mode),
                      commands::arg("permissionPolicy", &A::permission_policy)};
  }
};
// `composer_prefs_set`: checks the words, stores them, then applies them to the live agent
// (soft failures logged); answers the resolved preferences.
boost::asio::awaitable<commands::Answer<core::records::ComposerPrefs>> composer_prefs_set_command(
    App& app, ComposerPrefsSetArgs args);

struct ComposerPrefsResolveArgs {
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("projectId", &ComposerPrefsResolveArgs::project_id),
                      commands::arg("sessionId", &ComposerPrefsResolveArgs::session_id)};
  }
};
boost::asio::awaitable<commands::Answer<core::records::ComposerPrefs>>
composer_prefs_resolve_command(ComposerPrefsResolveArgs args);

}  // namespace vorrel::session_manager
