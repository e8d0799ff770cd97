// The live slot and the agent pool: vacating the live slot (demote, park, detach, refuse),
// unparking, promoting a background session and parking a finished one.
#include "session_manager/registry/pool.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/events.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/registry/session_owner.hpp"

namespace vorrel::session_manager {
namespace {

// A streamed message, an open tool or a gate waits.
bool has_pending_work(const TurnPhase& p) {
  // A deferred stop reason is not counted here, unlike in TurnPhase::holds_anything.
  return p.stream || p.tools || p.plan_or_question || p.permission;
}

// The agent must not be null, as it is asked for its current session. Callers move it out of the
// record first and pass both. The other fields are copied, so the record can still be read
// afterwards.
ParkedAgent parked_from(SessionRecord& r, AgentHandle agent) {
  ParkedAgent p;
  p.process_key = r.process_key;
  p.session_id = r.session_id;
  p.meta = r.meta;
  // Has to come before the handle is moved into the entry below.
  p.agent_session_id = agent->current_session_id();
  p.backend = r.backend;
  p.model_id = r.model_id;
  p.effort = r.effort;
  p.mode = r.mode;
  p.project_path = r.project_path;
  p.last_active_at = r.last_active_at;
  p.agent = std::move(agent);
  p.needs_history_bootstrap = r.needs_history_bootstrap;
  p.permission_policy = r.permission_policy;
  return p;
}

std::chrono::seconds quiet_for(SteadyTime since) {
  const auto now = core::clock().steady_now();
  // A stamp at or after the present counts as no quiet time at all, so the result is never
  // negative and the session looks recent.
  if (since >= now) return std::chrono::seconds(0);
  return std::chrono::duration_cast<std::chrono::seconds>(now - since);
}

}  // namespace

std::uint32_t effective_process_limit(std::uint32_t setting) {
  // A setting of 0 still allows one process; values above MAX_AGENT_LIMIT are cut to it.
  return std::clamp<std::uint32_t>(setting, 1, MAX_AGENT_LIMIT);
}

std::string process_limit_message(std::uint32_t limit) {
  return fmt::format(
      "Agent process limit reached (max {} concurrent). Idle parked chats were already "
      "reclaimed; stop a running turn or raise the limit in Settings → Runtime → Process pool.",
      effective_process_limit(limit));
}

// Empties the live slot. The move is decided under the owner's lock; a busy session goes to the
// background right there, while parking and detaching happen after the record was taken out and
// the lock released. An empty slot is already a success.
std::expected<void, SessionError> SessionManager::vacate_live_slot(App& app) {
  enum class Move { Done, Demote, Park, Detach } move = Move::Done;
  std::optional<SessionRecord> leaving;  // outlives the lock: a dropped record ends its agent
  AgentHandle agent;
  for (;;) {
    const OwnerPtr owner = live_owner();
    if (!owner) return {};
    OwnerLock lock(*owner);
    if (owner->place != RecordPlace::Live) continue;  // moved meanwhile: look again
    SessionRecord& r = *owner->state.record;
    // An agent that is gone leaves nothing to park or demote, so the record is just taken out and
    // dropped.
    if (!agent_alive(r.agent)) {
      leaving = take_record(owner);
      return {};
    }
    const auto phase = TurnPhase::of(r);
    // Tested first: a prompt awaiting its answer keeps the record whole, with its agent, whatever
    // state is noted.
    if (phase.prompt) {
      move = Move::Demote;
    } else if (r.state == TurnState::Streaming && !phase.holds_anything()) {
      // A streaming state left over from a finished turn: nothing runs, so the process is
      // parked like a ready one instead of refusing the switch.
      agent = std::move(r.agent);
      move = Move::Park;
    } else if (r.state == TurnState::Connecting || r.state == TurnState::Streaming ||
               r.state == TurnState::AwaitingPermission || has_pending_work(phase)) {
      move = Move::Demote;
    } else if (r.state == TurnState::Idle || r.state == TurnState::Disconnected) {
      // The agent is alive here, but an idle or disconnected record is not parked; it is dropped
      // on return, after the lock.
      leaving = take_record(owner);
      return {};
    } else {
      agent = std::move(r.agent);
      // The agent may have ended since the check at the top of the loop, and a dead one must not
      // reach the pool.
      if (!agent_alive(agent)) {
        leaving = take_record(owner);
        return {};
      }
      // A session that has sent a prompt is worth keeping and is parked. One that has not is
      // parked only while it was active recently; after that it counts as merely viewed and is
      // detached.
      if (r.prompt_submitted) {
        move = Move::Park;
      } else if (quiet_for(r.last_active_at) < RECENT_UNSUBMITTED_SECS) {
        logging::info(
            kProcessLogTarget,
            fmt::format("acp park unsubmitted recent session={} (send may still be in flight)",
                        r.session_id));
        move = Move::Park;
      } else {
        move = Move::Detach;
      }
    }
    if (move == Move::Demote) {
      // One step from the live slot to the background: the record never leaves its owner.
      logging::info(
          kProcessLogTarget,
          fmt::format("acp demote busy session to background sid={} state={} open_tools={}",
                      r.session_id, turn_state_name(r.state), r.open_tool_ids.size()));
      // The agent was not moved out on the paths that lead here, so the running turn keeps it.
      place_owner(owner, RecordPlace::Background);
      return {};
    }
    // Taken while the lock is still held, so nobody else can move the record between the decision
    // and its removal.
    leaving = take_record(owner);
    break;
  }
  // This names the record now owned by this function, not the slot's; its agent was already moved
  // into the local handle.
  SessionRecord& r = *leaving;
  switch (move) {
    case Move::Demote:
      break;
    case Move::Park: {
      // The entry is built before the mutex is taken, so the agent is not queried under it.
      auto entry = parked_from(r, std::move(agent));
      std::lock_guard lock(parked_mutex_);
      parked_.insert(r.session_id, std::move(entry));
      break;
    }
    case Move::Detach: {
      // Whether the process may be ended depends on other sessions with the same process key,
      // first among the parked agents, then in the background. The session itself is excluded by
      // its id.
      bool shared = false;
      {
        std::lock_guard lock(parked_mutex_);
        shared = std::any_of(parked_.entries.begin(), parked_.entries.end(), [&](const auto& e) {
          return e.second.process_key == r.process_key && e.second.session_id != r.session_id;
        });
      }
      if (!shared)
        shared = any_background([&](const SessionRecord& other) {
          return other.process_key == r.process_key && other.session_id != r.session_id;
        });
      if (shared) {
        logging::info(kProcessLogTarget,
                      fmt::format("acp detach unsubmitted session={} process={} (viewed only; "
                                  "shared process kept)",
                                  r.session_id, r.process_key));
        // Others still use the process, so only this session is evicted from it. Without an agent
        // session id there is nothing to evict.
        if (auto agent_session = r.meta.agent_session_id)
          app.runtime().spawn("evict-agent-session",
                              [agent = std::move(agent), id = *agent_session]() {
                                return process::evict_agent_session(agent, id);
                              });
      } else {
        logging::info(
            kProcessLogTarget,
            fmt::format("acp detach unsubmitted session={} process={} (viewed only; closed)",
                        r.session_id, r.process_key));
        // The task owns the handle and does the ending, so switching sessions does not wait for
        // the process to close.
        app.runtime().spawn("kill-detached-agent", [agent = std::move(agent)]() {
          return process::kill_agent_with_timeout(agent);
        });
      }
      break;
    }
    case Move::Done:
      break;
  }
  return {};
}

std::expected<void, SessionError> SessionManager::vacate_live_slot_and_emit(App& app) {
  std::optional<core::records::SessionStatePayload> snapshot;
  bool busy = false;
  // The snapshot must be made before vacating, as the record may be gone afterwards; it is sent
  // only once vacating succeeded.
  with_live([&](SessionRecord* live) {
    if (!live) return;
    busy = live->is_busy();
    snapshot = session_state(*live);
    // A session can be busy while its state still reads ready, for example with an open tool; it
    // is reported as streaming so that it does not look finished.
    if (busy && snapshot->state == "ready") snapshot->state = "streaming";
  });
  if (auto vacated = vacate_live_slot(app); !vacated) return vacated;
  if (!snapshot) return {};
  if (busy) {
    emit_state_event(app, core::events::kSessionRuntime, *snapshot);
  } else if (snapshot->state == "ready") {
    // A session at rest streams nothing, so the event carries no message id. One that is neither
    // busy nor ready causes no event.
    snapshot->streaming_message_id.reset();
    emit_state_event(app, core::events::kSessionRuntime, *snapshot);
  }
  return {};
}

std::optional<SessionRecord> SessionManager::unpark_session(const std::string& session_id) {
  std::optional<ParkedAgent> entry;
  {
    std::lock_guard lock(parked_mutex_);
    // The entry leaves the pool before its agent is checked, so a dead one is discarded here and
    // is not found again.
    entry = parked_.remove(session_id);
  }
  if (!entry || !agent_alive(entry->agent)) return std::nullopt;
  SessionRecord r;
  r.session_id = entry->session_id;
  r.process_key = entry->process_key;
  r.meta = std::move(entry->meta);
  r.backend = entry->backend;
  r.model_id = entry->model_id;
  r.effort = entry->effort;
  r.mode = entry->mode;
  r.project_path = entry->project_path;
  r.agent = std::move(entry->agent);
  r.needs_history_bootstrap = entry->needs_history_bootstrap;
  r.permission_policy = entry->permission_policy;
  // Carries over what parked_from saved, but the state is set to Ready and both stamps start now,
  // so the time spent parked does not count as quiet time.
  r.state = TurnState::Ready;
  r.last_active_at = core::clock().steady_now();
  r.last_progress_at = r.last_active_at;
  return r;
}

namespace process {

// Moves a background session to the pool once its turn is over. If the condition below fails,
// nothing is taken and the call has no effect.
void park_background_session(SessionManager& manager, const std::string& session_id) {
  auto record = manager.take_background(session_id, [](SessionRecord& r) {
    const auto phase = TurnPhase::of(r);
    // gate_clear also covers a deferred stop reason, so a turn whose end is still awaited stays in
    // the background.
    return r.state == TurnState::Ready && !phase.prompt && !phase.stream && phase.gate_clear() &&
           agent_alive(r.agent);
  });
  if (!record) return;
  auto agent = std::move(record->agent);
  auto entry = parked_from(*record, std::move(agent));
  manager.with_parked([&](ParkedAgents& p) { p.insert(session_id, std::move(entry)); });
  logging::info(kProcessLogTarget,
                fmt::format("acp background session ready → parked sid={}", session_id));
}

}  // namespace process

}  // namespace vorrel::session_manager
