#pragma once
// The front end's commands of the support tools: the reset of application data.
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::support_bundle {

struct ResetAppDataArgs {
  std::shared_ptr<session_manager::SessionManager> mgr;
  std::optional<bool> keep_secrets;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &ResetAppDataArgs::mgr),
                      commands::arg("keepSecrets", &ResetAppDataArgs::keep_secrets)};
  }
};

// Disconnects, stops every agent process, then resets (secrets kept unless `keepSecrets` false).
boost::asio::awaitable<commands::Answer<core::records::AppDataReset>> reset_app_data_command(
    App& app, ResetAppDataArgs args);

}  // namespace vorrel::support_bundle
