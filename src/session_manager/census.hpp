#pragma once
// Counting the agent processes the manager holds, dropping entries whose process has died, and
// keeping track of agents a connect has started but not yet handed to a session, so that an
// abandoned connect never leaves an orphan process behind.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "session_manager/manager.hpp"

namespace vorrel::session_manager::process {

inline constexpr char kProcessLimitEvent[] = "session://process_limit";

// Parked entries whose agent is not alive are dropped (no kill: the process is gone; no event).
void prune_dead_parked(SessionManager& manager);
// Background records without a live agent are dropped (no kill, no event).
void prune_dead_background(SessionManager& manager);
// Offers every background session, one at a time and with no lock held, to `park`, which parks
// only sessions whose turn is over.
void park_finished_background(SessionManager& manager,
                              const std::function<void(const std::string& session_id)>& park);

// One (process key, alive) pair per record or parked entry.
using CensusEntry = std::pair<std::string, bool>;
// Alive entries only; equal non-blank keys count once, a blank key once per entry.
std::uint32_t count_distinct_processes(const std::vector<CensusEntry>& entries);
// The live record, the background records and the parked entries (prewarmed and spawning agents
// are not counted), each member under its own lock, one after the other.
std::uint32_t count_live_agent_processes(SessionManager& manager);

// "Agent process limit reached (max N concurrent). ..." with N held to 1..32.
std::string process_limit_message(std::uint32_t limit);
// "session://process_limit" to the windows only (no mirror fan-out).
void emit_process_limit(App& app, std::string_view session_id, std::uint32_t limit);

// An agent started by a connect that no session record owns yet.
struct SpawningAgent {
  std::string process_key;
  std::optional<std::string> session_id;
  AgentHandle agent;
};

// The ordered list of such agents behind its own lock. Kills happen after the lock is released,
// by the caller of `take_entries_for_session`.
class SpawningAgents {
 public:
  void register_spawning_agent(SpawningAgent entry);
  // Removes every entry with this key; the rest keep their order.
  void forget_spawning_agents(std::string_view process_key);
  // Moves out, in list order, every entry whose session id is present and equal to `session_id`.
  std::vector<SpawningAgent> take_entries_for_session(std::string_view session_id);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<SpawningAgent> entries_;
};

}  // namespace vorrel::session_manager::process
