#pragma once
// The settings commands' bodies, for callers that bring their own follow-up services.
#include <boost/asio/awaitable.hpp>

#include "settings/follow_up.hpp"
#include "commands/table.hpp"

namespace vorrel::commands {

// The body of `settings_set`: normalise, save, follow up; answers the stored record.
boost::asio::awaitable<Result> set_settings(const settings::FollowUpServices& services,
                                            vorrel::settings::AppSettings incoming);

}  // namespace vorrel::commands
