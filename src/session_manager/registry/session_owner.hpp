#pragma once
// The one object that holds a connected session: its record (while the session is live or in the
// background), the running turn's scratch, the open gates' details, the session's allowed scopes
// and open permission requests, and the identities of its tool calls. One owner per session id,
// found through the manager's `SessionOwners`; the session's work runs under the owner's one lock.
// The manager's live slot and background map only point to an owner: they are looked up under
// their own short lock, released before the owner's lock is taken. A record changes place (live,
// background, out) only under its owner's lock, so a step sees it where it is for the whole step.
// The owner outlives the record's moves between the live slot, the background and the parked
// agents, and goes when the session is forgotten.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/emitter.hpp"
#include "session_manager/registry/permission_options.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/registry/tool_identity.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"

namespace vorrel::session_manager {

namespace gates {
// The open requests' details that the session record does not hold itself.
struct GateExtras {
  std::optional<events::PendingPermission> pending_permission;
  std::optional<nlohmann::json> pending_permission_raw;  // the request's options as sent
  std::optional<std::string> pending_permission_tool_name;
  // Every request still waiting for the user, the gate's own too (the gate shows the newest).
  events::WaitingPermissions waiting_permissions;
  std::optional<events::PendingAskUser> pending_ask_user;
  // Every question and plan review still waiting for the user, the gate's own too (the gate
  // shows the newest).
  events::WaitingQuestions waiting_questions;
  events::WaitingPlanReviews waiting_plans;
  std::set<std::string> session_allowed_scopes;
  events::OpenPermissionRequests open_permissions;  // what each answer's ledger line names
};
}  // namespace gates

struct SessionOwner {
  // The session's record while it is live or in the background; empty while it is parked or gone.
  std::optional<SessionRecord> record;
  TurnScratch turn;
  gates::GateExtras gates;
  types::SessionToolIdentities tools;

  // A step that only needs the turn's scratch takes it directly.
  operator TurnScratch&() { return turn; }
};

// One session's owner with its lock.
struct SessionOwnerEntry {
  explicit SessionOwnerEntry(std::string id) : session_id(std::move(id)) {}
  const std::string session_id;
  std::mutex mutex;
  SessionOwner state;
  // Where `state.record` is: set only under this lock and the manager's slot lock together, with
  // the slot or map entry that points here, so that either lock reads it. None: no record.
  RecordPlace place = RecordPlace::None;
  // Set when the table forgot this owner: a record is never put into it again (a new owner for
  // the same session takes it).
  bool forgotten = false;
};

// Holds the lock of one owner, or of two taken together (never one after the other), and counts
// as a held manager lock. Taking an owner's lock while the thread holds one aborts: the same one
// would wait on itself, another one could wait on a step that waits for this one.
class OwnerLock {
 public:
  explicit OwnerLock(SessionOwnerEntry& owner, SessionOwnerEntry* other = nullptr);
  ~OwnerLock();
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

 private:
  SessionOwnerEntry* owner_;
  SessionOwnerEntry* other_;
  core::HeldLock held_;
};

// The owners by session id. `with` finds (or makes) the session's owner and runs `f` under the
// owner's lock; the table's own lock is only held to find it.
class SessionOwners {
 public:
  template <class F>
  decltype(auto) with(const std::string& session_id, F&& f) {
    const auto owner = entry(session_id);
    OwnerLock lock(*owner);
    return std::forward<F>(f)(owner->state);
  }
  // The session's owner, made on first use; the same one for the same id while it is known.
  std::shared_ptr<SessionOwnerEntry> entry(const std::string& session_id);
  // Starts the session's turn scratch afresh (its gates, scopes and tool identities stay).
  void erase(const std::string& session_id);
  // Forgets the session: its owner goes with everything it held. An owner that still holds a
  // record (a session still live or in the background) stays known, emptied of all the rest.
  void forget(const std::string& session_id);
  // Runs `f` on every owner in turn, each under its own lock.
  void for_each(const std::function<void(const std::string&, SessionOwner&)>& f);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<SessionOwnerEntry>> owners_;
};

}  // namespace vorrel::session_manager
