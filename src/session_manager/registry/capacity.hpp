#pragma once
// The process limit: counting agent processes (sessions sharing one count once), recycling the
// oldest parked processes for room, the gate a connect passes before it spawns, the kill of one
// agent process and the eviction of one agent session from a shared process; and the census
// chores around the count (dead entries, finished background turns, spawned-but-unowned agents).
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager::process {

inline constexpr std::string_view kConnectLogTarget = "vorrel_app_lib::session_manager::connect";

// (process key, alive) of the live record, each background record and each parked entry.
using CensusEntry = std::pair<std::string, bool>;

// Alive entries only: a blank key counts once per entry, other keys once per distinct text.
std::uint32_t count_distinct_processes(std::vector<CensusEntry> entries);
// The non-empty keys of the live record and of background records whose agent is alive.
std::set<std::string> active_process_keys(SessionManager& manager);

void prune_dead_parked(SessionManager& manager);
void prune_dead_background(SessionManager& manager);
void park_finished_background(SessionManager& manager);
std::uint32_t count_live_agent_processes(SessionManager& manager);

void register_spawning_agent(SessionManager& manager, SpawningAgent entry);
void forget_spawning_agents(SessionManager& manager, const std::string& process_key);
std::vector<SpawningAgent> take_entries_for_session(SessionManager& manager,
                                                    const std::string& session_id);

// "session://idle_recycled" {"sessionId", "reason"}.
void emit_idle_recycled(App& app, const std::string& session_id, std::string_view reason);
// "session://process_limit" {"sessionId", "maxConcurrentAgents", "code", "message"}.
void emit_process_limit(App& app, const std::string& session_id, std::uint32_t limit);

// Kills up to `wanted` parked processes that no live or background session uses, oldest first;
// returns how many were killed.
boost::asio::awaitable<std::uint64_t> recycle_parked_for_capacity(SessionManager& manager, App& app,
                                                                  std::uint32_t wanted);

// Makes room for one more process under `setting` (`maxConcurrentAgents`). On failure the live
// record shows "PROCESS_LIMIT", the events are emitted, and the error is returned. With
// `wait_for_room`, a pool full of busy processes is waited on (their turns end, they are parked
// and one is recycled) until the caller's own time limit ends the wait.
boost::asio::awaitable<std::expected<void, SessionError>> capacity_gate(
    SessionManager& manager, App& app, const std::string& session_id, std::uint32_t setting,
    bool wait_for_room = false);

// Asks a shared process to forget one agent session (5 s); failures are logged at DEBUG only.
boost::asio::awaitable<void> evict_agent_session(AgentHandle agent, std::string agent_session_id);

}  // namespace vorrel::session_manager::process
