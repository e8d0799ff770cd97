#pragma once
// The settings commands: `settings_get` answers the stored record, `settings_set` stores a whole
// record sent by the front end and applies its follow-up.
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "settings/follow_up.hpp"
#include "settings/record.hpp"

namespace vorrel::settings {

using commands::Json;
using commands::Result;

boost::asio::awaitable<Result> settings_get_command();

struct SettingsSetArgs {
  std::shared_ptr<FollowUpServices> services;
  vorrel::settings::AppSettings settings;
  static constexpr auto fields() {
    return std::tuple{commands::state("followUp", &SettingsSetArgs::services),
                      commands::arg("settings", &SettingsSetArgs::settings)};
  }
};
boost::asio::awaitable<Result> settings_set_command(SettingsSetArgs args);

// The body of `settings_set` with its follow-up services: normalise, save, follow up; answers
// the stored record.
boost::asio::awaitable<Result> set_settings(const FollowUpServices& services,
                                            vorrel::settings::AppSettings incoming);

}  // namespace vorrel::settings
