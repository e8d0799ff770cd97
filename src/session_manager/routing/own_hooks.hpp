#pragma once
// The connect hooks that lead back into the session layer itself: the send road's event pump for
// every agent process and the prewarms that refill the slot. The application wires only what lies
// above this layer.
#include <memory>

#include "session_manager/connect/road.hpp"

namespace vorrel::session_manager {

class SendRoad;

// Sets `pump_events`, `spawn_prewarm` and `prewarm_project` of `hooks`. The pump holds the road
// weakly: the road holds the manager whose services these hooks are.
void wire_own_connect_hooks(connect::ConnectHooks& hooks, const std::shared_ptr<SendRoad>& road);

}  // namespace vorrel::session_manager
