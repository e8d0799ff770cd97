#include "session_manager/registry/session_owner.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vorrel::session_manager {
namespace {

// The owners whose lock this thread holds.
thread_local std::vector<const SessionOwnerEntry*> held_owners;

// A step holds one owner's lock (or two taken together): taking the same one again would wait on
// itself (always refused), and taking another one after it could wait on a step that waits for
// this one (refused where the lock checks are on).
void refuse_held_twice(const SessionOwnerEntry& owner) {
  if (held_owners.empty()) return;
  if (std::find(held_owners.begin(), held_owners.end(), &owner) != held_owners.end()) {
    std::fprintf(stderr, "the owner of session %s is locked again by the thread that holds it\n",
                 owner.session_id.c_str());
  } else {
    if (!core::lock_checks_on()) return;
    std::fprintf(stderr, "the owner of session %s is locked inside a step of session %s\n",
                 owner.session_id.c_str(), held_owners.back()->session_id.c_str());
  }
  std::abort();
}

}  // namespace

std::shared_ptr<SessionOwners> make_session_owners() {
  return std::make_shared<SessionOwners>();
}

OwnerLock::OwnerLock(SessionOwnerEntry& owner, SessionOwnerEntry* other)
    : owner_(&owner), other_(other == &owner ? nullptr : other) {
  refuse_held_twice(*owner_);
  if (other_) {
    refuse_held_twice(*other_);
    std::lock(owner_->mutex, other_->mutex);
    held_owners.push_back(other_);
  } else {
    owner_->mutex.lock();
  }
  held_owners.push_back(owner_);
}

OwnerLock::~OwnerLock() {
  std::erase(held_owners, owner_);
  owner_->mutex.unlock();
  if (other_) {
    std::erase(held_owners, other_);
    other_->mutex.unlock();
  }
}

std::shared_ptr<SessionOwnerEntry> SessionOwners::entry(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto& entry = owners_[session_id];
  if (!entry) entry = std::make_shared<SessionOwnerEntry>(session_id);
  return entry;
}

void SessionOwners::erase(const std::string& session_id) {
  std::shared_ptr<SessionOwnerEntry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(session_id);
    if (it == owners_.end()) return;
    entry = it->second;
  }
  OwnerLock lock(*entry);
  entry->state.turn = TurnScratch{};
}

void SessionOwners::forget(const std::string& session_id) {
  std::shared_ptr<SessionOwnerEntry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(session_id);
    if (it == owners_.end()) return;
    entry = it->second;
  }
  std::optional<SessionOwner> gone;  // ends outside the owner's lock
  {
    OwnerLock lock(*entry);
    if (entry->place != RecordPlace::None) {
      // Still live or in the background: the slot that points here keeps this owner, so the
      // table keeps it too (a second owner for one session would split it).
      SessionOwner kept;
      kept.record = std::move(entry->state.record);
      gone = std::exchange(entry->state, std::move(kept));
      return;
    }
    std::lock_guard table(mutex_);
    if (auto it = owners_.find(session_id); it != owners_.end() && it->second == entry) {
      owners_.erase(it);
      entry->forgotten = true;
    }
  }
}

void SessionOwners::for_each(const std::function<void(const std::string&, SessionOwner&)>& f) {
  std::vector<std::pair<std::string, std::shared_ptr<SessionOwnerEntry>>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(owners_.begin(), owners_.end());
  }
  for (auto& [id, entry] : all) {
    OwnerLock lock(*entry);
    f(id, entry->state);
  }
}

std::size_t SessionOwners::size() const {
  std::lock_guard lock(mutex_);
  return owners_.size();
}

}  // namespace vorrel::session_manager
