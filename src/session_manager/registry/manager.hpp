#pragma once
// The shared session state: live, background and parked agent processes and the per-session
// runtime records. Every other subsystem reaches sessions through it.
//
// Locking: a connected session's record lives in its owner (registry/session_owner.hpp) and its
// work runs under the owner's lock. The live slot and the background map only point to owners,
// under one short slot lock that is released before an owner's lock is taken (find, then lock);
// a move between them changes the pointer under the owner's lock and the slot lock together. The
// other members (pending soft respawns, parked agents, prewarm, spawning agents) each have their
// own short lock. No lock is held across an await. Agent kills and agent requests run after the
// record or handle has been taken out under the lock, and so do index writes: each sends the
// fields it changed as a patch (never the record's row copy, which may be stale).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/errors.hpp"
#include "core/emitter.hpp"
#include "core/function_ref.hpp"
#include "core/results/session.hpp"
#include "core/results/session_state.hpp"
#include "session_manager/registry/async_lock.hpp"
#include "session_manager/registry/permission_policy.hpp"
#include "store/sessions_index.hpp"

namespace vorrel {
class App;
}
namespace vorrel::acp_client {
struct AcpConnection;
}

namespace vorrel::session_manager {

struct SessionServices;    // session_manager/registry/services.hpp
class SessionOwners;       // session_manager/registry/session_owner.hpp
struct SessionOwner;       // session_manager/registry/session_owner.hpp
struct SessionOwnerEntry;  // session_manager/registry/session_owner.hpp
std::shared_ptr<SessionOwners> make_session_owners();

inline constexpr std::string_view kControlLogTarget = "vorrel_app_lib::session_manager::control";
inline constexpr std::string_view kProcessLogTarget = "vorrel_app_lib::session_manager::process";
inline constexpr std::string_view kStdioBackend = "vorrel_agent_stdio";
inline constexpr std::string_view kMockBackend = "mock_acp";

using AgentHandle = std::shared_ptr<acp_client::AcpConnection>;
using SteadyTime = std::chrono::steady_clock::time_point;

// Where a session's record is: in the live slot, in the background, or in neither.
enum class RecordPlace { None, Live, Background };

enum class TurnState { Idle, Connecting, Ready, Streaming, AwaitingPermission, Disconnected };
// "Idle", "Connecting", ... as log lines print them.
std::string_view turn_state_name(TurnState state);
// The state's word of the state record (`kSessionStateWords`): "idle", "connecting", ...
std::string_view turn_state_word(TurnState state);

using acp_client::SessionError;
using acp_client::SessionErrorCode;

// An agent handle is alive when present and its connection still reports the process alive.
bool agent_alive(const AgentHandle& agent);

// The text of a refused guarded transition: "invalid transition: {event} from {State}".
std::string invalid_transition_text(std::string_view event, TurnState from);

// The runtime record of one connected session (live slot or background).
struct SessionRecord {
  std::string session_id;
  std::string process_key;  // records and parked entries with equal non-blank keys share a process
  store::SessionMeta meta;  // copy of the index row; holds the agent session id
  std::string backend = std::string(kStdioBackend);
  AgentHandle agent;
  // The in-process mock agent's running turn: setting the flag ends its reply.
  std::shared_ptr<std::atomic<bool>> mock_cancel;

  std::optional<std::string> model_id, effort, mode, project_path;
  connect::PermissionPolicy permission_policy = connect::PermissionPolicy::Ask;

  TurnState state = TurnState::Idle;
  std::optional<SessionError> last_error;

  // What the busy test looks at; the turn code fills and clears these.
  bool prompt_in_flight = false;
  bool prompt_submitted = false;
  std::optional<std::string> turn_id, streaming_message_id, pending_stop_reason;
  std::optional<std::uint64_t> pending_plan_request, pending_question_request,
      pending_permission_request;
  std::set<std::string> open_tool_ids;
  // The title of the open tool call a turn the agent has answered waits for, as the page is told
  // while the turn is held so (`TurnPhase::held_by_tools`).
  std::optional<std::string> waiting_on_tool;

  bool turn_failure_reported = false;

  SteadyTime last_active_at{};
  SteadyTime last_progress_at{};
  bool needs_history_bootstrap = false;

  // A record for an index row, state idle, without an agent.
  static SessionRecord for_row(store::SessionMeta row);

