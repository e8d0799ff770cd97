/*
 * Takes the managed session manager from the application's states and hands it to the maintenance
 * loop and then to the start-up prewarm; without a manager nothing is started.
 */
#include "app/session_upkeep.hpp"

#include "app/host_runtime.hpp"
#include "core/app.hpp"
#include "session_manager/connect/prewarm.hpp"
#include "session_manager/turn/send_road.hpp"
#include "session_manager/watchdog/maintenance_loop.hpp"
#include "session_manager/watchdog/stream_watchdog.hpp"

namespace vorrel::session_upkeep {

void start(App& app) {
  auto manager = app.states().get<SessionManager>();
  if (!manager) return;
  session_manager::MaintenanceDeps deps;
  deps.heartbeat = host_runtime::touch_heartbeat;
  session_manager::watchdog::start_maintenance_loop(app, manager, std::move(deps));
  // The watchdog depends on a managed SendRoad; without one the prewarm below still starts.
  if (auto road = app.states().get<session_manager::SendRoad>())
    session_manager::watchdog::spawn_stream_watchdog(app, road);
  session_manager::connect::start_startup_prewarm(app, manager);
}

}  // namespace vorrel::session_upkeep
