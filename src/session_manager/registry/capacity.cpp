/*
 * Keeps the number of agent processes under a limit by counting what runs, ending parked processes
 * and holding or refusing a new connect. The census covers the live, background and parked records
 * and the prewarmed slot, and entries that share a process key count as one process. capacity_gate
 * drives the rest: it first clears dead entries and parks finished background turns, then
 * recycles, then gives up the prewarmed process, and counts again between the steps because other
 * work may run at each co_await. All shared state stays in SessionManager and is reached through
 * its with_ and for_each callbacks.
 */
#include "session_manager/registry/capacity.hpp"
#include "core/results/session.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/rpc.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/registry/deadline.hpp"
#include "session_manager/registry/events.hpp"
#include "session_manager/registry/pool.hpp"

namespace vorrel::session_manager::process {

namespace {
// How often a send waiting for room in a full pool looks again.
constexpr std::chrono::milliseconds kPoolWaitPoll{250};
}  // namespace

// Takes the vector by value so that keys can be moved into the set. Example: ("a", alive), ("a",
// alive), ("", alive), ("  ", alive) and ("b", dead) give 3: one for "a", one for each blank key,
// and nothing for the dead "b".
std::uint32_t count_distinct_processes(std::vector<CensusEntry> entries) {
  std::uint64_t count = 0;
  std::set<std::string> keys;
  for (auto& [key, alive] : entries) {
    if (!alive) continue;
    if (core::text::trim(key).empty())
      ++count;
    else
      keys.insert(std::move(key));
  }
  // The sum is kept in 64 bits and capped on return, so a huge census reads as the largest 32-bit
  // value instead of wrapping to a small one that would pass the limit.
  count += keys.size();
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

std::set<std::string> active_process_keys(SessionManager& manager) {
  std::set<std::string> keys;
  manager.for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace place) {
    // The live record's key is listed even when its agent is not alive, while a background record
    // must have a living agent. Recycling skips every key in this set.
    if (!r.process_key.empty() && (place == RecordPlace::Live || agent_alive(r.agent)))
      keys.insert(r.process_key);
  });
  return keys;
}

void prune_dead_parked(SessionManager& manager) {
  manager.with_parked([](ParkedAgents& p) {
    std::erase_if(p.entries, [](const auto& e) { return !agent_alive(e.second.agent); });
  });
}

// Ids are collected first and each record is then taken by id, so nothing is removed while the
// records are being walked. The death check travels with the call as the condition for taking.
void prune_dead_background(SessionManager& manager) {
  for (const auto& id : manager.background_ids())
    (void)manager.take_background(id, [](SessionRecord& r) { return !agent_alive(r.agent); });
}

// Every background id is offered to park_background_session; no check for a finished turn is made
// at this point.
void park_finished_background(SessionManager& manager) {
  for (const auto& id : manager.background_ids()) park_background_session(manager, id);
}

// Example: a live session and two parked ones on key "p1", plus a prewarmed process on "p2", count
// as 2 when all are alive.
std::uint32_t count_live_agent_processes(SessionManager& manager) {
  std::vector<CensusEntry> census;
  manager.for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace) {
    census.emplace_back(r.process_key, agent_alive(r.agent));
  });
  manager.with_parked([&](ParkedAgents& p) {
    for (const auto& [_, e] : p.entries) census.emplace_back(e.process_key, agent_alive(e.agent));
  });
  // The prewarmed process waiting for a connect is a process too.
  manager.with_prewarm([&](PrewarmSlot& slot) {
    if (slot.ready) census.emplace_back(slot.ready->process_key, agent_alive(slot.ready->agent));
  });
  return count_distinct_processes(std::move(census));
}

void register_spawning_agent(SessionManager& manager, SpawningAgent entry) {
  manager.with_spawning(
      [&](std::vector<SpawningAgent>& list) { list.push_back(std::move(entry)); });
}