  // The guarded transitions; a refused one changes nothing and returns its error text.
  // Ready → Streaming.
  std::expected<void, std::string> begin_stream();
  // Connecting → Disconnected with the error.
  std::expected<void, std::string> connect_failed(SessionError error);
  // Connecting, Ready, Streaming or AwaitingPermission → Disconnected with the error.
  std::expected<void, std::string> fail_with(SessionError error);

  bool is_busy() const;
  bool is_turn_active() const;
  // The record lost its process but stays: an active state becomes disconnected.
  void mark_detached();
  // Drops the per-turn fields (gates included, without answering them).
  void clear_turn_state();
};

// A process kept alive for a session that is neither live nor in the background.
struct ParkedAgent {
  std::string process_key;
  std::string session_id;
  store::SessionMeta meta;
  std::optional<std::string> agent_session_id;
  std::string backend = std::string(kStdioBackend);
  std::optional<std::string> model_id, effort, mode, project_path;
  SteadyTime last_active_at{};
  AgentHandle agent;  // always present
  bool needs_history_bootstrap = false;
  connect::PermissionPolicy permission_policy = connect::PermissionPolicy::Ask;
};

// Keyed by the application session id. The caller holds the member's lock.
struct ParkedAgents {
  std::unordered_map<std::string, ParkedAgent> entries;
  std::optional<ParkedAgent> insert(const std::string& id, ParkedAgent entry);
  std::optional<ParkedAgent> remove(const std::string& id);
};

struct PrewarmedAgent {
  std::string process_key;
  std::string backend = std::string(kStdioBackend);
  std::optional<std::string> effort, sandbox_profile, model_id;
  SteadyTime ready_at{};
  AgentHandle agent;
  connect::PermissionPolicy permission_policy = connect::PermissionPolicy::Ask;
};

// An agent process a connect started and has not yet handed to a record.
struct SpawningAgent {
  std::string process_key;
  std::optional<std::string> session_id;
  AgentHandle agent;
  std::uint64_t ticket = 0;  // the connect request that started it (0: unknown)
};

// Who holds the connect lock, written by the connect queue while it holds it.
struct ConnectLockHolder {
  std::optional<std::string> session;
  SteadyTime since{};
  std::string_view phase;
};

// Empty, starting (a prewarm reserved it) or ready (holds one agent).
struct PrewarmSlot {
  bool starting = false;
  // The folder of a prewarm for a project while it starts: a connect elsewhere need not wait.
  std::optional<std::string> starting_folder;
  std::optional<PrewarmedAgent> ready;
};

// A light view of the live session (title refinement and its tests).
struct LiveSession {
  std::string session_id;
  std::string title;
  std::string updated_at;
};

struct LiveSessionIds {
  std::optional<std::string> project_id;
  std::optional<std::string> session_id;
};

// The state of one record as the page reads it, and the idle state when no session is live.
core::records::SessionStatePayload session_state(const SessionRecord& record);
core::records::SessionStatePayload idle_session_state();
// A background session's state told with only its id and state word beside the idle state's
// other members (the session's record is gone or being handed on).
core::records::SessionStatePayload short_session_state(const std::string& session_id,
                                                       std::string_view state);
// A chat's state (where a connect, send or disconnect left it), or the error text.
using StateResult = std::expected<core::records::SessionStatePayload, std::string>;
// The same written as JSON, for callers that read it so.
std::expected<nlohmann::ordered_json, std::string> state_json(StateResult result);
// The same states as JSON.
nlohmann::json state_payload(const SessionRecord& record);
nlohmann::json idle_state_payload();
// The same payloads with their keys in the declared order (command answers).
nlohmann::ordered_json state_record(const SessionRecord& record);
nlohmann::ordered_json idle_state_record();
// "session://state" (the live slot's state) or "session://runtime" (a background session's)
// to the windows and the mirror's clients; told only when it differs from the last state event
// of that session, so that a step that changed nothing tells nothing.
using StateKind = core::events::Kind<core::records::SessionStatePayload>;
core::MadeEvent state_event(const StateKind& kind, const core::records::SessionStatePayload& state);
void emit_state_event(App& app, const StateKind& kind,
                      const core::records::SessionStatePayload& state);
// True when `VORREL_APP_ACP` is exactly "mock" in any letter case.
bool mock_backend_enabled();

class SessionManager : public std::enable_shared_from_this<SessionManager> {
 public:
  static std::shared_ptr<SessionManager> create();
  // A manager whose paths call these services (tests build their own record).
  static std::shared_ptr<SessionManager> create(SessionServices services);

