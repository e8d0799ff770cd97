#pragma once
// The mirror's event channel: a broadcast of texts that keeps the newest 512, one subscription
// per connected client, and the count of connected clients. A sender never waits; a subscriber
// that falls more than 512 texts behind learns how many it missed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorrel::mirror {

inline constexpr std::size_t kHubCapacity = 512;
// The control text that ends every client session (a token rotation sends it).
inline constexpr std::string_view kCloseAll = "__mirror_close_all__";
// The control text that has every client session check its grant again (ending those it no
// longer holds) and is not passed on.
inline constexpr std::string_view kRecheck = "__mirror_recheck__";

class MirrorHub;

// A place among the connected clients, taken at admission so that clients admitted at the same
// moment cannot pass the limit together; given back once, when released or dropped.
class ClientSlot {
 public:
  ~ClientSlot() { release(); }
  ClientSlot(const ClientSlot&) = delete;
  ClientSlot& operator=(const ClientSlot&) = delete;
  // The count after giving the place back (the count as it is on a second call).
  std::uint64_t release();

 private:
  friend class MirrorHub;
  explicit ClientSlot(std::shared_ptr<MirrorHub> hub) : hub_(std::move(hub)) {}
  std::shared_ptr<MirrorHub> hub_;
  bool held_ = true;
};

// What a subscription's receive gives: a text, the number of texts it missed, or nothing yet.
struct Missed {
  std::uint64_t skipped = 0;
};
using Received = std::variant<std::monostate, std::shared_ptr<const std::string>, Missed>;

class Subscription {
 public:
  ~Subscription();
  // The next text after the last one taken, without waiting.
  Received try_receive();

 private:
  friend class MirrorHub;
  std::shared_ptr<MirrorHub> hub_;
  std::uint64_t next_ = 0;
  std::uint64_t id_ = 0;
};

class MirrorHub : public std::enable_shared_from_this<MirrorHub> {
 public:
  static std::shared_ptr<MirrorHub> create() { return std::shared_ptr<MirrorHub>(new MirrorHub); }

  // Stores the text and wakes every subscriber; with none subscribed it is dropped.
  void send(std::string text);
  // `wake` is called (on the sender's thread, outside the hub's lock) after each send.
  std::unique_ptr<Subscription> subscribe(std::function<void()> wake);

  std::uint64_t clients() const { return clients_.load(); }
  // A place when fewer than `max` are taken, in one atomic step; nothing when full.
  std::unique_ptr<ClientSlot> reserve(std::uint64_t max);
  std::size_t subscribers() const;

 private:
  friend class Subscription;
  friend class ClientSlot;
  MirrorHub() : ring_(kHubCapacity) {}
  // Never below zero; returns the count after.
  std::uint64_t remove_client();
  void unsubscribe(std::uint64_t id);

  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const std::string>> ring_;
  std::uint64_t sent_ = 0;  // texts stored so far; the ring holds the last kHubCapacity
  std::uint64_t next_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> wakers_;
  std::atomic<std::uint64_t> clients_{0};
};

}  // namespace vorrel::mirror
