#pragma once
// The front-end commands that recycle every agent process and probe the agent CLI's streaming
// output.
#include <memory>
#include <optional>
#include <tuple>

#include <boost/asio/awaitable.hpp>

#include "core/command_types.hpp"
#include "core/results/session.hpp"
#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager {

struct AgentsRecycleAllArgs {
  std::shared_ptr<SessionManager> mgr;
  static constexpr auto fields() {
    return std::tuple{commands::state("mgr", &AgentsRecycleAllArgs::mgr)};
  }
};
// `agents_recycle_all`: every agent process ends (reason "cli_upgrade"); answers null.
boost::asio::awaitable<commands::Answer<std::nullptr_t>> agents_recycle_all_command(
    App& app, AgentsRecycleAllArgs args);

struct StreamingProbeArgs {
  std::optional<bool> include_partial;
  static constexpr auto fields() {
    return std::tuple{commands::arg("includePartial", &StreamingProbeArgs::include_partial)};
  }
};
// `streaming_messages_json_probe`: the probe on the blocking pool; answers its result.
boost::asio::awaitable<commands::Answer<core::records::StreamingMessagesProbe>>
streaming_messages_json_probe_command(App& app, StreamingProbeArgs args);

}  // namespace vorrel::session_manager