// Drops every entry with this key, since several may carry the same one; a key that is not in the
// list changes nothing.
void forget_spawning_agents(SessionManager& manager, const std::string& process_key) {
  manager.with_spawning([&](std::vector<SpawningAgent>& list) {
    std::erase_if(list, [&](const SpawningAgent& s) { return s.process_key == process_key; });
  });
}

// Splits the list in one callback, so an entry is handed to one taker only. Entries without a
// session id never match and stay in the list, and both halves keep their order.
std::vector<SpawningAgent> take_entries_for_session(SessionManager& manager,
                                                    const std::string& session_id) {
  return manager.with_spawning([&](std::vector<SpawningAgent>& list) {
    std::vector<SpawningAgent> taken, kept;
    for (auto& s : list)
      (s.session_id && *s.session_id == session_id ? taken : kept).push_back(std::move(s));
    list = std::move(kept);
    return taken;
  });
}

void emit_idle_recycled(App& app, const std::string& session_id, std::string_view reason) {
  app.emitter().emit(
      core::events::kSessionIdleRecycled,
      core::records::IdleRecycled{.session_id = session_id, .reason = std::string(reason)});
}

// The message comes from the same function as the one in capacity_gate's error, so the event and
// the returned error read alike for one limit.
void emit_process_limit(App& app, const std::string& session_id, std::uint32_t limit) {
  app.emitter().emit(core::events::kSessionProcessLimit,
                     core::records::ProcessLimit{.session_id = session_id,
                                                 .max_concurrent_agents = limit,
                                                 .code = "PROCESS_LIMIT",
                                                 .message = process_limit_message(limit)});
}

boost::asio::awaitable<std::uint64_t> recycle_parked_for_capacity(SessionManager& manager, App& app,
                                                                  std::uint32_t wanted) {
  std::uint64_t killed = 0;
  for (std::uint32_t round = 0; round < wanted; ++round) {
    // Read again each round, because a session may have started to use a parked process while the
    // previous kill was awaited.
    const auto in_use = active_process_keys(manager);
    std::vector<ParkedAgent> removed;
    std::string victim_key;
    manager.with_parked([&](ParkedAgents& p) {
      const ParkedAgent* victim = nullptr;
      for (const auto& [_, e] : p.entries) {
        // An entry with a blank key cannot be matched to the sessions sharing its process, so it
        // is never chosen here.
        if (core::text::trim(e.process_key).empty() || in_use.contains(e.process_key)) continue;
        // A process is as old as its least recently active entry. With "p1" last active at 10 and
        // 50 and "p2" at 20, "p1" goes first although one of its sessions is the newest.
        if (!victim || e.last_active_at < victim->last_active_at) victim = &e;
      }
      if (!victim) return;
      // The key is copied because victim points into the entries that are about to be removed.
      victim_key = victim->process_key;
      // All sessions on the victim's process leave the pool together, as the kill ends it for each
      // of them. Their ids are gathered first so that the map is not changed while it is being
      // iterated.
      std::vector<std::string> ids;
      for (const auto& [id, e] : p.entries)
        if (e.process_key == victim_key) ids.push_back(id);
      for (const auto& id : ids)
        if (auto entry = p.remove(id)) removed.push_back(std::move(*entry));
    });
    if (victim_key.empty()) break;
    logging::info(kProcessLogTarget, fmt::format("process limit: recycling process={} sessions={}",
                                                 victim_key, removed.size()));
    // The entries share one process, so one handle is enough. They already left the pool, so
    // nobody can pick them up from there during the wait.
    if (!removed.empty()) co_await kill_agent_with_timeout(removed.front().agent);
    for (auto& entry : removed) emit_idle_recycled(app, entry.session_id, "capacity");
    removed.clear();
    ++killed;
  }
  co_return killed;
}