  // The services this manager's paths call: its record once installed, else an empty one (every
  // service unset). Never null.
  std::shared_ptr<const SessionServices> services() const;
  // Installs the whole record at once (the application does it once at start-up).
  void install_services(SessionServices services);

  // Each session's owner of its turn scratch, gate details and tool identities.
  SessionOwners& owners() { return *owners_; }

  // --- live slot
  // When `session_id` is the live session and its trimmed, non-empty title differs, stores the
  // title and `updatedAt` and emits "session://state" (with mirror fan-out).
  void set_live_title_and_emit(App& app, std::string_view session_id, std::string_view title);
  std::optional<LiveSession> live();
  // Replaces the live record by a bare one for this session (no agent); nothing empties it.
  void set_live(std::optional<LiveSession> live);
  // Puts a record into the live slot and hands back the one it displaced (whose agent the
  // caller must kill or move elsewhere).
  std::optional<SessionRecord> set_live_record(std::optional<SessionRecord> record);
  // The live slot's state (the idle state when no session is live).
  core::records::SessionStatePayload live_state();
  // The same as JSON.
  nlohmann::json live_state_payload();
  // The live session's project id (from its row copy) and session id; both absent when none.
  LiveSessionIds live_session_ids();

  // --- records: each in its session's owner, under the owner's lock
  // `f(SessionRecord* live)` on the live session's record, null when no session is live.
  template <class F>
  decltype(auto) with_live(F&& f) {
    return collect<SessionRecord*&>(
        f, [&](auto& call) { visit_live([&](SessionRecord* r, SessionOwner*) { call(r); }); });
  }
  // `f(SessionRecord&, SessionOwner&)` on the live session; false (f not run) when none is live.
  template <class F>
  bool with_live_record(F&& f) {
    bool found = false;
    visit_live([&](SessionRecord* r, SessionOwner* o) {
      if (!r) return;
      found = true;
      f(*r, *o);
    });
    return found;
  }
  // `f(SessionRecord* record)` on the session's background record, null when it is not there.
  template <class F>
  decltype(auto) with_background(const std::string& session_id, F&& f) {
    return collect<SessionRecord*&>(f, [&](auto& call) {
      visit_session(session_id, RecordPlace::Background,
                    [&](SessionRecord* r, SessionOwner*) { call(r); });
    });
  }
  // `f(SessionRecord&, SessionOwner&)` on the session's record, live or in the background; false
  // (f not run) when it is in neither.
  template <class F>
  bool with_record(const std::string& session_id, F&& f) {
    bool found = false;
    visit_session(session_id, RecordPlace::None, [&](SessionRecord* r, SessionOwner* o) {
      if (!r) return;
      found = true;
      f(*r, *o);
    });
    return found;
  }
  // `f` on every record, the live one first, each under its own owner's lock in turn (no two at
  // once). Each record is seen once, even while it moves between the live slot and the
  // background.
  void for_each_record(core::FunctionRef<void(SessionRecord&, SessionOwner&, RecordPlace place)> f);
  // The same for the background records only.
  void for_each_background(core::FunctionRef<void(SessionRecord&)> f);
  // True when some record, live or in the background, satisfies `pred`.
  bool any_record(core::FunctionRef<bool(const SessionRecord&)> pred);
  bool any_background(core::FunctionRef<bool(const SessionRecord&)> pred);
  bool in_background(const std::string& session_id) const;
  std::vector<std::string> background_ids() const;

  // --- record moves, each under the moving record's owner's lock and the slot lock together
  // Takes the live record out when `pred` (run under its owner's lock) accepts it.
  std::optional<SessionRecord> take_live_if(core::FunctionRef<bool(SessionRecord&)> pred);
  // Puts the record into the background; hands back the one of the same session it replaced
  // there or in the live slot.
  std::optional<SessionRecord> put_background(SessionRecord record);
  // Takes the session's background record out, when `pred` (if given) accepts it.
  std::optional<SessionRecord> take_background(
      const std::string& session_id,
      std::optional<core::FunctionRef<bool(SessionRecord&)>> pred = std::nullopt);
  // Takes every background record out.
  std::vector<SessionRecord> take_all_background();
  // Moves the live record into the background in one step; false when no session is live.
  bool demote_live_to_background();

