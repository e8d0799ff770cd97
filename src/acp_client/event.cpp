#include "acp_client/event.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vorrel::acp_client {

namespace asio = boost::asio;
using boost::system::error_code;
using Signal = asio::experimental::concurrent_channel<void(error_code)>;

// Events wait in a vector under a short lock (the channel is unbounded); a receiver that finds it
// empty waits on an Asio channel that the next send signals. The receiver swaps the whole vector
// out and hands its events on from there, and the two vectors trade places batch after batch, so
// that a busy stream allocates nothing per event (and frees nothing on the receiver's thread that
// the reader's thread allocated, which made the two contend for the allocator's lock).
class EventQueue {
 public:
  EventQueue(asio::any_io_executor executor, std::size_t high_water)
      : executor_(executor), ready_(executor, 1), high_water_(high_water) {}

  bool push(AgentEvent event) { return push_all(std::span<AgentEvent>(&event, 1)); }
  // The events in order under one lock: a read's streamed pieces cost one lock, not one each.
  bool push_all(std::span<AgentEvent> events) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      // A receiver that tells each read's text once takes the chunks of one read that continue
      // each other as one: routed once instead of once per line.
      const bool join = held_.load() && read_pace_ms_.load(std::memory_order_relaxed) > 0;
      std::size_t added = 0;
      for (auto& event : events) {
        if (join && !queue_.empty() && continue_chunk(queue_.back(), event)) continue;
        queue_.push_back(std::move(event));
        ++added;
      }
      if (added == 0) return true;
      // Counted before the hold is looked at, in the order `release` does the opposite: one of
      // the two sees the other, and the receiver is woken.
      size_.fetch_add(added);
      if (!held_.load()) wake = std::exchange(receiver_waiting_, false);
    }
    if (wake) ready_.try_send(error_code{});
    return true;
  }

  // While held, sends wake no waiting receiver; the release wakes it once for all of them. A
  // read that queued nothing (its text was routed as it was read) takes no lock for either.
  void hold() { held_.store(true); }
  void release() {
    held_.store(false);
    if (size_.load() == 0) return;
    bool wake = false, direct = false;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        direct = receiver_waiting_ && direct_ && std::this_thread::get_id() == direct_thread_;
        if (!direct) wake = std::exchange(receiver_waiting_, false);
      }
    }
    if (direct) return route_direct();
    if (wake) ready_.try_send(error_code{});
  }
  // The receiver waits on this thread with nothing queued: no event is before the pieces, and
  // the route runs where it would for queued ones (`route_direct`).
  std::size_t route_chunks(std::span<protocol::StreamChunk> chunks) {
    {
      std::lock_guard lock(mutex_);
      if (!direct_ || !receiver_waiting_ || !queue_.empty() ||
          std::this_thread::get_id() != direct_thread_)
        return 0;
    }
    return direct_->route_chunks(chunks);
  }
  // Installed on the receiver's thread, the one the route runs on.
  void route_directly(DirectRoute* route) {
    std::lock_guard lock(mutex_);
    direct_ = route;
    direct_thread_ = std::this_thread::get_id();
  }
  std::optional<AgentEvent> try_pop() {
    if (taken_at_ == taken_.size()) {
      taken_.clear();
      taken_at_ = 0;
      // Take everything queued in one go, so that a busy stream costs one lock per batch; the
      // emptied vector goes back to the senders with its room, so that a flood does not grow a
      // new one for every batch.
      std::lock_guard lock(mutex_);
      if (queue_.empty()) {
        let_go_of_burst_room();
        return std::nullopt;
      }
      taken_.swap(queue_);
    }
    std::optional<AgentEvent> out(std::move(taken_[taken_at_++]));
    // The drop below half and a waiter's arrival are both seen through the atomics, in the order
    // `on_room` writes them, so that a pop takes the lock only when someone waits for room.
    if (size_.fetch_sub(1) - 1 <= high_water_ / 2 && room_waited_.load()) wake_room();
    return out;
  }

  enum class Empty { Ready, Wait, Closed };
  // After a `try_pop` that gave nothing: whether to look again, wait for a signal, or stop.
  Empty arm() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) return Empty::Ready;
    if (senders_.load() == 0) return Empty::Closed;
    receiver_waiting_ = true;
    return Empty::Wait;
  }

  asio::awaitable<void> wait_signal() {
    // A wait whose frame is destroyed unresumed (the runtime shutting down) withdraws itself,
    // so that a later send never completes an operation that is gone.
    struct Withdraw {
      EventQueue* queue;
      bool resumed = false;
      ~Withdraw() {
        if (resumed) return;
        std::lock_guard lock(queue->mutex_);
        queue->receiver_waiting_ = false;
      }
    } withdraw{this};
    co_await ready_.async_receive(asio::as_tuple(asio::use_awaitable));
    withdraw.resumed = true;
  }

  // The synchronous form of `wait_signal`; an unfinished wait is kept for the next call.
  bool wait_signal_until(std::chrono::steady_clock::time_point end) {
    if (!sync_wait_.valid()) {
      auto done = std::make_shared<std::promise<void>>();
      sync_wait_ = done->get_future();
      ready_.async_receive([done](error_code) { done->set_value(); });
    }
    if (sync_wait_.wait_until(end) == std::future_status::timeout) return false;
    sync_wait_.get();
    return true;
  }

  std::size_t size() const { return size_.load(std::memory_order_relaxed); }
  std::chrono::milliseconds read_pace() const {
    return std::chrono::milliseconds(read_pace_ms_.load(std::memory_order_relaxed));
  }
  void set_read_pace(std::chrono::milliseconds pace) {
    read_pace_ms_.store(pace.count(), std::memory_order_relaxed);
  }
  bool over_high_water() const { return size() >= high_water_; }

  bool on_room(std::function<void()> notify) {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    room_waiters_.push_back(std::move(notify));
    room_waited_.store(true);
    // Read after the flag: a pop that took the size below half before it was set is seen here.
    if (size_.load() <= high_water_ / 2) {
      room_waiters_.pop_back();
      room_waited_.store(!room_waiters_.empty());
      return false;
    }
    return true;
  }

  void receiver_dropped() {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      queue_.clear();
      taken_.clear();
      taken_at_ = 0;
      let_go_of_burst_room();
      size_.store(0, std::memory_order_relaxed);
      wake.swap(room_waiters_);
      room_waited_.store(false);
    }
    ready_.close();
    for (auto& w : wake) w();
  }

  void sender_added() { senders_.fetch_add(1); }
  // The last sender's end closes the signal instead of sending on it: no sender can come back,
  // and a close finds the waits that are really there. When the runtime shuts down, Asio drops
  // the channel's waits but leaves the channel marked as waited on, and a send would then
  // complete a wait that is gone; the frame holding the sender can be destroyed after that.
  void sender_dropped() {
    if (senders_.fetch_sub(1) != 1) return;
    ready_.close();
  }

  const asio::any_io_executor& executor() const { return executor_; }

 private:
  // Once the stream has drained, the room a burst grew is let go instead of holding the burst's
  // memory for the connection's life. What is kept holds a few reads' worth of events (the reader
  // wakes the receiver every 256 lines), so that a steady flood that the receiver keeps up with
  // reuses its room instead of freeing and growing it batch after batch. Both vectors are empty;
  // the caller holds the lock.
  static constexpr std::size_t kKeptCapacity = 1024;
  void let_go_of_burst_room() {
    if (taken_.capacity() > kKeptCapacity) std::vector<AgentEvent>().swap(taken_);
    if (queue_.capacity() > kKeptCapacity) std::vector<AgentEvent>().swap(queue_);
  }

  // Appends `next` to `last` when both are text of one message of one session, of one kind, and
  // `last` is not its end.
  static bool continue_chunk(AgentEvent& last, AgentEvent& next) {
    auto* before = std::get_if<events::MessageChunk>(&last.payload);
    auto* after = std::get_if<events::MessageChunk>(&next.payload);
    if (!before || !after || before->done || last.session_id != next.session_id ||
        before->thought != after->thought || before->message_id != after->message_id)
      return false;
    before->text += after->text;
    before->done = after->done;
    return true;
  }

  void wake_room() {
    std::vector<std::function<void()>> wake;
    {
      std::lock_guard lock(mutex_);
      if (room_waiters_.empty()) return;
      if (receiver_gone_ || size() <= high_water_ / 2) {
        wake.swap(room_waiters_);
        room_waited_.store(false);
      }
    }
    for (auto& w : wake) w();
  }

  // The receiver's side while it waits, on its thread: what was queued goes to the direct route
  // in order, as `try_pop` would hand it out; the first event the route leaves stays first for
  // the receiver, which is woken for it.
  void route_direct() {
    for (;;) {
      if (taken_at_ == taken_.size()) {
        taken_.clear();
        taken_at_ = 0;
        std::lock_guard lock(mutex_);
        if (queue_.empty()) break;
        taken_.swap(queue_);
      }
      // The event is the last when no other is counted beside it (one sent meanwhile from
      // another thread comes after it either way).
      const bool last = size_.load(std::memory_order_relaxed) == 1;
      if (!direct_->route_now(taken_[taken_at_], last)) {
        bool wake = false;
        {
          std::lock_guard lock(mutex_);
          wake = std::exchange(receiver_waiting_, false);
        }
        if (wake) ready_.try_send(error_code{});
        return;
      }
      ++taken_at_;
      if (size_.fetch_sub(1) - 1 <= high_water_ / 2 && room_waited_.load()) wake_room();
    }
    direct_->all_routed();
  }

  asio::any_io_executor executor_;
  Signal ready_;
  std::mutex mutex_;
  std::vector<AgentEvent> queue_;
  // The batch the receiver took out, handed on up to `taken_at_` (receiver side only).
  std::vector<AgentEvent> taken_;
  std::size_t taken_at_ = 0;
  std::future<void> sync_wait_;  // receiver side only
  bool receiver_waiting_ = false;
  DirectRoute* direct_ = nullptr;
  std::thread::id direct_thread_;
  std::atomic<bool> held_{false};
  std::atomic<std::size_t> size_{0};
  std::size_t high_water_;
  bool receiver_gone_ = false;
  std::atomic<int> senders_{0};
  std::atomic<std::int64_t> read_pace_ms_{0};
  std::vector<std::function<void()>> room_waiters_;
  std::atomic<bool> room_waited_{false};  // `room_waiters_` is not empty
};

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
bool EventSender::send(AgentEvent event) const {
  return queue_ && queue_->push(std::move(event));
}
bool EventSender::send_all(std::vector<AgentEvent>& events) const {
  const bool sent = queue_ && queue_->push_all(events);
  events.clear();
  return sent;
}
std::size_t EventSender::route_chunks(std::span<protocol::StreamChunk> chunks) const {
  return queue_ ? queue_->route_chunks(chunks) : 0;
}
void EventSender::hold() const {
  if (queue_) queue_->hold();
}
void EventSender::release() const {
  if (queue_) queue_->release();
}
bool EventSender::backlogged() const {
  return queue_ && queue_->over_high_water();
}

