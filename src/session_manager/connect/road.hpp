#pragma once
// Connecting a session: the request, the values its phases share, the hooks to the neighbouring
// subsystems above this area, and the phases (prepare, reattach, connect record and prewarm
// takeover, cold spawn, open). Every connect runs through the connect queue.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "acp_client/handshake.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "session_manager/connect/agent_options.hpp"
#include "session_manager/connect/provider_routes.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/record.hpp"
#include "store/projects.hpp"
#include "store/sessions_index_patch.hpp"

namespace vorrel::session_manager::connect {

inline constexpr std::string_view kSessionLogTarget = "session";

struct ConnectRequest {
  std::optional<std::string> session_id;
  std::optional<std::string> project_path;
  std::optional<std::string> mode;
  std::optional<std::string> ssh_alias;
  // The send path's own connect: a newer connect request does not make it give up, and over the
  // process limit it waits for room in the pool instead of failing.
  bool for_send = false;
};

// The session state payload (keys in order), or an error text.
// A connect's end as written for callers that read it as JSON (automations, voice, the mirror).
using ConnectResult = std::expected<nlohmann::ordered_json, std::string>;

// What connect needs of the subsystems above it; the application wires them. Unset hooks
// give nothing (no official-aux guide, no pump, no prewarm).
struct ConnectHooks {
  std::function<bool()> official_aux_inject_ready;
  // The event pump of one agent process: routes its events until their channel closes; unset:
  // the events are read and dropped.
  std::function<boost::asio::awaitable<void>(App&, std::string process_key,
                                             acp_client::EventReceiver)>
      pump_events;
  // Starts a forced prewarm that refills the prewarm slot.
  std::function<void(App&, std::shared_ptr<SessionManager>)> spawn_prewarm;
  // After a cold spawn for a chat in a local project: a prewarm in that project's folder (id,
  // folder).
  std::function<void(App&, std::shared_ptr<SessionManager>, std::string, std::string)>
      prewarm_project;
  std::optional<acp_client::SpawnHooks> spawn_hooks;      // default: `default_spawn_hooks()`
  std::optional<acp_client::AccountHooks> account_hooks;  // default: `default_account_hooks()`
  acp_client::OpenHooks open_hooks;
};

// What an open of the agent session settles in the session's index row: the agent session, the
// model, effort, mode and policy it was opened with, and the fork request consumed. Only these
// fields: a rename or a pin made meanwhile stays.
store::SessionMetaPatch opened_row_patch(const store::SessionMeta& meta);
// Writes the patch to the session's row; a failure or a missing row is logged.
void patch_row(std::string_view session_id, const store::SessionMetaPatch& patch);

// The working values the phases share.
struct ConnectContext {
  ConnectRequest request;
  settings::AppSettings settings;
  std::uint32_t process_limit = 8;  // `maxConcurrentAgents` as read (the gate clamps it)
  store::SessionMeta meta;
  std::vector<store::Project> projects;
  std::filesystem::path cwd;
  std::string cwd_text;
  std::optional<std::string> ssh_alias;
  ComposerPrefsResolved options;
  PermissionPolicy policy = PermissionPolicy::Ask;
  std::string spawn_model;
  bool fork_pending = false;
  bool forced_cold_spawn = false;
  std::string process_key;
  bool has_history = false;
  std::uint64_t ticket = 0;
};

// The connect itself; the caller holds the connect lock.
boost::asio::awaitable<StateResult> connect(App& app, std::shared_ptr<SessionManager> manager,
                                            ConnectRequest request, std::uint64_t ticket = 0);

// The phases after the preparation; each returns the connect's end, or nothing to go on.
boost::asio::awaitable<std::optional<StateResult>> reattach(App& app, SessionManager& manager,
                                                            ConnectContext& ctx);
boost::asio::awaitable<std::optional<StateResult>> install_connect_record(
    App& app, std::shared_ptr<SessionManager> manager, ConnectContext& ctx);
boost::asio::awaitable<StateResult> cold_spawn(App& app, std::shared_ptr<SessionManager> manager,
                                               ConnectContext& ctx);
boost::asio::awaitable<StateResult> open_agent_session(App& app, SessionManager& manager,
                                                       ConnectContext& ctx, AgentHandle agent);

// A valid SSH alias: 1 to 255 bytes, no leading "-" or ".", only ASCII letters, digits, "-", "."
// and "_".
bool is_valid_ssh_alias(std::string_view alias);
// The live slot's payload, emitted as "session://state" (with mirror fan-out) and returned.
core::records::SessionStatePayload emit_live_state(App& app, SessionManager& manager);
// Marks the live record (when connecting) as failed, emits and returns the live state.
core::records::SessionStatePayload fail_live_connect(App& app, SessionManager& manager,
                                                     SessionError error);

}  // namespace vorrel::session_manager::connect
