#pragma once
// Starting, initialising and authenticating one agent process ahead of time, without opening an
// agent session, and keeping it in the manager's prewarm slot for the next connect to take over.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "acp_client/event.hpp"
#include "acp_client/spawn.hpp"
#include "core/command_types.hpp"
#include "session_manager/manager.hpp"
#include "settings/record.hpp"

namespace vorrel::session_manager::connect {

// 2.5 s after the setup step.
inline constexpr std::chrono::nanoseconds PREWARM_STARTUP_DELAY =
    std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'000);
inline constexpr std::string_view kPrewarmFallbackSandbox = "workspace";

// What the prewarm needs of its neighbours, kept as managed state of the application; every
// unset member has a default (the routing default drops the event).
struct PrewarmHooks {
  using RouteEvent = std::function<boost::asio::awaitable<void>(
      App&, std::shared_ptr<SessionManager>, std::string process_key, acp_client::AgentEvent)>;
  RouteEvent route_event;
  std::function<std::optional<std::string>(std::string_view)> normalize_sandbox_profile;
  // The rules text without session rules; unset: no rules.
  std::function<std::optional<std::string>()> compose_rules;
  std::function<acp_client::SpawnSettings(const settings::AppSettings&)> spawn_settings;
  std::function<boost::asio::awaitable<
      std::expected<acp_client::SpawnedAgent, acp_client::SessionError>>(
      std::string cli_path, std::string cwd, acp_client::SpawnOptions, acp_client::SpawnSettings)>
      spawn;
};

// Prewarms when no agent process is alive anywhere in the manager (or, with `force`, always,
// replacing a waiting process). Never fails to its caller.
boost::asio::awaitable<void> prewarm_agent(App& app, std::shared_ptr<SessionManager> manager,
                                           bool force);
// Starts `prewarm_agent` detached; the task holds its own reference to the manager.
void spawn_prewarm_task(App& app, std::shared_ptr<SessionManager> manager, bool force = false);
// The start-up prewarm: waits 2.5 s on the runtime, then prewarms (not forced).
void start_startup_prewarm(App& app, std::shared_ptr<SessionManager> manager);

// Hands each agent event of the prewarmed process to the router, one at a time, until the
// queue closes.
boost::asio::awaitable<void> forward_agent_events(App& app, std::shared_ptr<SessionManager> manager,
                                                  std::string process_key,
                                                  acp_client::EventReceiver events);

// For connect: the ready prewarmed agent, taken out of the slot (which becomes empty); nothing
// when the slot is empty or starting.
std::optional<PrewarmedAgent> take_prewarmed_agent(SessionManager& manager);
bool prewarm_starting(SessionManager& manager);

struct SessionPrewarmArgs {
  std::shared_ptr<SessionManager> manager;
  static constexpr auto fields() {
    return std::tuple{commands::state("manager", &SessionPrewarmArgs::manager)};
  }
};
// `session_prewarm`: starts the prewarm detached and answers null at once.
boost::asio::awaitable<commands::Result> session_prewarm_command(App& app, SessionPrewarmArgs args);

// Settings' sandbox profile: one of "off", "strict", "devbox", "workspace", "read-only" (any case,
// trimmed), anything else "workspace".
std::string prewarm_sandbox_profile(std::string_view settings_profile);
// Among the rows that are not archived, the one with the latest `updatedAt` (the last of equals).
std::optional<std::string> prewarm_preference_session(const std::vector<store::SessionMeta>& rows);

}  // namespace vorrel::session_manager::connect