  template <class F>
  decltype(auto) with_parked(F&& f) {
    std::lock_guard lock(parked_mutex_);
    core::HeldLock held;
    return std::forward<F>(f)(parked_);
  }
  template <class F>
  decltype(auto) with_prewarm(F&& f) {
    std::lock_guard lock(prewarm_mutex_);
    core::HeldLock held;
    return std::forward<F>(f)(prewarm_);
  }
  template <class F>
  decltype(auto) with_pending_soft_respawns(F&& f) {
    std::lock_guard lock(pending_mutex_);
    core::HeldLock held;
    return std::forward<F>(f)(pending_soft_respawns_);
  }
  template <class F>
  decltype(auto) with_spawning(F&& f) {
    std::lock_guard lock(spawning_mutex_);
    core::HeldLock held;
    return std::forward<F>(f)(spawning_agents_);
  }
  std::optional<std::string> pending_soft_respawn(const std::string& session_id) const;
  // Asks for a restart of the agent that serves a session that is not live (a background or
  // parked one) before that session's next turn, so that options stored for it reach the agent.
  void mark_for_soft_respawn(const std::string& session_id, std::string reason) {
    note_pending_soft_respawn(session_id, std::move(reason));
  }
  std::uint64_t prewarm_generation() const { return prewarm_generation_.load(); }
  std::uint64_t bump_prewarm_generation() { return prewarm_generation_.fetch_add(1) + 1; }

  // --- connect lock and its bookkeeping
  AsyncLock& connect_lock() { return *connect_lock_; }
  std::shared_ptr<AsyncLock> connect_lock_handle() const { return connect_lock_; }
  // Each queued connect takes the next number (1, 2, ...).
  std::uint64_t next_connect_ticket() { return connect_generation_.fetch_add(1) + 1; }
  std::uint64_t connect_generation() const { return connect_generation_.load(); }
  // Counts the moves of records between the live slot, the background and neither: a route
  // chosen at one count still leads where it led while the count stays.
  std::uint64_t places_generation() const {
    return places_generation_.load(std::memory_order_acquire);
  }
  std::optional<ConnectLockHolder> connect_lock_holder() const;
  void set_connect_lock_holder(std::optional<ConnectLockHolder> holder);
  std::atomic<std::uint32_t>& idle_recycle_busy_ticks() { return idle_recycle_busy_ticks_; }
  // The session's turn lock, created on first use; the same lock for the same id.
  std::shared_ptr<AsyncLock> session_turn_lock(const std::string& session_id);
  // The session's connect join: connects of one session run one after the other, so that a
  // later one finds the session the earlier one connected.
  std::shared_ptr<AsyncLock> session_connect_lock(const std::string& session_id);

  // --- live slot and pool moves (callers hold the connect lock)
  // Empties the live slot: demotes a busy record to the background, parks a finished one (a
  // streaming state left over from a finished turn included), detaches a viewed-only one, drops
  // a dead or idle one. Emits nothing; the error is kept for callers that pass a refusal on.
  std::expected<void, SessionError> vacate_live_slot(App& app);
  // The same, followed by "session://runtime" for the session that left.
  std::expected<void, SessionError> vacate_live_slot_and_emit(App& app);
  // A ready record rebuilt from the session's parked entry; none without one or when it died.
  std::optional<SessionRecord> unpark_session(const std::string& session_id);
  // Moves the session's background record into the live slot; false when it is not there.
  bool promote_background_to_live(const std::string& session_id);

  // --- control
  // True when the (non-blank) process key also serves another session with a live agent: the
  // live one, a background one or a parked one.
  bool agent_has_cotenant(std::string_view process_key, std::string_view session_id);

  // Trims the id ("model id empty" when nothing is left). When a session is live (and, with
  // `only_session`, is that session) stores the id in its record and index row and, when it has
  // an agent session, switches the agent's model. Returns that request's error text.
  boost::asio::awaitable<std::expected<void, std::string>> set_live_model(
      std::string model_id, std::optional<std::string> only_session = std::nullopt);

  // Classifies the policy, brings the agent home in line (the permission-mode sync), stamps the
  // policy into the live and background records and rows, notes a pending soft respawn for
  // background agents, drops parked agents started with another policy (killing them unless
  // shared) and soft-respawns the live agent when its policy changed. No failure.
  boost::asio::awaitable<void> apply_permission_policy(App& app, std::string policy);
  // The same for one named session only (nothing but the agent-home sync without one).
  boost::asio::awaitable<void> apply_session_permission_policy(
      App& app, std::string policy, std::optional<std::string> session_id);

