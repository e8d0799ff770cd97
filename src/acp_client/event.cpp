#include "acp_client/event.hpp"

namespace vorrel::acp_client {

bool EventQueue::push(AgentEvent event) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(event));
    size_.fetch_add(1, std::memory_order_relaxed);
    wake = receiver_waiting_;
  }
  if (wake) ready_.notify_one();
  return true;
}

void EventQueue::wake_room_locked(std::vector<std::function<void()>>& out) {
  if (room_waiters_.empty()) return;
  if (receiver_gone_ || size_.load(std::memory_order_relaxed) <= high_water_ / 2) out.swap(room_waiters_);
}

std::optional<AgentEvent> EventQueue::pop_for(std::chrono::milliseconds timeout) {
  std::vector<std::function<void()>> wake;
  std::optional<AgentEvent> out;
  if (taken_.empty()) {
    // Take everything queued in one go, so that a busy stream costs one lock per batch.
    std::unique_lock lock(mutex_);
    if (queue_.empty() && senders_.load() != 0) {
      receiver_waiting_ = true;
      ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || senders_.load() == 0; });
      receiver_waiting_ = false;
    }
    if (queue_.empty()) return std::nullopt;
    taken_.swap(queue_);
  }
  out = std::move(taken_.front());
  taken_.pop_front();
  if (size_.fetch_sub(1, std::memory_order_relaxed) - 1 <= high_water_ / 2) {
    std::lock_guard lock(mutex_);
    wake_room_locked(wake);
  }
  for (auto& w : wake) w();
  return out;
}

std::optional<AgentEvent> EventQueue::try_pop() { return pop_for(std::chrono::milliseconds(0)); }

bool EventQueue::on_room(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  if (receiver_gone_ || size_.load(std::memory_order_relaxed) <= high_water_ / 2) return false;
  room_waiters_.push_back(std::move(notify));
  return true;
}

void EventQueue::receiver_dropped() {
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    queue_.clear();
    taken_.clear();
    size_.store(0, std::memory_order_relaxed);
    wake.swap(room_waiters_);
  }
  for (auto& w : wake) w();
}

void EventQueue::sender_dropped() {
  if (senders_.fetch_sub(1) == 1) {
    std::lock_guard lock(mutex_);
    ready_.notify_all();
  }
}

bool EventQueue::closed() const {
  std::lock_guard lock(mutex_);
  return senders_.load() == 0 && size_.load() == 0;
}

EventSender::EventSender(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {
  if (queue_) queue_->sender_added();
}
EventSender::EventSender(const EventSender& other) : queue_(other.queue_) {
  if (queue_) queue_->sender_added();
}
EventSender& EventSender::operator=(const EventSender& other) {
  if (this != &other) {
    if (queue_) queue_->sender_dropped();
    queue_ = other.queue_;
    if (queue_) queue_->sender_added();
  }
  return *this;
}
EventSender::~EventSender() {
  if (queue_) queue_->sender_dropped();
}
bool EventSender::send(AgentEvent event) const { return queue_ && queue_->push(std::move(event)); }

EventReceiver::~EventReceiver() {
  if (queue_) queue_->receiver_dropped();
}

std::pair<EventSender, EventReceiver> make_event_channel(std::size_t high_water) {
  auto queue = std::make_shared<EventQueue>(high_water);
  return {EventSender(queue), EventReceiver(queue)};
}

}  // namespace vorrel::acp_client