std::chrono::milliseconds EventSender::read_pace() const {
  return queue_ ? queue_->read_pace() : std::chrono::milliseconds::zero();
}

asio::awaitable<void> EventSender::wait_for_room() const {
  if (!backlogged()) co_return;
  auto room = std::make_shared<Signal>(queue_->executor(), 1);
  // Woken by a close, which is safe when the runtime has already dropped this wait (see
  // `sender_dropped`): the receiver's end can come in a frame destroyed at the shutdown.
  if (!queue_->on_room([room] { room->close(); })) co_return;
  co_await room->async_receive(asio::as_tuple(asio::use_awaitable));
}

EventReceiver::~EventReceiver() {
  if (queue_) queue_->receiver_dropped();
}

asio::awaitable<std::optional<AgentEvent>> EventReceiver::receive() const {
  for (;;) {
    if (auto event = queue_->try_pop()) co_return event;
    switch (queue_->arm()) {
      case EventQueue::Empty::Ready:
        break;
      case EventQueue::Empty::Closed:
        co_return std::nullopt;
      case EventQueue::Empty::Wait:
        co_await queue_->wait_signal();
        break;
    }
  }
}

std::optional<AgentEvent> EventReceiver::try_recv() const {
  return queue_->try_pop();
}

std::optional<AgentEvent> EventReceiver::recv_for(std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto event = queue_->try_pop()) return event;
    switch (queue_->arm()) {
      case EventQueue::Empty::Ready:
        break;
      case EventQueue::Empty::Closed:
        return std::nullopt;
      case EventQueue::Empty::Wait:
        if (!queue_->wait_signal_until(end)) return queue_->try_pop();
        break;
    }
  }
}

std::size_t EventReceiver::pending() const {
  return queue_->size();
}

void EventReceiver::pace_reads(std::chrono::milliseconds pace) const {
  queue_->set_read_pace(pace);
}

void EventReceiver::route_directly(DirectRoute* route) const {
  queue_->route_directly(route);
}

asio::any_io_executor EventReceiver::executor() const {
  return queue_->executor();
}

std::pair<EventSender, EventReceiver> make_event_channel(asio::any_io_executor executor,
                                                         std::size_t high_water) {
  auto queue = std::make_shared<EventQueue>(std::move(executor), high_water);
  return {EventSender(queue), EventReceiver(queue)};
}

}  // namespace vorrel::acp_client
