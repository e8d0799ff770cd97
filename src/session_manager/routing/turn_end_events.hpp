#pragma once
// The end-of-turn side of event routing: agent errors, provider retries, context compaction,
// usage, hook and goal activity, the agent's standard error, and the end of an agent process
// (for the live session, its parked entries and its background tenants). Their handlers are
// declared with the others in router.hpp.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "core/results/session.hpp"

namespace vorrel {
class App;
}

namespace vorrel::acp_client {
struct AcpConnection;
}

namespace vorrel::session_manager {
class SendRoad;
class SessionManager;
struct SessionRecord;
}  // namespace vorrel::session_manager

namespace vorrel::session_manager::events {

// The end of the agent process behind `route_key`: its parked entries are dropped, each
// background tenant leaves the background, and the live record (when it used the process) is
// failed with the crash error and its open turn booked as cancelled.
boost::asio::awaitable<void> route_process_exited(std::shared_ptr<SendRoad> road, App& app,
                                                  std::string route_key,
                                                  acp_client::events::ProcessExited exited);

// The agent's side of a provider give-up: its pending prompt requests fail with the retries-
// exhausted text of `reason`, and the turn is cancelled (by agent session when there is one).
boost::asio::awaitable<void> give_up_agent_turn(std::shared_ptr<acp_client::AcpConnection> agent,
                                                std::optional<std::string> agent_session_id,
                                                std::string reason);

// The context-compact journal marker's content.
std::string context_compact_content(const acp_client::CompactionSnapshot& snapshot);

// The payloads of "session://usage", "session://hook" and "session://goal": the agent's report
// with its session.
core::records::SessionUsage usage_payload(const std::string& session_id,
                                          acp_client::UsageSnapshot usage);
core::records::AgentHookRun hook_payload(const std::string& session_id,
                                         acp_client::events::Hook hook);
core::records::AgentGoal goal_payload(const std::string& session_id, acp_client::GoalStatus goal);

// "session://runtime"'s short form: only the session, its state and the backend.

}  // namespace vorrel::session_manager::events