  // Retires the live session's agent process so that the next connect spawns one with the new
  // settings: deferred (noted per session) while the live session is busy; a shared process is
  // detached, not killed. The record, its agent session id and its journal stay.
  boost::asio::awaitable<void> soft_respawn(App& app, std::string reason);
  // Carries out the noted soft respawn of this session once it is idle: the live one through
  // `soft_respawn`, a background record or parked entry by dropping it (killing unless shared).
  boost::asio::awaitable<void> apply_pending_soft_respawn(App& app, std::string session_id);

  // The effort step of the composer: validates the effort ("invalid effort: …"); with a session,
  // forgets its agent session when `changed`, stores the effort in its live or background record,
  // respawns (now or deferred) an agent started with another effort and drops its parked agent
  // when that was started with another effort.
  boost::asio::awaitable<std::expected<void, std::string>> apply_effort_change(
      App& app, std::optional<std::string> session_id, std::string effort, bool changed);
  // The mode step of the composer: validates the mode ("invalid mode: …"); when `session_id` is
  // the live session stores the mode in its record and row and switches the agent's mode, soft-
  // respawning it (reason "settings") when the switch fails.
  boost::asio::awaitable<std::expected<void, std::string>> apply_mode_change(
      App& app, std::optional<std::string> session_id, std::string mode);

  // Under the connect lock (90 s at most, else "CONNECT_FAILED: connect lock busy"), empties the
  // live slot the way the pool does (background, parked, detached); a record left without a
  // working agent is dropped and its process reaped. Emits "session://state"; answers the live
  // slot's state afterwards.
  boost::asio::awaitable<std::expected<core::records::SessionStatePayload, std::string>> disconnect(
      App& app);
  // Kills every agent process (live, background, parked, prewarmed); drops the background
  // sessions and parked agents; the live record stays, disconnected and without agent session.
  // Emits "session://permissions_invalidated" (when gates were open), "session://agents_recycled"
  // and "session://state".
  boost::asio::awaitable<void> recycle_all_agents(App& app, std::string_view reason);
  // Takes every agent out of the manager (the live record too) and kills and reaps each process
  // before it returns; forgets pending soft respawns. A running turn's reply goes to its journal
  // (coalesced) as far as it streamed. Emits nothing. Returns the number killed.
  boost::asio::awaitable<std::size_t> stop_all_agents();

  // Recycling's per-turn side, installed with the send road: writes the reply streamed so far
  // (the owner's turn scratch), books the open turn as cancelled with the canonical reason when
  // `open_turn`, and drops the turn's scratch. Runs once per live or background record, under
  // its owner's lock, before its per-turn state is cleared; hands back the events and file work
  // of that step, which the caller runs once the lock is released.
  using RecycleTurnHook =
      std::function<std::function<void()>(App& app, SessionRecord& record, SessionOwner& owner,
                                          bool open_turn, std::string_view canonical_reason)>;
  void set_recycle_turn_hook(RecycleTurnHook hook);

  // Who hears that a session's turn is over (its prompt task finished): the session API sends
  // the next queued prompt then. One listener; setting another replaces it.
  using TurnEndListener = std::function<void(const std::string& session_id)>;
  void set_turn_end_listener(TurnEndListener listener);
  void notify_turn_ended(const std::string& session_id);
  // A session's prompt tasks under way: counted from a task's start until just before it tells
  // its turn's end, so that the settling after the reply (the record already reads ready while
  // the lease, the journal and the agent's own transcript are still being folded in under the
  // turn lock) counts as the turn's activity for whoever waits for that end.
  void begin_turn_task(const std::string& session_id);
  void end_turn_task(const std::string& session_id);
  bool turn_task_running(const std::string& session_id) const;

  // The agent home's permission-mode sync, called with the settings' session data mode and the
  // canonical policy text. Unset until the agent-options module installs it.
  using PermissionModeSync =
      std::function<void(std::string_view session_data_mode, std::string_view policy)>;
  void set_permission_mode_sync(PermissionModeSync sync);

 private:
  boost::asio::awaitable<void> apply_policy(App& app, std::string policy, bool every_session,
                                            std::optional<std::string> session_id);
  void note_pending_soft_respawn(const std::string& session_id, std::string reason);
  void forget_pending_soft_respawn(const std::string& session_id);
  // Kills the parked agent on a detached task unless its process serves another session.
  void release_parked_agent(App& app, ParkedAgent entry, std::string_view shared_log);

