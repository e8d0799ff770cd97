#pragma once
// Event routing for sessions that run in the background: the same record changes as for the live
// session, told to the front end through "session://runtime", and the agent parked once the
// background turn is over.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "acp_client/event.hpp"

namespace vorrel {
class App;
}

namespace vorrel::session_manager {
class SendRoad;
}

namespace vorrel::session_manager::events_bg {

// Applies one event of a background session's agent (the process behind `route_key`); returns
// once the event is applied or dropped, every reply to the agent included.
boost::asio::awaitable<void> route_background_event(std::shared_ptr<SendRoad> road, App& app,
                                                    std::string session_id, std::string route_key,
                                                    acp_client::AgentEvent event);

// Installs `route_background_event` as the road's background router.
void install(const std::shared_ptr<SendRoad>& road);

}  // namespace vorrel::session_manager::events_bg

namespace vorrel::session_manager::events {
// The end of the agent process of one background tenant: the record leaves the background.
void background_process_exited(SendRoad& road, App& app, const std::string& session_id,
                               const acp_client::events::ProcessExited& exited);
}  // namespace vorrel::session_manager::events
