#include "session_manager/routing/own_hooks.hpp"

#include "session_manager/connect/prewarm.hpp"
#include "session_manager/routing/router.hpp"

namespace vorrel::session_manager {

void wire_own_connect_hooks(connect::ConnectHooks& hooks, const std::shared_ptr<SendRoad>& road) {
  hooks.pump_events = [weak = std::weak_ptr(road)](App& a, std::string process_key,
                                                   acp_client::EventReceiver events) {
    return events::run_event_pump(weak, a, std::move(process_key), std::move(events));
  };
  // A connect that took the prewarmed process refills the slot with a forced prewarm.
  hooks.spawn_prewarm = [](App& a, std::shared_ptr<SessionManager> manager) {
    connect::start_prewarm(a, std::move(manager), true);
  };
  // A chat in a project that started its own agent leaves one waiting in that project's folder.
  hooks.prewarm_project = connect::start_project_prewarm;
}

}  // namespace vorrel::session_manager
