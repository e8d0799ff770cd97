// The records of the connected sessions: finding one (the live slot and the background map point
// to its owner) and running a step under its owner's lock, and moving one between the live slot
// and the background.
#include <mutex>

#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/session_owner.hpp"

namespace vorrel::session_manager {
namespace {

// The slot lock, counted as a held manager lock.
struct SlotLock {
  explicit SlotLock(std::mutex& mutex) : lock(mutex) {}
  std::lock_guard<std::mutex> lock;
  core::HeldLock held;
};

// A wanted `None` stands for any place: a live or a background record matches it, and an owner
// that holds no record does not. The other values must match exactly.
bool in_place(RecordPlace is, RecordPlace wanted) {
  return wanted == RecordPlace::None ? is != RecordPlace::None : is == wanted;
}

}  // namespace

// The returned pointer keeps the owner alive, but the slot lock is already released, so the
// session may move at once. Callers take the owner's lock and check `place` again before they
// touch the record.
SessionManager::OwnerPtr SessionManager::live_owner() const {
  SlotLock lock(slots_mutex_);
  return live_;
}

SessionManager::OwnerPtr SessionManager::background_owner(const std::string& session_id) const {
  SlotLock lock(slots_mutex_);
  auto it = background_.find(session_id);
  return it == background_.end() ? nullptr : it->second;
}

// Needs the slot lock, and the callers here hold the owner's lock too, so `place` stays put for
// whoever holds either one. The old place is emptied before the new one is filled, which keeps an
// owner out of both at once; `None` only empties. The generation grows on each call, even when the
// place stays the same.
void SessionManager::place_owner_locked(const OwnerPtr& owner, RecordPlace to) {
  if (owner->place == RecordPlace::Live && live_ == owner) live_.reset();
  if (owner->place == RecordPlace::Background) background_.erase(owner->session_id);
  if (to == RecordPlace::Live) live_ = owner;
  if (to == RecordPlace::Background) background_.insert_or_assign(owner->session_id, owner);
  owner->place = to;
  places_generation_.fetch_add(1, std::memory_order_acq_rel);
}

// For callers that hold the owner's lock but not the slot lock. The order is owner first, slots
// second; the lookups release the slot lock before they wait for an owner, so the two orders never
// cross.
void SessionManager::place_owner(const OwnerPtr& owner, RecordPlace to) {
  SlotLock lock(slots_mutex_);
  place_owner_locked(owner, to);
}

// Call it with the owner's lock held. Clearing the place along with the record keeps the rule the
// visitors rely on when they dereference without a check: a place other than `None` means that
// `record` has a value.
std::optional<SessionRecord> SessionManager::take_record(const OwnerPtr& owner) {
  place_owner(owner, RecordPlace::None);
  return std::exchange(owner->state.record, std::nullopt);
}

// A record that moved between the lookup and the owner's lock is looked up again: the slots
// changed under that same lock, so the second lookup finds where it went.
void SessionManager::visit_live(RecordVisit f) {
  for (;;) {
    const OwnerPtr owner = live_owner();
    if (!owner) {
      // With no session there is no owner to lock, yet `f` still runs counted as under a manager
      // lock, as it does when a record is found.
      core::HeldLock held;
      f(nullptr, nullptr);
      return;
    }
    OwnerLock lock(*owner);
    if (owner->place != RecordPlace::Live) continue;
    f(&*owner->state.record, &owner->state);
    return;
  }
}

// Calls `f` exactly once, with null pointers when the session is not in the wanted place. With
// `None` the live slot is tried first, then the background map.
void SessionManager::visit_session(const std::string& session_id, RecordPlace place,
                                   RecordVisit f) {
  for (;;) {
    OwnerPtr owner;
    {
      SlotLock lock(slots_mutex_);
      if (place != RecordPlace::Background && live_ && live_->session_id == session_id) {
        owner = live_;
      } else if (place != RecordPlace::Live) {
        if (auto it = background_.find(session_id); it != background_.end()) owner = it->second;
      }
    }
    if (!owner) {
      core::HeldLock held;
      f(nullptr, nullptr);
      return;
    }
    OwnerLock lock(*owner);
    // With `None` wanted, a session that went from live to background after the lookup is still
    // accepted; with `Live` wanted, the same move causes another lookup, which then finds nothing
    // live under that id.
    if (!in_place(owner->place, place)) continue;
    f(&*owner->state.record, &owner->state);
    return;
  }
}

// Copies the owners under the slot lock, then locks them one at a time, so `f` never runs with the
// slot lock held. A session that moved meanwhile is visited once with its present place, one that
// was taken out is skipped, and one added after the copy is not seen.
void SessionManager::for_each_record(
    core::FunctionRef<void(SessionRecord&, SessionOwner&, RecordPlace)> f) {
  std::vector<OwnerPtr> all;
  {
    SlotLock lock(slots_mutex_);
    if (live_) all.push_back(live_);
    for (const auto& [_, owner] : background_) all.push_back(owner);
  }
  for (const auto& owner : all) {
    OwnerLock lock(*owner);
    if (owner->place != RecordPlace::None) f(*owner->state.record, owner->state, owner->place);
  }
}

void SessionManager::for_each_background(core::FunctionRef<void(SessionRecord&)> f) {
  for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace place) {
    if (place == RecordPlace::Background) f(r);
  });
}

