// Front-end commands of the support tools: the reset of application data.
#include "commands/table.hpp"
#include "core/logging.hpp"
#include "session_manager/manager.hpp"
#include "diagnostics/support_bundle.hpp"

namespace vorrel::commands {

void register_support_commands(CommandTable& table) {
  table.add_async("reset_app_data", [](Invocation& in) -> boost::asio::awaitable<Result> {
    auto manager = in.state<SessionManager>("mgr");
    const bool keep_secrets = in.opt<bool>("keepSecrets").value_or(true);
    co_await manager->disconnect(in.app());
    // No agent process may keep writing into the folders about to be deleted.
    const std::size_t stopped = co_await manager->stop_all_agents();
    if (stopped)
      logging::info("vorrel_app_lib::commands",
                    "reset_app_data: stopped " + std::to_string(stopped) + " agent process(es)");
    auto result = co_await in.app().runtime().run_blocking(
        [keep_secrets] { return support_bundle::reset_app_data(keep_secrets); });
    if (!result) co_return std::unexpected(result.error());
    co_return *result;
  });
}

}  // namespace vorrel::commands
