/*
 * Repeats one pass that sends a heartbeat, ends agent processes left idle past the configured
 * minutes and clears out a prewarmed agent that has died. The steps run one after another in a
 * single coroutine, so a slow kill delays the next tick. The idle pass holds the connect lock
 * throughout and handles parked sessions first, in groups that share a process, then the live one.
 * Agents are taken out of the manager inside its callbacks and killed after the callback returns,
 * so an agent being ended is no longer found there.
 */
#include "session_manager/watchdog/maintenance_loop.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/text.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/deadline.hpp"
#include "settings/file.hpp"

namespace vorrel::session_manager {
namespace {

namespace asio = boost::asio;
using core::text::trim;

constexpr std::string_view kReapLogTarget = "vorrel_app_lib::session_manager::connect";

// Returns the count after the increment. A failed exchange reloads `value`, so the loop retries
// with the current count. At UINT32_MAX the counter stays put; wrapping to 0 would turn a
// long-running error back into a warning.
std::uint32_t saturating_increment(std::atomic<std::uint32_t>& counter) {
  auto value = counter.load();
  while (value != UINT32_MAX && !counter.compare_exchange_weak(value, value + 1)) {
  }
  return value == UINT32_MAX ? value : value + 1;
}

// Counts skips in a row, since idle_recycle() stores 0 as soon as it gets the lock. The holder's
// note is optional, so each part of it has a fallback for the log.
void log_busy_skip(SessionManager& manager) {
  const auto ticks = saturating_increment(manager.idle_recycle_busy_ticks());
  const auto note = manager.connect_lock_holder();
  const std::string session = note && note->session ? *note->session : "-";
  const std::string phase = note && !note->phase.empty() ? std::string(note->phase) : "unknown";
  std::int64_t held_secs = 0;
  if (note) {
    const auto held = core::clock().steady_now() - note->since;
    // Truncates to whole seconds, so 7.9 s is logged as 7, and a `since` later than this clock
    // reading gives 0 instead of a negative time.
    held_secs =
        std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(held).count());
  }
  const auto secs = IDLE_RECYCLE_LOCK_WAIT_SECS.count();
  // Skips 1 to 11 are warnings and the twelfth is the first error. At one pass per 30 s tick that
  // is about five and a half minutes after the first skip.
  if (ticks < IDLE_BUSY_ERROR_TICKS) {
    logging::warn(kProcessLogTarget, "idle recycle skipped: connect_lock busy",
                  {logging::field("secs", secs), logging::field("session", session),
                   logging::field("phase", phase), logging::field("held_secs", held_secs)});
    return;
  }
  logging::error(
      kProcessLogTarget,
      fmt::format("connect_lock held by session={} phase={} since={}s", session, phase, held_secs),
      {logging::field("secs", secs), logging::field("ticks", ticks),
       logging::field("session", session), logging::field("phase", phase),
       logging::field("held_secs", held_secs)});
}

// Takes every parked entry out, and puts back those whose process is not to be recycled.
std::vector<std::vector<ParkedAgent>> take_idle_parked_groups(SessionManager& manager,
                                                              const std::set<std::string>& in_use,
                                                              SteadyTime now,
                                                              std::chrono::seconds threshold) {
  std::vector<std::vector<ParkedAgent>> doomed;
  manager.with_parked([&](ParkedAgents& parked) {
    std::map<std::string, std::vector<ParkedAgent>> groups;
    // Grouped by process because ending a process ends every session on it, so the decision has to
    // be made for the group as a whole.
    for (auto& [_, entry] : parked.entries) groups[entry.process_key].push_back(std::move(entry));
    parked.entries.clear();
    for (auto& [key, members] : groups) {
      // One recently used member keeps the whole group: with a 10 minute threshold, members idle
      // for 12 and 3 minutes both stay.
      const bool idle = std::all_of(members.begin(), members.end(), [&](const ParkedAgent& p) {
        return now >= p.last_active_at + threshold;
      });
      // A blank key does not identify a process, so entries without one are put back however long
      // they have been idle.
      if (!trim(key).empty() && !in_use.contains(key) && idle) {
        doomed.push_back(std::move(members));
        continue;
      }
      for (auto& member : members) {
        // The id is copied first because the same call also moves the member it would be read
        // from.
        const std::string id = member.session_id;
        parked.insert(id, std::move(member));
      }
    }
  });
  return doomed;
}

bool live_idle_candidate(const SessionRecord& r, SteadyTime now, std::chrono::seconds threshold) {
  return r.state == TurnState::Ready && !r.is_busy() && agent_alive(r.agent) &&
         now >= r.last_active_at + threshold;
}

struct LiveCandidate {
  std::string session_id;
  std::string process_key;
};

// Works in two looks: the first copies the ids of a candidate, the second takes its agent if the
// slot still holds the same idle session. The background check sits between them, outside the live
// callback.
asio::awaitable<void> recycle_idle_live(App& app, SessionManager& manager, SteadyTime now,
                                        std::chrono::seconds threshold, std::uint32_t minutes) {
  auto candidate = manager.with_live([&](const SessionRecord* live) {
    std::optional<LiveCandidate> out;
    if (live && live_idle_candidate(*live, now, threshold))
      out = LiveCandidate{live->session_id, live->process_key};
    return out;
  });
  if (!candidate) co_return;
  // A live agent in a background session on the same process would be killed too, so the live
  // session is left alone until a later pass.
  const bool shared = manager.any_background([&](const SessionRecord& r) {
    return r.process_key == candidate->process_key && agent_alive(r.agent);
  });
  if (shared) {
    logging::debug(kProcessLogTarget, "idle recycle live skipped: shared background tenant",
                   {logging::field("session", candidate->session_id),
                    logging::field("process", candidate->process_key)});
    co_return;
  }
  // Second look: the slot may have changed while no lock was held.
  AgentHandle agent = manager.with_live([&](SessionRecord* live) {
    AgentHandle taken;
    if (!live || live->session_id != candidate->session_id ||
        live->process_key != candidate->process_key || !live_idle_candidate(*live, now, threshold))
      return taken;
    // Emptying the handle in the same callback as the recheck leaves no moment in which another
    // user of the slot could pick up the agent about to be killed.
    taken = std::exchange(live->agent, nullptr);
    live->mark_detached();
    live->needs_history_bootstrap = false;
    return taken;
  });
  if (!agent) co_return;
  logging::info(kProcessLogTarget, fmt::format("idle recycle live session={} after {}min",
                                               candidate->session_id, minutes));
  std::vector<std::string> cotenants;
  // With an empty key, every parked entry that also lacks one would wrongly match as a co-tenant.
  if (!candidate->process_key.empty()) {
    manager.with_parked([&](ParkedAgents& parked) {
      // Ids are gathered before removal, since removing entries while iterating over them could
      // invalidate the iterator.
      for (const auto& [id, p] : parked.entries)
        if (p.process_key == candidate->process_key) cotenants.push_back(id);
      for (const auto& id : cotenants) parked.remove(id);
    });
  }
  co_await process::kill_agent_with_timeout(std::move(agent));
  process::emit_idle_recycled(app, candidate->session_id, "idle");
  for (const auto& id : cotenants) process::emit_idle_recycled(app, id, "idle");
  emit_state_event(app, core::events::kSessionState, manager.live_state());
}

// Adapts the plain timer to the bool the loop expects. It yields true each time, so with this
// default the loop does not end by itself.
asio::awaitable<bool> sleep_on_process_clock(SteadyTime until) {
  co_await sleep_until(until);
  co_return true;
}

}  // namespace

