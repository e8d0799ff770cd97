/*
 * Stores broadcast texts in a ring indexed by a running count, so each subscription needs only its
 * own position to read on and to notice what was overwritten. A send stores under the mutex, then
 * calls the wakers, and each subscriber fetches for itself. The client count is a separate atomic,
 * changed without that mutex.
 */
#include "mirror/hub.hpp"

namespace vorrel::mirror {

Subscription::~Subscription() {
  if (hub_) hub_->unsubscribe(id_);
}

Received Subscription::try_receive() {
  std::lock_guard lock(hub_->mutex_);
  const std::uint64_t sent = hub_->sent_;
  if (next_ >= sent) return std::monostate{};
  const std::uint64_t oldest = sent > kHubCapacity ? sent - kHubCapacity : 0;
  if (next_ < oldest) {
    // With 600 texts sent and next_ at 50, oldest is 88: Missed says 38, and the next call gives
    // text 88.
    Missed missed{oldest - next_};
    next_ = oldest;
    return missed;
  }
  return hub_->ring_[next_++ % kHubCapacity];
}

void MirrorHub::send(std::string text) {
  std::vector<std::shared_ptr<std::function<void()>>> wake;
  {
    std::lock_guard lock(mutex_);
    if (wakers_.empty()) return;
    ring_[sent_ % kHubCapacity] = std::make_shared<const std::string>(std::move(text));
    ++sent_;
    wake.reserve(wakers_.size());
    for (auto& [id, w] : wakers_) wake.push_back(w);
  }
  // Called after the lock is gone, since a waker that reads at once takes the same mutex. The
  // shared pointers keep a function alive if its subscription ends meanwhile.
  for (auto& w : wake) (*w)();
}

std::unique_ptr<Subscription> MirrorHub::subscribe(std::function<void()> wake) {
  auto sub = std::unique_ptr<Subscription>(new Subscription);
  std::lock_guard lock(mutex_);
  sub->hub_ = shared_from_this();
  sub->next_ = sent_;
  sub->id_ = next_id_++;
  wakers_.emplace_back(sub->id_, std::make_shared<std::function<void()>>(std::move(wake)));
  return sub;
}

void MirrorHub::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(wakers_, [&](auto& p) { return p.first == id; });
}

std::size_t MirrorHub::subscribers() const {
  std::lock_guard lock(mutex_);
  return wakers_.size();
}

std::unique_ptr<ClientSlot> MirrorHub::reserve(std::uint64_t max) {
  auto current = clients_.load();
  do {
    if (current >= max) return nullptr;
  } while (!clients_.compare_exchange_weak(current, current + 1));
  return std::unique_ptr<ClientSlot>(new ClientSlot(shared_from_this()));
}

std::uint64_t ClientSlot::release() {
  if (!held_) return hub_->clients();
  held_ = false;
  return hub_->remove_client();
}

std::uint64_t MirrorHub::remove_client() {
  auto current = clients_.load();
  while (current > 0 && !clients_.compare_exchange_weak(current, current - 1)) {
  }
  return current > 0 ? current - 1 : 0;
}

}  // namespace vorrel::mirror
