#include "core/emitter.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/json.hpp"

namespace vorrel::core {

namespace {

// Keys remembered per emitter; past this many the memory starts again (a repeat is harmless).
constexpr std::size_t kMaxChangedKeys = 4096;

Event with_text(std::string name, nlohmann::json payload, std::optional<std::string> target,
                bool mirror) {
  auto text = std::make_shared<const std::string>(json::compact(payload));
  return {std::move(name), std::move(payload), std::move(target), mirror, std::move(text)};
}

thread_local int held_count = 0;
#ifdef NDEBUG
std::atomic<bool> lock_check{false};
#else
std::atomic<bool> lock_check{true};
#endif

}  // namespace

HeldLock::HeldLock() {
  ++held_count;
}

HeldLock::~HeldLock() {
  --held_count;
}

int held_locks() {
  return held_count;
}

void set_emit_lock_check(bool on) {
  lock_check = on;
}

bool lock_checks_on() {
  return lock_check;
}

std::string Event::payload_text() const {
  return text ? *text : json::compact(payload);
}

void Emitter::emit(std::string name, nlohmann::json payload) {
  deliver(with_text(std::move(name), std::move(payload), std::nullopt, false));
}

void Emitter::emit_to(std::string label, std::string name, nlohmann::json payload) {
  deliver(with_text(std::move(name), std::move(payload), std::move(label), false));
}

void Emitter::emit_with_mirror(std::string name, nlohmann::json payload) {
  deliver(with_text(std::move(name), std::move(payload), std::nullopt, true));
}

void Emitter::publish(const Event& event) {
  if (event.text) return deliver(event);
  publish(Event(event));
}

void Emitter::publish(Event&& event) {
  if (!event.text) event.text = std::make_shared<const std::string>(json::compact(event.payload));
  deliver(event);
}

Event Emitter::ordered_event(std::string name, const nlohmann::ordered_json& payload, bool mirror,
                             std::optional<std::string> changed_key) {
  auto text = std::make_shared<const std::string>(json::compact(payload));
  Event event{std::move(name), nlohmann::json(payload), std::nullopt, mirror, std::move(text)};
  event.changed_key = std::move(changed_key);
  return event;
}

void Emitter::deliver(const Event& event) {
  if (held_count > 0 && lock_check.load(std::memory_order_relaxed)) {
    std::fprintf(stderr, "event \"%s\" emitted while %d session lock(s) are held\n",
                 event.name.c_str(), held_count);
    std::abort();
  }
  if (!event.changed_key) return deliver_to_listeners(event);
  std::lock_guard lock(changed_mutex_);
  std::string told = event.name + '\n' + event.payload_text();
  auto it = last_told_.find(*event.changed_key);
  if (it != last_told_.end() && it->second == told) return;
  if (it == last_told_.end() && last_told_.size() >= kMaxChangedKeys) last_told_.clear();
  last_told_[*event.changed_key] = std::move(told);
  deliver_to_listeners(event);
}

void Emitter::deliver_to_listeners(const Event& event) {
  std::shared_ptr<const Listeners> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  // Listeners run outside the lock, so one may subscribe or emit in turn.
  for (const auto& subscriber : *listeners) subscriber.listener(event);
}

Emitter::Token Emitter::subscribe(Listener listener, Reads reads) {
  std::lock_guard lock(mutex_);
  auto token = next_++;
  auto changed = std::make_shared<Listeners>(*listeners_);
  changed->push_back({token, std::move(listener), reads});
  listeners_ = std::move(changed);
  if (reads == Reads::Payload) payload_readers_.fetch_add(1, std::memory_order_relaxed);
  return token;
}

void Emitter::unsubscribe(Token token) {
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<Listeners>(*listeners_);
  std::erase_if(*changed, [&](const Subscriber& s) {
    if (s.token != token) return false;
    if (s.reads == Reads::Payload) payload_readers_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  });
  listeners_ = std::move(changed);
}

}  // namespace vorrel::core
