/*
 * Two thin command wrappers: one awaits the manager's recycling of the agents, the other runs the
 * streaming probe on the blocking pool and awaits its result there, so the coroutine's own thread
 * stays free.
 */
#include "session_manager/control/resilience_commands.hpp"

#include "core/app.hpp"
#include "session_manager/cli/streaming_probe.hpp"

namespace vorrel::session_manager {

boost::asio::awaitable<commands::Answer<std::nullptr_t>> agents_recycle_all_command(
    App& app, AgentsRecycleAllArgs args) {
  auto op = args.mgr->recycle_all_agents(app, "cli_upgrade");
  co_await std::move(op);
  co_return nullptr;
}

boost::asio::awaitable<commands::Answer<core::records::StreamingMessagesProbe>>
streaming_messages_json_probe_command(App& app, StreamingProbeArgs args) {
  // An absent includePartial counts as false; the job holds the plain bool and nothing of args.
  auto job = [partial = args.include_partial.value_or(false)] {
    return commands::Answer<core::records::StreamingMessagesProbe>(
        streaming_messages_json::run_probe(partial));
  };
  auto on_pool = app.runtime().run_blocking(std::move(job));
  co_return co_await std::move(on_pool);
}

}  // namespace vorrel::session_manager
