/*
 * Brings a saved MCP change to the live agent in two stages: one extension request that replaces
 * the server list in place, then a soft respawn when the swap did not happen. The live record is
 * read in short with_live steps, and the slow work between them (building the list, the request)
 * uses copies. The swapped flag alone decides whether the respawn stage is still reached.
 */
#include "session_manager/control/mcp_hot_update.hpp"
#include "core/results/session.hpp"

#include <fmt/format.h>

#include "acp_client/rpc.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/services.hpp"

namespace vorrel::session_manager::control {
namespace {

using nlohmann::json;

// Taken from the live record in one step; with no living agent the optionals stay empty, which
// skips the hot swap.
struct LiveCopy {
  std::optional<std::string> agent_session_id, project_path;
  bool busy = false;
};

}  // namespace

boost::asio::awaitable<void> apply_mcp_prefs(App& app, SessionManager& manager,
                                             McpServerBuilder build) {
  LiveCopy copy;
  manager.with_live([&](SessionRecord* live) {
    if (!live || !agent_alive(live->agent)) return;
    copy = {live->meta.agent_session_id, live->project_path, live->is_busy()};
  });

  bool swapped = false;
  if (copy.agent_session_id && !copy.busy && copy.project_path) {
    const auto app_session = manager.live_session_ids().session_id;
    if (!build) build = manager.services()->connect.open_hooks.build_session_mcp_servers;
    // The job owns copies of the builder and the path because it runs on a pool thread. A missing
    // builder also gives an empty array, and that is still sent.
    auto job = [build, path = *copy.project_path]() -> json {
      try {
        if (build) return build(path);
      } catch (...) {
      }
      return json::array();
    };
    auto on_pool = app.runtime().run_blocking(std::move(job));
    json servers = co_await std::move(on_pool);
    if (!servers.is_array()) servers = json::array();

    // Looked up again, since the live slot can change while the pool builds the list.
    AgentHandle agent = manager.with_live(
        [](SessionRecord* live) -> AgentHandle { return live ? live->agent : nullptr; });
    if (agent) {
      const json params{{"sessionId", *copy.agent_session_id}, {"mcpServers", std::move(servers)}};
      auto request = acp_client::request_with_timeout(
          std::move(agent), "_zentari/session/update_mcp_servers", params, kMcpUpdateTimeoutSecs);
      auto reply = co_await std::move(request);
      if (reply) {
        logging::info(kControlLogTarget,
                      "extensions: MCP prefs changed — hot-swapped mcpServers on live agent sid=" +
                          *copy.agent_session_id);
        if (app_session)
          app.emitter().emit(core::events::kSessionMcpHotUpdated,
                             core::records::McpHotUpdated{.session_id = *app_session});
        swapped = true;
      } else {
        logging::warn(kControlLogTarget,
                      fmt::format("extensions: MCP hot update failed ({}); falling back to "
                                  "soft-respawn",
                                  reply.error()));
      }
    }
  }
  if (swapped) co_return;

  // Reached for a busy session, a missing agent session id or project path, or a failed request;
  // without an agent there is nothing to respawn.
  const bool connected =
      manager.with_live([](SessionRecord* live) { return live && live->agent != nullptr; });
  if (!connected) co_return;
  logging::info(kControlLogTarget, "extensions: MCP prefs changed — soft-respawn live agent");
  auto respawn = manager.soft_respawn(app, "settings");
  co_await std::move(respawn);
}

}  // namespace vorrel::session_manager::control
