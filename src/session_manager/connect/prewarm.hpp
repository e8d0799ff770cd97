#pragma once
// Starting, initialising and authenticating one agent process ahead of time, without opening an
// agent session, and keeping it in the manager's prewarm slot for the next connect to take over.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "acp_client/event.hpp"
#include "core/command_types.hpp"
#include "session_manager/registry/manager.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::connect {

// 2.5 s after the setup step.
inline constexpr std::chrono::nanoseconds PREWARM_STARTUP_DELAY =
    std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);

// Prewarms when no agent process is alive anywhere in the manager (or, with `force`, always,
// replacing a waiting process). Never fails to its caller.
boost::asio::awaitable<void> prewarm_agent(App& app, std::shared_ptr<SessionManager> manager,
                                           bool force);
// After a chat in the project `project_id` (folder `folder`) started its own agent, the next
// chat there is likely: one process waits in that folder, replacing one that waits elsewhere,
// unless one waits or starts already. It runs beside the chat's agent; the pool's limit applies.
boost::asio::awaitable<void> prewarm_for_project(App& app, std::shared_ptr<SessionManager> manager,
                                                 std::string project_id, std::string folder);
void start_project_prewarm(App& app, std::shared_ptr<SessionManager> manager,
                           std::string project_id, std::string folder);
// Starts `prewarm_agent` detached; the task holds its own reference to the manager.
void start_prewarm(App& app, std::shared_ptr<SessionManager> manager, bool force);
// The start-up prewarm: waits 2.5 s on the process clock, then prewarms (not forced).
void start_startup_prewarm(App& app, std::shared_ptr<SessionManager> manager);

struct SessionPrewarmArgs {
  std::shared_ptr<SessionManager> manager;
  static constexpr auto fields() {
    return std::tuple{commands::state("manager", &SessionPrewarmArgs::manager)};
  }
};
// `session_prewarm`: starts the prewarm detached and answers null at once.
boost::asio::awaitable<commands::Answer<std::nullptr_t>> session_prewarm_command(
    App& app, SessionPrewarmArgs args);

// Among the rows that are not archived, the one with the latest `updatedAt` (the last of equals).
std::optional<std::string> prewarm_preference_session(const std::vector<store::SessionMeta>& rows);

}  // namespace vorrel::session_manager::connect
