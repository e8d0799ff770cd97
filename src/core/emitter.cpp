/*
 * Writes an event's compact JSON text once, then calls the current subscribers with it, one after
 * another on the emitting thread. The `emit` and `publish` forms end in `deliver`, which checks
 * for held session locks, drops a repeat under a changed key and hands the rest to
 * `deliver_to_listeners`. `tell_text` makes the same lock check but skips the key comparison, and
 * builds an `Event` only for a subscriber that needs one. Subscribing and unsubscribing replace
 * the list under `mutex_`, so a delivery already running keeps the list it took.
 */
#include "core/emitter.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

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
  // Must come before the return, which moves the payload away.
  auto text = std::make_shared<const std::string>(json::compact(payload));
  return {std::move(name), std::move(payload), std::move(target), mirror, std::move(text)};
}

// Counted per thread, so a lock held by one thread does not stop another from emitting; nested
// holds add up.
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

// When `eventfd` fails, `cut_fd_` is -1: events still pass through the link, but no descriptor
// signals its end, and the later write and close are skipped.
EmitterLink::EmitterLink(Emitter* emitter)
    : emitter_(emitter), cut_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EmitterLink::~EmitterLink() {
  if (cut_fd_ >= 0) ::close(cut_fd_);
}

bool EmitterLink::alive() const {
  std::shared_lock lock(mutex_);
  return emitter_ != nullptr;
}

// Waits for an event being told through the link, then lets go of the emitter.
void EmitterLink::cut() {
  // `emit` on the link holds this mutex shared while listeners run, so a listener reached that way
  // must not destroy the emitter: this would wait for its own caller.
  std::unique_lock lock(mutex_);
  emitter_ = nullptr;
  // The counter stays above zero until somebody reads it, so a poll started after the cut also
  // returns at once.
  if (cut_fd_ >= 0) (void)!::eventfd_write(cut_fd_, 1);
}

Emitter::Emitter() : link_(std::make_shared<EmitterLink>(this)) {}