// The walk has no early exit: after the first match `pred` is no longer called, but the remaining
// owners are still locked in turn.
bool SessionManager::any_record(core::FunctionRef<bool(const SessionRecord&)> pred) {
  bool found = false;
  for_each_record([&](SessionRecord& r, SessionOwner&, RecordPlace) {
    if (!found && pred(r)) found = true;
  });
  return found;
}

bool SessionManager::any_background(core::FunctionRef<bool(const SessionRecord&)> pred) {
  bool found = false;
  for_each_background([&](SessionRecord& r) {
    if (!found && pred(r)) found = true;
  });
  return found;
}

// Answers for this moment only: no owner is locked, so the session may have moved by the time the
// caller acts on it.
bool SessionManager::in_background(const std::string& session_id) const {
  SlotLock lock(slots_mutex_);
  return background_.contains(session_id);
}

std::vector<std::string> SessionManager::background_ids() const {
  SlotLock lock(slots_mutex_);
  std::vector<std::string> ids;
  ids.reserve(background_.size());
  for (const auto& [id, _] : background_) ids.push_back(id);
  return ids;
}

// Returns the record that left the live slot. With A live and B set, A's record comes back and A
// has no place; with A live and a new record for A, A's old record comes back. An empty argument
// just empties the slot.
std::optional<SessionRecord> SessionManager::set_live_record(std::optional<SessionRecord> record) {
  if (!record) return take_live_if([](SessionRecord&) { return true; });
  std::optional<SessionRecord> displaced, replaced;  // `replaced` ends outside the locks
  for (;;) {
    const OwnerPtr owner = owners_->entry(record->session_id);
    const OwnerPtr current = live_owner();
    // The session that leaves the live slot and the one that enters it, locked together.
    OwnerLock lock(*owner, current.get());
    SlotLock slots(slots_mutex_);
    // The lookups ran without these locks, so both answers are checked again before anything
    // changes. `record` is moved from only after this point, which leaves it whole for another
    // round.
    if (live_ != current || owner->forgotten) continue;
    if (current && current != owner) {
      place_owner_locked(current, RecordPlace::None);
      displaced = std::exchange(current->state.record, std::nullopt);
    }
    // A session entering from the background may already hold a record. That one goes to
    // `replaced` and is dropped, not returned, since it was not the live one.
    auto previous = std::exchange(owner->state.record, std::move(*record));
    (current == owner ? displaced : replaced) = std::move(previous);
    place_owner_locked(owner, RecordPlace::Live);
    break;
  }
  return displaced;
}

