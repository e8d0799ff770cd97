/*
 * Holds the session records' state changes, turns records into the payloads the app sends, and
 * implements the manager's access to the live slot and its small shared tables. Record methods
 * only change the record they are given; callers reach the live one through with_live and emit
 * after that callback has returned, using a payload copied inside it. Services, listeners, pending
 * respawns, the connect lock's holder and the per-session locks and task counts each sit behind a
 * mutex that is held just for the lookup or change. Text, JSON and event forms of a state all
 * start from session_state or idle_session_state.
 */
#include "session_manager/registry/manager.hpp"

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/mock_agent.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/product.hpp"
#include "core/results/session_state.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/registry/services.hpp"
#include "session_manager/registry/session_owner.hpp"

namespace vorrel::session_manager {
bool mock_backend_enabled() {
  return acp_client::mock_acp::is_enabled();
}

std::string invalid_transition_text(std::string_view event, TurnState from) {
  return fmt::format("invalid transition: {} from {}", event, turn_state_name(from));
}

// Names for messages such as "invalid transition: begin_stream from Idle". Disconnected leaves the
// switch through break, so a value outside the enum also reads as "Disconnected".
std::string_view turn_state_name(TurnState state) {
  switch (state) {
    case TurnState::Idle:
      return "Idle";
    case TurnState::Connecting:
      return "Connecting";
    case TurnState::Ready:
      return "Ready";
    case TurnState::Streaming:
      return "Streaming";
    case TurnState::AwaitingPermission:
      return "AwaitingPermission";
    case TurnState::Disconnected:
      break;
  }
  return "Disconnected";
}

// The words are the state record's, in the order of the states.
static_assert(core::records::kSessionStateWords.size() ==
              static_cast<std::size_t>(TurnState::Disconnected) + 1);

// Indexes the table by the enum's number, so the two orders must match. The assertion above checks
// only the count: a state added before Disconnected without a new word fails to build, but two
// swapped words would not.
std::string_view turn_state_word(TurnState state) {
  return core::records::kSessionStateWords[static_cast<std::size_t>(state)];
}

// An empty handle counts as dead, so callers need no null check of their own.
bool agent_alive(const AgentHandle& agent) {
  return agent && agent->alive();
}

// ---------------------------------------------------------------- records

SessionRecord SessionRecord::for_row(store::SessionMeta row) {
  // The fields a session can change while it runs are copied out of the row before the row itself
  // is moved into meta; after that move they could no longer be read from it.
  SessionRecord record;
  record.session_id = row.id;
  record.model_id = row.model_id;
  record.effort = row.effort;
  record.mode = row.mode;
  record.meta = std::move(row);
  record.last_active_at = core::clock().steady_now();
  // Both times start from the same clock reading, so a new record shows no gap between activity
  // and progress.
  record.last_progress_at = record.last_active_at;
  return record;
}

bool SessionRecord::is_busy() const {
  return TurnPhase::of(*this).busy();
}

bool SessionRecord::is_turn_active() const {
  return TurnPhase::of(*this).active();
}

// Idle and Disconnected stay as they are; the other states fall to Disconnected. The last error is
// dropped in every case, so a detached session does not keep showing an old failure.
void SessionRecord::mark_detached() {
  if (state == TurnState::Connecting || state == TurnState::Ready ||
      state == TurnState::Streaming || state == TurnState::AwaitingPermission)
    state = TurnState::Disconnected;
  last_error.reset();
}

// Only a Ready session may start streaming. On refusal the record is left untouched and the text
// names the state it was in.
std::expected<void, std::string> SessionRecord::begin_stream() {
  if (state != TurnState::Ready)
    return std::unexpected(invalid_transition_text("begin_stream", state));
  state = TurnState::Streaming;
  return {};
}

// Accepts Connecting only, so a late connect failure cannot tear down a session that has since
// become Ready. fail_with is the wider form for a session past that point.
std::expected<void, std::string> SessionRecord::connect_failed(SessionError error) {
  if (state != TurnState::Connecting)
    return std::unexpected(invalid_transition_text("connect_failed", state));
  state = TurnState::Disconnected;
  last_error = std::move(error);
  return {};
}

// Refused from Idle and Disconnected, where there is nothing to fail; an error already stored
// there is therefore not overwritten.
std::expected<void, std::string> SessionRecord::fail_with(SessionError error) {
  if (state == TurnState::Idle || state == TurnState::Disconnected)
    return std::unexpected(invalid_transition_text("fail_with", state));
  state = TurnState::Disconnected;
  last_error = std::move(error);
  return {};
}

// Resets what belongs to one turn and leaves state and last_error alone, so the caller must make
// the state change separately.
void SessionRecord::clear_turn_state() {
  prompt_in_flight = false;
  turn_id.reset();
  streaming_message_id.reset();
  pending_stop_reason.reset();
  pending_plan_request.reset();
  pending_question_request.reset();
  pending_permission_request.reset();
  open_tool_ids.clear();
  waiting_on_tool.reset();
}

// Hands back the entry it displaced, whose agent the caller may still have to deal with. The
// removal must come first, because emplace does not overwrite an existing key and the new entry
// would be lost.
std::optional<ParkedAgent> ParkedAgents::insert(const std::string& id, ParkedAgent entry) {
  auto previous = remove(id);
  entries.emplace(id, std::move(entry));
  return previous;
}

// extract unlinks the node, so the entry is moved out instead of copied; an unknown id gives
// nothing.
std::optional<ParkedAgent> ParkedAgents::remove(const std::string& id) {
  auto node = entries.extract(id);
  if (node.empty()) return std::nullopt;
  return std::move(node.mapped());
}

// ---------------------------------------------------------------- state payloads

core::records::SessionStatePayload session_state(const SessionRecord& r) {
  core::records::SessionStatePayload out;
  out.session_id = r.session_id;
  out.agent_session_id = r.meta.agent_session_id;
  out.state = std::string(turn_state_word(r.state));
  if (r.last_error)
    out.last_error =
        core::records::SessionError{std::string(r.last_error->code_text()), r.last_error->message};
  out.streaming_message_id = r.streaming_message_id;
  out.backend = r.backend;
  out.model_id = r.model_id;
  out.project_path = r.project_path;
  out.title = r.meta.title;
  // The record may still name a tool after the turn has moved on, so the name is sent only while
  // the phase says that tools hold the turn.
  if (r.waiting_on_tool && TurnPhase::of(r).held_by_tools())
    out.waiting_on_tool = r.waiting_on_tool;
  return out;
}

// Stands for an empty live slot. With no record to ask, the backend follows from whether the mock
// agent is enabled, and the title is an empty text instead of a missing one.
core::records::SessionStatePayload idle_session_state() {
  core::records::SessionStatePayload out;
  out.backend = std::string(mock_backend_enabled() ? kMockBackend : kStdioBackend);
  out.title = "";
  return out;
}

// Describes a session by id and state word alone. It starts from the idle payload so that backend
// and title are filled in; the word is passed through unchecked.
core::records::SessionStatePayload short_session_state(const std::string& session_id,
                                                       std::string_view state) {
  auto out = idle_session_state();
  out.session_id = session_id;
  out.state = std::string(state);
  return out;
}

// An error goes through unchanged; only a good state is converted.
std::expected<nlohmann::ordered_json, std::string> state_json(StateResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return core::records::to_json(*result);
}

// The ordered form keeps the record's own key order, while state_payload gives plain
// nlohmann::json, which sorts its keys.
nlohmann::ordered_json state_record(const SessionRecord& r) {
  return core::records::to_json(session_state(r));
}

nlohmann::ordered_json idle_state_record() {
  return core::records::to_json(idle_session_state());
}

nlohmann::json state_payload(const SessionRecord& r) {
  return core::records::to_json<nlohmann::json>(session_state(r));
}

nlohmann::json idle_state_payload() {
  return core::records::to_json<nlohmann::json>(idle_session_state());
}

namespace {

// "session://state" tells what the live slot holds, whichever session that is; a background
// session's "session://runtime" tells that session's state.
std::string state_event_key(std::string_view name, const std::optional<std::string>& session_id) {
  // Live state events share one key whatever their session, because they describe the slot.
  // Runtime events get a key per session, such as "session-runtime:s1", so that two background
  // sessions stay apart.
  if (name == core::events::kSessionState.name) return "session-state";
  return "session-runtime:" + session_id.value_or("");
}

}  // namespace

// Builds the event without sending it, so a caller can publish it at a moment of its own choosing;
// emit_state_event does both at once.
core::MadeEvent state_event(const StateKind& kind,
                            const core::records::SessionStatePayload& state) {
  return core::Emitter::ordered_event(kind, state, true,
                                      state_event_key(kind.name, state.session_id));
}

void emit_state_event(App& app, const StateKind& kind,
                      const core::records::SessionStatePayload& state) {
  app.emitter().publish(state_event(kind, state));
}

// ---------------------------------------------------------------- live slot

std::shared_ptr<SessionManager> SessionManager::create() {
  return std::make_shared<SessionManager>();
}

std::shared_ptr<SessionManager> SessionManager::create(SessionServices services) {
  auto manager = create();
  manager->install_services(std::move(services));
  return manager;
}

std::shared_ptr<const SessionServices> SessionManager::services() const {
  // Used until services are installed, so callers always get a record and never a null pointer.
  // The returned pointer keeps its record alive even if install_services replaces it meanwhile.
  static const auto none = std::make_shared<const SessionServices>();
  std::lock_guard lock(hooks_mutex_);
  return services_ ? services_ : none;
}

void SessionManager::install_services(SessionServices services) {
  // Built before the lock is taken, so the mutex covers only the pointer assignment.
  auto record = std::make_shared<const SessionServices>(std::move(services));
  std::lock_guard lock(hooks_mutex_);
  services_ = std::move(record);
}

// Ignores a blank title, a session that is no longer live and a title equal to the current one;
// none of these sends an event. For example, "  Plan " becomes "Plan", and a second call with
// "Plan" does nothing.
void SessionManager::set_live_title_and_emit(App& app, std::string_view session_id,
                                             std::string_view title) {
  const auto trimmed = core::text::trim(title);
  if (trimmed.empty()) return;
  // The check, the change and the copy of the state happen in one with_live call, so the payload
  // matches the change. The event is sent after the callback has ended.
  auto state =
      with_live([&](SessionRecord* live) -> std::optional<core::records::SessionStatePayload> {
        if (!live || live->session_id != session_id || live->meta.title == trimmed)
          return std::nullopt;
        live->meta.title = std::string(trimmed);
        live->meta.updated_at = core::clock().now();
        return session_state(*live);
      });
  if (state) emit_state_event(app, core::events::kSessionState, *state);
}

std::optional<LiveSession> SessionManager::live() {
  return with_live([](SessionRecord* live) -> std::optional<LiveSession> {
    if (!live) return std::nullopt;
    // A default time point means the time was never set, and it is given as an empty text instead
    // of a date at the clock's epoch.
    const bool stamped = live->meta.updated_at != store::TimePoint{};
    return LiveSession{live->session_id, live->meta.title,
                       stamped ? core::time::rfc3339(live->meta.updated_at) : std::string()};
  });
}

// Replaces the whole live record with a fresh one made from an id, a title and a time, so any turn
// state of the earlier record is not carried over. No value empties the slot.
void SessionManager::set_live(std::optional<LiveSession> live) {
  if (!live) {
    set_live_record(std::nullopt);
    return;
  }
  store::SessionMeta row;
  row.id = live->session_id;
  row.title = live->title;
  // A text that does not parse, such as the empty one live() gives for an unset time, leaves the
  // row's time at its default.
  if (auto at = core::time::parse_rfc3339(live->updated_at)) row.updated_at = *at;
  set_live_record(SessionRecord::for_row(std::move(row)));
}

core::records::SessionStatePayload SessionManager::live_state() {
  return with_live(
      [](SessionRecord* live) { return live ? session_state(*live) : idle_session_state(); });
}

nlohmann::json SessionManager::live_state_payload() {
  return core::records::to_json<nlohmann::json>(live_state());
}

// Both ids come from one callback, so they belong to the same session; an empty slot gives empty
// values.
LiveSessionIds SessionManager::live_session_ids() {
  return with_live([](SessionRecord* live) -> LiveSessionIds {
    if (!live) return {};
    return {live->meta.project_id, live->session_id};
  });
}

// Returns a copy of the reason, so the caller holds nothing that a later note or forget could
// change. Reading does not remove the entry.
std::optional<std::string> SessionManager::pending_soft_respawn(
    const std::string& session_id) const {
  std::lock_guard lock(pending_mutex_);
  auto it = pending_soft_respawns_.find(session_id);
  if (it == pending_soft_respawns_.end()) return std::nullopt;
  return it->second;
}

// A second note for the same session replaces the first reason.
void SessionManager::note_pending_soft_respawn(const std::string& session_id, std::string reason) {
  std::lock_guard lock(pending_mutex_);
  pending_soft_respawns_.insert_or_assign(session_id, std::move(reason));
}

void SessionManager::forget_pending_soft_respawn(const std::string& session_id) {
  std::lock_guard lock(pending_mutex_);
  pending_soft_respawns_.erase(session_id);
}

void SessionManager::set_turn_end_listener(TurnEndListener listener) {
  std::lock_guard lock(hooks_mutex_);
  turn_end_listener_ = std::move(listener);
}

// The listener is copied under the lock and called after it is released, so it can set a new
// listener or ask for the services without blocking on hooks_mutex_.
void SessionManager::notify_turn_ended(const std::string& session_id) {
  TurnEndListener listener;
  {
    std::lock_guard lock(hooks_mutex_);
    listener = turn_end_listener_;
  }
  if (listener) listener(session_id);
}

// Tasks are counted, not flagged, because one session's tasks may overlap: after two begins and
// one end, turn_task_running still says true. Each begin needs its own end.
void SessionManager::begin_turn_task(const std::string& session_id) {
  std::lock_guard lock(turn_tasks_mutex_);
  ++turn_tasks_[session_id];
}

void SessionManager::end_turn_task(const std::string& session_id) {
  std::lock_guard lock(turn_tasks_mutex_);
  auto it = turn_tasks_.find(session_id);
  // An end without a begin is ignored. The entry is erased at zero, since turn_task_running checks
  // only that the key exists.
  if (it != turn_tasks_.end() && --it->second == 0) turn_tasks_.erase(it);
}

bool SessionManager::turn_task_running(const std::string& session_id) const {
  std::lock_guard lock(turn_tasks_mutex_);
  return turn_tasks_.contains(session_id);
}

void SessionManager::set_permission_mode_sync(PermissionModeSync sync) {
  std::lock_guard lock(hooks_mutex_);
  permission_mode_sync_ = std::move(sync);
}

// A directly set sync wins over the one in the services. The inner scope releases hooks_mutex_
// before services() locks it again; holding it across that call would lock the thread against
// itself.
SessionManager::PermissionModeSync SessionManager::permission_mode_sync() const {
  {
    std::lock_guard lock(hooks_mutex_);
    if (permission_mode_sync_) return permission_mode_sync_;
  }
  return services()->permission_mode_sync;
}

std::optional<ConnectLockHolder> SessionManager::connect_lock_holder() const {
  std::lock_guard lock(holder_mutex_);
  return connect_lock_holder_;
}

void SessionManager::set_connect_lock_holder(std::optional<ConnectLockHolder> holder) {
  std::lock_guard lock(holder_mutex_);
  connect_lock_holder_ = std::move(holder);
}

// Creates the lock on first use and gives every later caller with this id the same one. The mutex
// guards only the map; waiting on the returned lock happens outside it.
std::shared_ptr<AsyncLock> SessionManager::session_connect_lock(const std::string& session_id) {
  std::lock_guard lock(turn_locks_mutex_);
  auto& slot = connect_joins_[session_id];
  if (!slot) slot = AsyncLock::create();
  return slot;
}

// Kept in a map apart from the connect locks, so holding a session's turn lock does not hold its
// connect lock. Both maps share turn_locks_mutex_.
std::shared_ptr<AsyncLock> SessionManager::session_turn_lock(const std::string& session_id) {
  std::lock_guard lock(turn_locks_mutex_);
  auto& slot = turn_locks_[session_id];
  if (!slot) slot = AsyncLock::create();
  return slot;
}

}  // namespace vorrel::session_manager