Emitter::~Emitter() {
  // Others may still share the link. Cutting it here, before any member is destroyed, lets an
  // event in progress through the link finish with the listeners and mutexes intact.
  link_->cut();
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

RawEvent ShellSeat::page_event(std::string name, nlohmann::json payload) {
  return {std::move(name), std::move(payload)};
}

void Emitter::emit(RawEvent event) {
  // The bindings take the parts through the rvalue `get`, so both are moved, and the call below
  // then picks the private overload for a name and a JSON value.
  auto [name, payload] = std::move(event);
  emit(std::move(name), std::move(payload));
}

void Emitter::emit_to(std::string label, RawEvent event) {
  auto [name, payload] = std::move(event);
  emit_to(std::move(label), std::move(name), std::move(payload));
}

void Emitter::emit_with_mirror(RawEvent event) {
  auto [name, payload] = std::move(event);
  emit_with_mirror(std::move(name), std::move(payload));
}

void Emitter::publish(const Event& event) {
  if (event.text) return deliver(event);
  // Copies only when the text is missing; the temporary goes to the rvalue overload, which can
  // fill it in without touching the caller's event.
  publish(Event(event));
}

void Emitter::publish(Event&& event) {
  if (!event.text) event.text = std::make_shared<const std::string>(json::compact(event.payload));
  deliver(event);
}

void Emitter::publish(MadeEvent event) {
  publish(std::move(event.event_));
}

MadeEvent Emitter::ordered_event(std::string name, const nlohmann::ordered_json& payload,
                                 bool mirror, std::optional<std::string> changed_key) {
  // Written from the ordered payload, since `nlohmann::json` sorts its keys: a record declaring
  // `b` then `a` keeps that order in the text, while the payload lists `a` first.
  auto text = std::make_shared<const std::string>(json::compact(payload));
  Event event{std::move(name), nlohmann::json(payload), std::nullopt, mirror, std::move(text)};
  event.changed_key = std::move(changed_key);
  return MadeEvent(std::move(event));
}

MadeEvent Emitter::text_event(EventText text, bool mirror) {
  return MadeEvent(Event{std::string(text.name_), nullptr, std::nullopt, mirror,
                         std::make_shared<const std::string>(std::move(text.text_))});
}

void Emitter::check_no_lock_held(std::string_view name) {
  if (held_count > 0 && lock_check.load(std::memory_order_relaxed)) {
    // A `string_view` need not end in a null character, hence the explicit length.
    std::fprintf(stderr, "event \"%.*s\" emitted while %d session lock(s) are held\n",
                 static_cast<int>(name.size()), name.data(), held_count);
    std::abort();
  }
}

void Emitter::deliver(const Event& event) {
  check_no_lock_held(event.name);
  if (!event.changed_key) return deliver_to_listeners(event);
  // Events without a key never take this mutex; those with one are told one at a time, whatever
  // their key.
  std::lock_guard lock(changed_mutex_);
  std::string told = event.name + '\n' + event.payload_text();
  auto it = last_told_.find(*event.changed_key);
  // Only the last telling counts: A, A, B, A under one key reaches the listeners as A, B, A.
  if (it != last_told_.end() && it->second == told) return;
  // Only a new key can trigger this: with 4096 remembered, the next new one empties the map and is
  // then stored alone.
  if (it == last_told_.end() && last_told_.size() >= kMaxChangedKeys) last_told_.clear();
  // Stored before the listeners run, so a listener that emits the same event under the same key
  // finds a repeat here instead of recursing without end.
  last_told_[*event.changed_key] = std::move(told);
  deliver_to_listeners(event);
}

std::shared_ptr<const Emitter::Listeners> Emitter::current_listeners() {
  std::lock_guard lock(mutex_);
  return listeners_;
}

void Emitter::deliver_to_listeners(const Event& event) {
  // Listeners run outside the lock, so one may subscribe or emit in turn.
  const auto listeners = current_listeners();
  // The local pointer keeps the list alive, so a listener removed meanwhile can still be called
  // from it, even after `unsubscribe` has returned. One added meanwhile waits for the next event.
  for (const auto& subscriber : *listeners) subscriber.listener(event);
}

void Emitter::tell_text(const EventText& text, bool mirror) {
  const std::string_view name = text.name();
  check_no_lock_held(name);
  const auto listeners = current_listeners();
  std::optional<Event> event;  // made once, for a listener without a text entry
  for (const auto& subscriber : *listeners) {
    if (subscriber.text) {
      subscriber.text(name, text.text(), mirror);
      continue;
    }
    // Of ten listeners, two without a text entry share one event. Its payload stays null until the
    // first of them that reads payloads.
    if (!event) {
      event.emplace(Event{std::string(name), nullptr, std::nullopt, mirror,
                          std::make_shared<const std::string>(text.text())});
    }
    // The text is the record's compact JSON, so that reading it back gives its payload.
    if (subscriber.reads == Reads::Payload && event->payload.is_null())
      event->payload = nlohmann::json::parse(text.text());
    subscriber.listener(*event);
  }
}

Emitter::Token Emitter::add(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  subscriber.token = next_++;
  if (subscriber.reads == Reads::Payload) payload_readers_.fetch_add(1, std::memory_order_relaxed);
  if (!subscriber.text) without_text_.fetch_add(1, std::memory_order_relaxed);
  listeners_count_.fetch_add(1, std::memory_order_relaxed);
  // The published list is const and may be in use by a delivery, so the change is made on a copy.
  auto changed = std::make_shared<Listeners>(*listeners_);
  changed->push_back(std::move(subscriber));
  listeners_ = std::move(changed);
  return listeners_->back().token;
}

Emitter::Token Emitter::subscribe(Listener listener, Reads reads) {
  // Token 0 is a placeholder that `add` replaces; real tokens start at 1. The empty text entry
  // makes this subscriber count in `without_text_`.
  return add({0, std::move(listener), reads, {}});
}

Emitter::Token Emitter::subscribe(Listener listener, TextListener text) {
  return add({0, std::move(listener), Reads::Text, std::move(text)});
}

void Emitter::unsubscribe(Token token) {
  std::lock_guard lock(mutex_);
  auto changed = std::make_shared<Listeners>(*listeners_);
  // Each counter is taken back by the same test that raised it in `add`, so they keep matching the
  // list. An unknown token changes no counter and leaves an equal list.
  std::erase_if(*changed, [&](const Subscriber& s) {
    if (s.token != token) return false;
    if (s.reads == Reads::Payload) payload_readers_.fetch_sub(1, std::memory_order_relaxed);
    if (!s.text) without_text_.fetch_sub(1, std::memory_order_relaxed);
    listeners_count_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  });
  listeners_ = std::move(changed);
}

}  // namespace vorrel::core
