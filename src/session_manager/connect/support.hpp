#pragma once
// Small operations the connect road leans on: the healed-turn marker, giving up a pending fork,
// cutting a fork child's journal back, workspace comparison, the open with a deadline, the
// spawn with the settings read afresh, and the event pump of a freshly spawned agent.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "acp_client/errors.hpp"
#include "acp_client/event.hpp"
#include "acp_client/session_open.hpp"
#include "acp_client/spawn.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/record.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::connect {

inline constexpr std::chrono::seconds kConnectRequestLimit{60};

struct JournalRecut {
  std::size_t before = 0;
  std::size_t after = 0;
  bool persisted = false;
  bool non_empty = false;
};

// Heals a turn an unclean host exit left open and emits "session://turn_marker" for its marker.
void emit_healed_turn_marker(App& app, const std::string& session_id);
// The row no longer asks for a fork (its agent session is dropped too when it had a prompt
// index); "session not found" for an unknown id.
std::expected<store::SessionMeta, std::string> abandon_pending_fork(const std::string& session_id);
// Keeps the journal through the turn of user prompt `prompt_index`.
std::expected<JournalRecut, std::string> recut_journal_to_prompt(const std::string& session_id,
                                                                 std::uint32_t prompt_index);
std::optional<store::Project> find_ssh_project(const std::vector<store::Project>& projects,
                                               std::string_view alias, std::string_view cwd);
// Both paths trimmed, "\" as "/", trailing "/" dropped, ASCII lower case: equal and non-empty.
bool same_workspace(std::string_view a, std::string_view b);
bool same_optional_text(const std::optional<std::string>& a, const std::optional<std::string>& b);
// The chat's row asks for spawn flags of its own (rules, a turn cap, no questions, a system prompt,
// a JSON schema, plugin folders): a process started without them does not serve it.
bool has_own_spawn_options(const store::SessionMeta& meta);

// `open_session` within 60 s ("handshake timed out after 60s").
boost::asio::awaitable<std::expected<acp_client::OpenedSession, acp_client::SessionError>>
open_session_with_deadline(acp_client::OpenHooks hooks, AgentHandle agent,
                           std::optional<std::string> resume_id, std::string cwd);

// Reads the settings now and spawns with the prepared options.
boost::asio::awaitable<std::expected<acp_client::SpawnedAgent, acp_client::SessionError>>
spawn_agent_with_fresh_settings(std::optional<acp_client::SpawnHooks> spawn_hooks,
                                std::string cli_path, std::string cwd,
                                acp_client::SpawnOptions options);

// Hands the agent's events to the router, one at a time, in arrival order, through the one event
// pump the application wires (`ConnectHooks::pump_events`), until their channel closes.
boost::asio::awaitable<void> pump_agent_events(App& app, std::shared_ptr<SessionManager> manager,
                                               std::string process_key,
                                               acp_client::EventReceiver events);
// The same as a task of its own.
void spawn_live_event_pump(App& app, std::shared_ptr<SessionManager> manager,
                           std::string process_key, acp_client::EventReceiver events);
void spawn_prewarm_task(App& app, std::shared_ptr<SessionManager> manager);

struct ConnectContext;
// After a connect of a local chat in a project (its own, or the project at its folder): a
// prewarm in that folder for the next chat there. False when the chat is not in a project.
bool prewarm_for_chat_project(App& app, std::shared_ptr<SessionManager> manager,
                              const ConnectContext& ctx);

}  // namespace vorrel::session_manager::connect
