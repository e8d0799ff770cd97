/*
 * Awaits the disconnect and the agent stop before the reset, in that order, and hands the reset's
 * own answer back unchanged.
 */
#include "diagnostics/support_commands.hpp"

#include "core/logging.hpp"
#include "diagnostics/support_bundle.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::support_bundle {

boost::asio::awaitable<commands::Answer<core::records::AppDataReset>> reset_app_data_command(
    App& app, ResetAppDataArgs args) {
  const bool keep_secrets = args.keep_secrets.value_or(true);
  co_await args.mgr->disconnect(app);
  // No agent process may keep writing into the folders about to be deleted.
  const std::size_t stopped = co_await args.mgr->stop_all_agents();
  if (stopped)
    logging::info("vorrel_app_lib::commands",
                  "reset_app_data: stopped " + std::to_string(stopped) + " agent process(es)");
  // The reset pauses between its retries, so it runs as a blocking job; the flag is captured by
  // value.
  auto result =
      co_await app.runtime().run_blocking([keep_secrets] { return reset_app_data(keep_secrets); });
  co_return result;
}

}  // namespace vorrel::support_bundle
