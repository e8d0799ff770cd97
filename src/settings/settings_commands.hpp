#pragma once
// The settings commands: `settings_get` answers the stored record, `settings_set` stores a whole
// record sent by the front end and `settings_patch` the fields it names; both apply the follow-up
// and answer the record as stored. The table writes each answer and declares its type from it.
#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "settings/follow_up.hpp"
#include "settings/record.hpp"

namespace vorrel::settings {

using commands::Answer;
using commands::Json;

// Typed as the page has always read it, null included, though a record is always answered: the
// stored one, else the fresh one.
boost::asio::awaitable<Answer<AppSettings>> settings_get_command();

struct SettingsSetArgs {
  std::shared_ptr<FollowUpServices> services;
  vorrel::settings::AppSettings settings;
  static constexpr auto fields() {
    return std::tuple{commands::state("followUp", &SettingsSetArgs::services),
                      commands::arg("settings", &SettingsSetArgs::settings)};
  }
};
boost::asio::awaitable<Answer<AppSettings>> settings_set_command(SettingsSetArgs args);

// The body of `settings_set` with its follow-up services: normalise and save under the store lock
// (a patch made meanwhile lands before or after it, never between its read and its write), then
// follow up; answers the stored record.
boost::asio::awaitable<Answer<AppSettings>> set_settings(const FollowUpServices& services,
                                                         vorrel::settings::AppSettings incoming);

// camelCase record keys and their new values.
using SettingsPatch = std::map<std::string, commands::Json>;

// The patch as the page sends it; the contract types it as the record's patch keys.
struct SettingsPatchIn {
  static constexpr std::string_view arg_type = "AppSettingsPatch";
  SettingsPatch fields;
};

struct SettingsPatchArgs {
  std::shared_ptr<FollowUpServices> services;
  SettingsPatchIn patch;
  static constexpr auto fields() {
    return std::tuple{commands::state("followUp", &SettingsPatchArgs::services),
                      commands::arg("patch", &SettingsPatchArgs::patch)};
  }
};
boost::asio::awaitable<Answer<AppSettings>> settings_patch_command(SettingsPatchArgs args);

// The body of `settings_patch`: the stored record is read, changed by `patch` and saved under
// the store lock, so that patches of other fields made meanwhile stand; then checked, normalised
// and followed up as `set_settings` does. Answers the stored record.
boost::asio::awaitable<Answer<AppSettings>> patch_settings(const FollowUpServices& services,
                                                           const SettingsPatch& patch);

}  // namespace vorrel::settings
