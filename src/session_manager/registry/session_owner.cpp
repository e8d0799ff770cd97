#include "session_manager/registry/session_owner.hpp"

namespace vorrel::session_manager {

std::shared_ptr<SessionOwners> make_session_owners() {
  return std::make_shared<SessionOwners>();
}

std::shared_ptr<SessionOwners::Entry> SessionOwners::find_or_make(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  auto& entry = owners_[session_id];
  if (!entry) entry = std::make_shared<Entry>();
  return entry;
}

void SessionOwners::erase(const std::string& session_id) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = owners_.find(session_id);
    if (it == owners_.end()) return;
    entry = it->second;
  }
  std::lock_guard lock(entry->mutex);
  entry->state.turn = TurnScratch{};
}

void SessionOwners::forget(const std::string& session_id) {
  std::lock_guard lock(mutex_);
  owners_.erase(session_id);
}

void SessionOwners::for_each(const std::function<void(const std::string&, SessionOwner&)>& f) {
  std::vector<std::pair<std::string, std::shared_ptr<Entry>>> all;
  {
    std::lock_guard lock(mutex_);
    all.assign(owners_.begin(), owners_.end());
  }
  for (auto& [id, entry] : all) {
    std::lock_guard lock(entry->mutex);
    core::HeldLock held;
    f(id, entry->state);
  }
}

std::size_t SessionOwners::size() const {
  std::lock_guard lock(mutex_);
  return owners_.size();
}

}  // namespace vorrel::session_manager
