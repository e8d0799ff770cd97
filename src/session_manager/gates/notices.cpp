#include "session_manager/gates/notices.hpp"

#include <string>

#include "core/app.hpp"

namespace vorrel::session_manager::control {

nlohmann::json permissions_invalidated_sessions(std::string_view reason,
                                                const std::vector<nlohmann::json>& entries) {
  return {{"reason", std::string(reason)}, {"sessions", entries}};
}

nlohmann::json permissions_invalidated_user_stop(std::string_view session_id,
                                                 std::uint64_t rpc_id) {
  return {{"reason", "user_stop"},
          {"gates",
           nlohmann::json::array({{{"sessionId", std::string(session_id)}, {"rpcId", rpc_id}}})}};
}

void emit_permissions_invalidated_agent_exit(App& app, const std::vector<nlohmann::json>& entries) {
  if (entries.empty()) return;
  app.emitter().emit(std::string(kPermissionsInvalidatedEvent),
                     permissions_invalidated_sessions("agent_exit", entries));
}

}  // namespace vorrel::session_manager::control
