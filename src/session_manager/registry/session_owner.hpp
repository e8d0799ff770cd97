#pragma once
// The state of one connected session besides its record: the running turn's scratch, the open
// gates' details, the session's allowed scopes and open permission requests, and the identities
// of its tool calls. One owner per session id, found through the manager's `SessionOwners`; its one
// lock is a leaf, taken inside the lock of the slot or map that holds the record and never around
// another lock. The owner outlives the record's moves between the live slot, the background and the
// parked agents, and goes when the session is forgotten.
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
#include "session_manager/gates/permission_options.hpp"
#include "session_manager/routing/tool_identity.hpp"
#include "session_manager/routing/tool_ledger_track.hpp"
#include "session_manager/turn/scratch.hpp"

namespace vorrel::session_manager {

namespace gates {
// The open requests' details that the session record does not hold itself.
struct GateExtras {
  std::optional<events::PendingPermission> pending_permission;
  std::optional<nlohmann::json> pending_permission_raw;  // the request's options as sent
  std::optional<std::string> pending_permission_tool_name;
  std::optional<events::PendingAskUser> pending_ask_user;
  std::set<std::string> session_allowed_scopes;
  events::OpenPermissionRequests open_permissions;  // what each answer's ledger line names
};
}  // namespace gates

struct SessionOwner {
  TurnScratch turn;
  gates::GateExtras gates;
  types::SessionToolIdentities tools;

  // A step that only needs the turn's scratch takes it directly.
  operator TurnScratch&() { return turn; }
};

// The owners by session id. `with` finds (or makes) the session's owner and runs `f` under the
// owner's lock; the table's own lock is only held to find it.
class SessionOwners {
 public:
  template <class F>
  decltype(auto) with(const std::string& session_id, F&& f) {
    const auto owner = find_or_make(session_id);
    std::lock_guard lock(owner->mutex);
    core::HeldLock held;
    return std::forward<F>(f)(owner->state);
  }
  // Starts the session's turn scratch afresh (its gates, scopes and tool identities stay).
  void erase(const std::string& session_id);
  // Forgets the session: its owner goes with everything it held.
  void forget(const std::string& session_id);
  // Runs `f` on every owner in turn, each under its own lock.
  void for_each(const std::function<void(const std::string&, SessionOwner&)>& f);
  std::size_t size() const;

 private:
  struct Entry {
    std::mutex mutex;
    SessionOwner state;
  };
  std::shared_ptr<Entry> find_or_make(const std::string& session_id);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Entry>> owners_;
};

}  // namespace vorrel::session_manager
