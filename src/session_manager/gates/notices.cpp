/*
 * Builds the payloads that tell the front end which open requests have lapsed. The two builders
 * only fill in data, while the agent-exit function builds its payload through the first one and
 * emits it.
 */
#include "session_manager/gates/notices.hpp"

#include <string>

#include "core/app.hpp"
#include "core/emitter.hpp"

namespace vorrel::session_manager::control {

core::records::PermissionsInvalidated permissions_invalidated_sessions(
    std::string_view reason, std::vector<core::records::OpenGates> entries) {
  return {.reason = std::string(reason), .sessions = std::move(entries)};
}

core::records::PermissionsInvalidated permissions_invalidated_user_stop(std::string_view session_id,
                                                                        std::uint64_t rpc_id) {
  // Fills `gates` with the one stopped request; `sessions` stays at its default.
  return {.reason = "user_stop",
          .gates = {{.session_id = std::string(session_id), .rpc_id = rpc_id}}};
}

void emit_permissions_invalidated_agent_exit(App& app,
                                             std::vector<core::records::OpenGates> entries) {
  // With no entries there is nothing to withdraw, so no event goes out.
  if (entries.empty()) return;
  app.emitter().emit(core::events::kSessionPermissionsInvalidated,
                     permissions_invalidated_sessions("agent_exit", std::move(entries)));
}

}  // namespace vorrel::session_manager::control