namespace watchdog {

// The result is strictly later than `now` once `start` has passed. With a 30 s period and start at
// 0, now = 65 gives 65 / 30 = 2 and so 90; now = 60 also gives 90, not 60 again.
SteadyTime next_tick_after(SteadyTime start, SteadyTime now, std::chrono::nanoseconds period) {
  if (now < start) return start;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - start);
  return start + period * (elapsed / period + 1);
}

boost::asio::awaitable<void> maintenance_loop(App& app, std::shared_ptr<SessionManager> manager,
                                              MaintenanceDeps deps) {
  if (!deps.sleep_until) deps.sleep_until = sleep_on_process_clock;
  const auto start = core::clock().steady_now();
  for (auto next = start;; next = next_tick_after(start, core::clock().steady_now())) {
    if (!co_await deps.sleep_until(next)) co_return;
    // Comes before the two passes, so waiting for the connect lock or for a kill does not hold
    // back this tick's heartbeat.
    if (deps.heartbeat) deps.heartbeat();
    co_await process::idle_recycle(app, *manager);
    co_await connect::reap_dead_prewarm(*manager);
  }
}

void start_maintenance_loop(App& app, std::shared_ptr<SessionManager> manager,
                            MaintenanceDeps deps) {
  app.runtime().spawn("maintenance-loop",
                      [&app, manager = std::move(manager), deps = std::move(deps)]() mutable {
                        // Manager and deps are passed by value, so the coroutine keeps its own
                        // copies and does not depend on this lambda staying alive. `app` remains a
                        // reference and must outlive the loop.
                        return maintenance_loop(app, manager, deps);
                      });
}

}  // namespace watchdog