  using OwnerPtr = std::shared_ptr<SessionOwnerEntry>;
  using RecordVisit = core::FunctionRef<void(SessionRecord*, SessionOwner*)>;
  // Runs `f` on the live record (null, null when none) under its owner's lock.
  void visit_live(RecordVisit f);
  // Runs `f` on the session's record under its owner's lock when it is in `place` (None: live or
  // background), else on null, null.
  void visit_session(const std::string& session_id, RecordPlace place, RecordVisit f);
  OwnerPtr live_owner() const;
  OwnerPtr background_owner(const std::string& session_id) const;
  // The caller holds the owner's lock: points the live slot or the background (or neither) at
  // the owner, under the slot lock.
  void place_owner(const OwnerPtr& owner, RecordPlace to);
  // The caller holds the owner's lock: takes its record out of the slots and the owner.
  std::optional<SessionRecord> take_record(const OwnerPtr& owner);
  // The caller holds the owner's lock and the slot lock.
  void place_owner_locked(const OwnerPtr& owner, RecordPlace to);
  // Calls `f` through `visit` and hands back what it returned (nothing for void).
  template <class Arg, class F, class Visit>
  static decltype(auto) collect(F& f, Visit&& visit) {
    using R = std::invoke_result_t<F&, Arg>;
    if constexpr (std::is_void_v<R>) {
      auto call = [&](Arg a) { f(a); };
      visit(call);
    } else {
      std::optional<R> out;
      auto call = [&](Arg a) { out.emplace(f(a)); };
      visit(call);
      return R(std::move(*out));
    }
  }

  // Which owner holds the live record and which hold background ones: pointers only, under the
  // slot lock, which is taken inside an owner's lock (a move) or alone (a lookup), never around
  // an owner's lock.
  mutable std::mutex slots_mutex_;
  OwnerPtr live_;
  std::unordered_map<std::string, OwnerPtr> background_;
  mutable std::mutex parked_mutex_;
  ParkedAgents parked_;
  mutable std::mutex prewarm_mutex_;
  PrewarmSlot prewarm_;
  mutable std::mutex pending_mutex_;
  std::unordered_map<std::string, std::string> pending_soft_respawns_;
  std::atomic<std::uint64_t> prewarm_generation_{0};
  mutable std::mutex hooks_mutex_;
  PermissionModeSync permission_mode_sync_;
  std::shared_ptr<const SessionServices> services_;
  mutable std::mutex spawning_mutex_;
  std::vector<SpawningAgent> spawning_agents_;
  std::shared_ptr<AsyncLock> connect_lock_ = AsyncLock::create();
  std::atomic<std::uint64_t> connect_generation_{0};
  std::atomic<std::uint64_t> places_generation_{0};
  mutable std::mutex holder_mutex_;
  std::optional<ConnectLockHolder> connect_lock_holder_;
  std::atomic<std::uint32_t> idle_recycle_busy_ticks_{0};
  mutable std::mutex turn_locks_mutex_;
  std::unordered_map<std::string, std::shared_ptr<AsyncLock>> turn_locks_;
  std::unordered_map<std::string, std::shared_ptr<AsyncLock>> connect_joins_;
  RecycleTurnHook recycle_turn_hook_;
  TurnEndListener turn_end_listener_;
  mutable std::mutex turn_tasks_mutex_;
  std::unordered_map<std::string, std::size_t> turn_tasks_;
  std::shared_ptr<SessionOwners> owners_ = make_session_owners();

 public:
  // The agent home's permission-mode sync as installed, else the services' (empty when none).
  PermissionModeSync permission_mode_sync() const;
};

namespace control {
// The trimmed effort when it is 2 to 32 ASCII letters, digits, "-" or "_"; else the error
// "invalid effort: " with the trimmed text.
std::expected<std::string, std::string> accept_effort(std::string_view effort);
// The trimmed, lower-cased mode when it is "ask", "plan" or "agent"; else "invalid mode: " with
// that text.
std::expected<std::string, std::string> accept_mode(std::string_view mode);
// The per-session entry of "session://permissions_invalidated"; none without an open gate.
std::optional<core::records::OpenGates> permissions_invalidated_payload(
    const SessionRecord& record);
// The body of the detached task that kills one parked agent.
boost::asio::awaitable<void> kill_parked_agent_task(AgentHandle agent);
}  // namespace control

namespace process {
// Kills the agent's process (the kill reaps it) and waits at most 5 s for that, logging
// "acp kill timed out" when the time runs out.
boost::asio::awaitable<void> kill_agent_with_timeout(AgentHandle agent);
}  // namespace process

}  // namespace vorrel::session_manager

namespace vorrel {
using session_manager::SessionManager;
}