boost::asio::awaitable<std::expected<void, SessionError>> capacity_gate(
    SessionManager& manager, App& app, const std::string& session_id, std::uint32_t setting,
    bool wait_for_room) {
  const std::uint32_t limit = effective_process_limit(setting);
  bool announced_wait = false;
  for (;;) {
    prune_dead_parked(manager);
    prune_dead_background(manager);
    park_finished_background(manager);
    // The comparison also keeps the unsigned subtraction from wrapping. With a limit of 4 and 6
    // running, 3 are asked for, which leaves 3 and room for one more.
    if (auto count = count_live_agent_processes(manager); count >= limit)
      co_await recycle_parked_for_capacity(manager, app, count - limit + 1);
    // Goes on one process at a time while the count is still too high. It ends when there is room,
    // when nothing is parked, or when a round kills nothing because the parked processes left are
    // in use or have blank keys.
    for (;;) {
      if (count_live_agent_processes(manager) < limit) break;
      if (manager.with_parked([](ParkedAgents& p) { return p.entries.empty(); })) break;
      if (co_await recycle_parked_for_capacity(manager, app, 1) == 0) break;
    }
    // A prewarmed process that nobody took gives way to the session that needs one now.
    if (count_live_agent_processes(manager) >= limit) {
      // The slot is emptied inside the callback, before the kill is awaited, so no connect can
      // take a process that is about to end.
      auto waiting = manager.with_prewarm(
          [](PrewarmSlot& slot) { return std::exchange(slot.ready, std::nullopt); });
      if (waiting && waiting->agent) {
        logging::info(kConnectLogTarget,
                      "process limit: prewarmed process recycled for " + session_id);
        co_await kill_agent_with_timeout(std::move(waiting->agent));
      }
    }
    if (count_live_agent_processes(manager) < limit) co_return std::expected<void, SessionError>{};
    // Without waiting, one pass decides. With it, the whole pass repeats after each sleep, so
    // turns that ended meanwhile are parked and recycled; this loop sets no time limit itself.
    if (!wait_for_room) break;
    if (!announced_wait) {
      logging::info(kConnectLogTarget,
                    fmt::format("process limit: send waits for the pool session={} max={}",
                                session_id, limit));
      announced_wait = true;
    }
    co_await sleep_for(kPoolWaitPoll);
  }
  const auto active = count_live_agent_processes(manager);

  std::vector<CensusEntry> busy_census;
  manager.for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace) {
    busy_census.emplace_back(r.process_key, agent_alive(r.agent));
  });
  const auto parked = manager.with_parked([](ParkedAgents& p) { return p.entries.size(); });
  const auto busy = count_distinct_processes(std::move(busy_census));
  logging::warn(kConnectLogTarget,
                fmt::format("process limit: cannot spawn session={} active={} busy={} parked={} "
                            "max={}",
                            session_id, active, busy, parked, limit));
  SessionError error{SessionErrorCode::PROCESS_LIMIT, process_limit_message(limit)};
  // connect_failed accepts only a record in Connecting. Any other state refuses the change, and
  // that refusal is dropped on purpose of the cast; the state event below then reports the slot as
  // it stands.
  manager.with_live([&](SessionRecord* live) {
    if (live) (void)live->connect_failed(error);
  });
  emit_process_limit(app, session_id, limit);
  emit_state_event(app, core::events::kSessionState, manager.live_state());
  co_return std::unexpected(std::move(error));
}

// Both arguments are taken by value so that they live in the coroutine's own frame across the
// co_await.
boost::asio::awaitable<void> evict_agent_session(AgentHandle agent, std::string agent_session_id) {
  nlohmann::json params = nlohmann::json::object();
  params["sessionIds"] = nlohmann::json::array();
  params["sessionIds"].push_back(agent_session_id);
  std::string method = "zentari/internal/evict_sessions";
  auto evicting = acp_client::request_with_timeout(agent, std::move(method), std::move(params), 5);
  auto reply = co_await std::move(evicting);
  // Without a good reply the handle keeps the session id; it is forgotten only once the agent has
  // answered.
  if (!reply) {
    logging::debug(kProcessLogTarget,
                   fmt::format("evict session failed (soft): {}", reply.error()));
    co_return;
  }
  agent->forget_session_id(agent_session_id);
}

}  // namespace vorrel::session_manager::process