namespace process {

// A setting of 0 does not switch recycling off; it becomes 1 minute.
std::uint32_t clamp_idle_minutes(std::uint32_t minutes) {
  return std::clamp<std::uint32_t>(minutes, 1, MAX_AGENT_IDLE_MINUTES);
}

boost::asio::awaitable<void> idle_recycle(App& app, SessionManager& manager) {
  auto connect_guard = co_await lock_connect_with_timeout(manager, IDLE_RECYCLE_LOCK_WAIT_SECS);
  if (!connect_guard) {
    log_busy_skip(manager);
    co_return;
  }
  manager.idle_recycle_busy_ticks().store(0);
  const auto minutes = clamp_idle_minutes(store::load_settings().agent_idle_minutes);
  const std::chrono::seconds threshold{std::chrono::minutes(minutes)};
  const auto now = core::clock().steady_now();

  // These steps change the parked and background sets, so they come before the in-use keys are
  // read and the idle groups are chosen.
  prune_dead_parked(manager);
  prune_dead_background(manager);
  park_finished_background(manager);
  const auto in_use = active_process_keys(manager);

  for (auto& group : take_idle_parked_groups(manager, in_use, now, threshold)) {
    logging::info(kProcessLogTarget, fmt::format("idle recycle process={} sessions={} after {}min",
                                                 group.front().process_key, group.size(), minutes));
    // One kill covers the group, as its members share a process key. front() is valid because a
    // group is created by adding its first member.
    co_await kill_agent_with_timeout(group.front().agent);
    for (auto& member : group) {
      emit_idle_recycled(app, member.session_id, "idle");
      member.agent.reset();
    }
  }
  co_await recycle_idle_live(app, manager, now, threshold, minutes);
}

}  // namespace process

namespace connect {

boost::asio::awaitable<void> reap_dead_prewarm(SessionManager& manager) {
  auto dead = manager.with_prewarm([](PrewarmSlot& slot) {
    std::optional<PrewarmedAgent> out;
    // The slot is emptied here and the kill waits until after the callback, which is not a
    // coroutine and cannot await.
    if (slot.ready && !agent_alive(slot.ready->agent))
      out = std::exchange(slot.ready, std::nullopt);
    return out;
  });
  if (!dead) co_return;
  logging::info(kReapLogTarget,
                fmt::format("prewarm process {} recycled (dead)", dead->process_key));
  co_await process::kill_agent_with_timeout(std::move(dead->agent));
}

}  // namespace connect

}  // namespace vorrel::session_manager
