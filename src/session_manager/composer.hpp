#pragma once
// The composer's preferences (model, reasoning effort, agent mode, permission policy): storing
// them at the scope the settings choose, and the two front-end commands that change and read
// them.
#include <expected>
#include <optional>
#include <string>

#include "session_manager/connect.hpp"

namespace vorrel::commands {

class CommandTable;

namespace settings {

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

}  // namespace settings

// `composer_prefs_set` and `composer_prefs_resolve`.
void register_settings_composer_commands(CommandTable& table);

}  // namespace vorrel::commands
