#pragma once
// Events for the front end ("session://stream", "app://close-requested", ...). Every event goes
// through one emitter; transports (web views, the headless control channel, the mirror) and
// in-process listeners subscribe to it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::core {

struct Event {
  std::string name;
  nlohmann::json payload;
  std::optional<std::string> target;  // a window label; nothing: every window
  bool mirror = false;                // also fanned out to remote mirror clients
  // The payload as compact JSON text, written once when the event is published and shared by
  // every sink (invalid UTF-8 replaced).
  std::shared_ptr<const std::string> text;

  // `text`, or the payload serialised now when the event was never published.
  std::string payload_text() const;
};

// The session manager's locks held by the calling thread. Events are told after a step, never
// while such a lock is held: with the check on (tests turn it on), an emit under one aborts.
class HeldLock {
 public:
  HeldLock();
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
};
int held_locks();
void set_emit_lock_check(bool on);

class Emitter {
 public:
  using Listener = std::function<void(const Event&)>;
  using Token = std::uint64_t;

  // To every window and in-process listener.
  void emit(std::string name, nlohmann::json payload);
  // To the window with this label.
  void emit_to(std::string label, std::string name, nlohmann::json payload);
  // To every window and to the mirror's clients.
  void emit_with_mirror(std::string name, nlohmann::json payload);
  void publish(const Event& event);

  Token subscribe(Listener listener);
  void unsubscribe(Token token);

 private:
  void deliver(const Event& event);

  std::mutex mutex_;
  std::vector<std::pair<Token, std::shared_ptr<Listener>>> listeners_;
  Token next_ = 1;
};

}  // namespace vorrel::core