// `pred` runs under the owner's lock and may run on a different record after a retry. An empty
// result means either that nothing was live or that `pred` refused; a refused record stays live.
std::optional<SessionRecord> SessionManager::take_live_if(
    core::FunctionRef<bool(SessionRecord&)> pred) {
  for (;;) {
    const OwnerPtr owner = live_owner();
    if (!owner) return std::nullopt;
    OwnerLock lock(*owner);
    if (owner->place != RecordPlace::Live) continue;
    if (!pred(*owner->state.record)) return std::nullopt;
    return take_record(owner);
  }
}

// Returns the record the session held before, wherever it was. If the session was live, the live
// slot is empty afterwards, because placing the owner removes it from its old place.
std::optional<SessionRecord> SessionManager::put_background(SessionRecord record) {
  for (;;) {
    const OwnerPtr owner = owners_->entry(record.session_id);
    OwnerLock lock(*owner);
    if (owner->forgotten) continue;  // forgotten meanwhile: the table has a new one
    auto previous = std::exchange(owner->state.record, std::move(record));
    place_owner(owner, RecordPlace::Background);
    return previous;
  }
}

// Without `pred` the record is taken unconditionally. A refusal leaves it in the background and
// returns nothing, the same answer as for an unknown session.
std::optional<SessionRecord> SessionManager::take_background(
    const std::string& session_id, std::optional<core::FunctionRef<bool(SessionRecord&)>> pred) {
  for (;;) {
    const OwnerPtr owner = background_owner(session_id);
    if (!owner) return std::nullopt;
    OwnerLock lock(*owner);
    if (owner->place != RecordPlace::Background) continue;
    if (pred && !(*pred)(*owner->state.record)) return std::nullopt;
    return take_record(owner);
  }
}

std::vector<SessionRecord> SessionManager::take_all_background() {
  std::vector<OwnerPtr> all;
  {
    SlotLock lock(slots_mutex_);
    for (const auto& [_, owner] : background_) all.push_back(owner);
  }
  std::vector<SessionRecord> out;
  for (const auto& owner : all) {
    OwnerLock lock(*owner);
    // Here `continue` skips the session instead of looking it up again: one that was promoted or
    // taken since the copy no longer belongs to this sweep.
    if (owner->place != RecordPlace::Background) continue;
    if (auto record = take_record(owner)) out.push_back(std::move(*record));
  }
  return out;
}

// Only the place changes; the record stays with its owner, and the live slot is left empty. False
// means there was no live session.
bool SessionManager::demote_live_to_background() {
  for (;;) {
    const OwnerPtr owner = live_owner();
    if (!owner) return false;
    OwnerLock lock(*owner);
    if (owner->place != RecordPlace::Live) continue;
    place_owner(owner, RecordPlace::Background);
    return true;
  }
}

// The session that was live does not change places with the promoted one: it loses its place and
// its record is dropped at return. A caller that wants to keep it must demote it first. False
// means the session was not in the background, and then nothing has changed.
bool SessionManager::promote_background_to_live(const std::string& session_id) {
  std::optional<SessionRecord> displaced;  // ends outside the locks
  for (;;) {
    OwnerPtr owner, current;
    {
      SlotLock lock(slots_mutex_);
      auto it = background_.find(session_id);
      if (it == background_.end()) return false;
      owner = it->second;
      current = live_;
    }
    OwnerLock lock(*owner, current.get());
    SlotLock slots(slots_mutex_);
    if (owner->place != RecordPlace::Background || live_ != current) continue;
    if (current) {
      place_owner_locked(current, RecordPlace::None);
      displaced = std::exchange(current->state.record, std::nullopt);
    }
    place_owner_locked(owner, RecordPlace::Live);
    return true;
  }
}

}  // namespace vorrel::session_manager
