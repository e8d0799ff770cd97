/*
 * Builds the JSON that describes one session for an export. The search asks the live slot, the
 * background and the parked pool in turn, each on a helper thread with its own time budget. Each
 * look has three outcomes: a snapshot ends the search, an absent session passes it on to the next
 * place, and a busy lock ends it with a small object naming that lock.
 */
#include "session_manager/registry/runtime_snapshot.hpp"

#include <functional>
#include <future>

#include "acp_client/connection.hpp"
#include "core/thread.hpp"

namespace vorrel::session_manager::process {
namespace {

using Json = nlohmann::json;

// An empty optional becomes an explicit null, so the key is present in the snapshot either way.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json agent_cwd(const AgentHandle& agent) {
  return agent ? Json(agent->cwd) : Json(nullptr);
}

// Runs `look` on a thread of its own (the manager's locks cannot be tried with a time limit) and
// waits for it within the budget. The outer nothing: the lock stayed busy. A thread still waiting
// when the budget runs out finishes on its own later, holding its own reference to the manager.
std::optional<std::optional<Json>> look_within_budget(
    const std::shared_ptr<SessionManager>& manager,
    std::function<std::optional<Json>(SessionManager&)> look, std::chrono::milliseconds budget) {
  // Shared between both sides, because the thread may set its value long after this function gave
  // up and returned. The future comes from a promise, so dropping it early does not wait for the
  // thread.
  auto promise = std::make_shared<std::promise<std::optional<Json>>>();
  auto future = promise->get_future();
  const bool started = core::start_detached_thread(
      "export-snapshot",
      [manager, promise, look = std::move(look)] { promise->set_value(look(*manager)); });
  // A thread that could not be started gives the same answer as a lock that stayed busy.
  if (!started || future.wait_for(budget) != std::future_status::ready) return std::nullopt;
  return future.get();
}

}  // namespace

// Call it while the record is locked. The values are copied into the JSON, so the result may be
// used after the lock is released.
Json record_runtime_snapshot(const SessionRecord& r, std::string_view slot) {
  Json error = nullptr;
  if (r.last_error)
    error = {{"code", r.last_error->code_text()}, {"message", r.last_error->message}};
  return {{"slot", slot},
          {"state", turn_state_name(r.state)},
          {"backend", r.backend},
          {"modelId", value_or_null(r.model_id)},
          {"effort", value_or_null(r.effort)},
          {"mode", value_or_null(r.mode)},
          {"permissionPolicy", connect::permission_policy_text(r.permission_policy)},
          {"projectPath", value_or_null(r.project_path)},
          {"agentSessionId", value_or_null(r.meta.agent_session_id)},
          {"processId", r.process_key},
          {"agentAlive", agent_alive(r.agent)},
          {"pid", agent_cwd(r.agent)},
          {"streamingMessageId", value_or_null(r.streaming_message_id)},
          {"toolsThisTurn", static_cast<std::uint32_t>(0)},
          {"openToolCount", r.open_tool_ids.size()},
          {"promptInFlight", r.prompt_in_flight},
          {"needsHistoryBootstrap", r.needs_history_bootstrap},
          {"lastError", std::move(error)}};
}

// Has the same keys as the snapshot of a record, so a reader needs no special case. A parked agent
// runs no turn, hence the fixed `Ready` state, the null message id and the false prompt flag.
Json parked_runtime_snapshot(const ParkedAgent& p) {
  return {{"slot", "parked"},
          {"state", turn_state_name(TurnState::Ready)},
          {"backend", p.backend},
          {"modelId", value_or_null(p.model_id)},
          {"effort", value_or_null(p.effort)},
          {"mode", value_or_null(p.mode)},
          {"permissionPolicy", connect::permission_policy_text(p.permission_policy)},
          {"projectPath", value_or_null(p.project_path)},
          {"agentSessionId", value_or_null(p.agent_session_id)},
          {"processId", p.process_key},
          {"agentAlive", agent_alive(p.agent)},
          {"pid", agent_cwd(p.agent)},
          {"streamingMessageId", nullptr},
          {"toolsThisTurn", 0},
          {"openToolCount", 0},
          {"promptInFlight", false},
          {"needsHistoryBootstrap", p.needs_history_bootstrap},
          {"lastError", nullptr}};
}

// Carries none of the session's fields; the `lockBusy` key tells it apart from a real snapshot.
Json lock_busy_snapshot(std::string_view lock) {
  return {{"slot", "unknown"},
          {"state", "LockBusy"},
          {"lockBusy", lock},
          {"note",
           "session manager lock not acquired within budget during export; runtime snapshot "
           "skipped (possible deadlock or long store write)"}};
}

// The budget counts for each look separately, so with the default of 2 s a search through all
// three places can take nearly 6 s.
std::optional<Json> runtime_snapshot_for_export(const std::shared_ptr<SessionManager>& manager,
                                                const std::string& session_id,
                                                std::chrono::milliseconds budget) {
  // The look captures the session id by value: its thread may still be running when the caller's
  // string is gone.
  auto live = look_within_budget(
      manager,
      [session_id](SessionManager& m) {
        return m.with_live([&](const SessionRecord* r) -> std::optional<Json> {
          if (r && r->session_id == session_id) return record_runtime_snapshot(*r, "live");
          return std::nullopt;
        });
      },
      budget);
  // A busy lock stops the search here, since the session might be behind it; a later "not found"
  // would then prove nothing.
  if (!live) return lock_busy_snapshot("inner");
  if (*live) return *live;

  auto background = look_within_budget(
      manager,
      [session_id](SessionManager& m) {
        return m.with_background(session_id, [](const SessionRecord* r) -> std::optional<Json> {
          if (r) return record_runtime_snapshot(*r, "background");
          return std::nullopt;
        });
      },
      budget);
  if (!background) return lock_busy_snapshot("background");
  if (*background) return *background;

  auto parked = look_within_budget(
      manager,
      [session_id](SessionManager& m) {
        return m.with_parked([&](const ParkedAgents& p) -> std::optional<Json> {
          auto it = p.entries.find(session_id);
          if (it != p.entries.end()) return parked_runtime_snapshot(it->second);
          return std::nullopt;
        });
      },
      budget);
  if (!parked) return lock_busy_snapshot("parked");
  // The last look's answer is passed on as it is: empty means that none of the three looks found
  // the session.
  return *parked;
}

}  // namespace vorrel::session_manager::process
