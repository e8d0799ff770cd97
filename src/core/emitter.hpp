#pragma once
// Events for the front end ("session://stream", "app://close-requested", ...). Every event goes
// through one emitter; transports (web views, the headless control channel, the mirror) and
// in-process listeners subscribe to it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_kind.hpp"
#include "core/function_ref.hpp"
#include "core/record.hpp"
#include "core/record_text.hpp"
#include "core/shell_seat.hpp"

namespace vorrel::core {

struct Event {
  std::string name;
  // Null for an event published with its text alone while no listener reads payloads
  // (`Emitter::payload_read`).
  nlohmann::json payload;
  std::optional<std::string> target;  // a window label; nothing: every window
  bool mirror = false;                // also fanned out to remote mirror clients
  // The payload as compact JSON text, written once when the event is published and shared by
  // every sink (invalid UTF-8 replaced).
  std::shared_ptr<const std::string> text;
  // Set: the event is told only when its name or text differ from the last event told under
  // this key (a repeat tells nobody anything new).
  std::optional<std::string> changed_key;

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
// Whether the lock checks abort (on in debug builds and in tests); a record's word outside its
// field's set (core/record.hpp) is refused under the same switch.
bool lock_checks_on();

class RawEvent;
template <class P>
RawEvent event_payload(const events::Kind<P>& kind, const std::type_identity_t<P>& payload);

// An event as a name and a payload of any shape, for a site that hands events on through a hook
// of its own (the hook then sends them as they stand). Only two places make one: `event_payload`,
// from an event of the catalogue and the record it declares, and the shell's own plug-in that
// hands on what the page emits (`ShellSeat::page_event`). Its parts read like a pair (`auto [name,
// payload] = ...`).
class RawEvent {
 public:
  const std::string& name() const { return name_; }
  const nlohmann::json& payload() const { return payload_; }

  template <std::size_t I>
  decltype(auto) get() const& {
    if constexpr (I == 0)
      return (name_);
    else
      return (payload_);
  }
  template <std::size_t I>
  auto get() && {
    if constexpr (I == 0)
      return std::move(name_);
    else
      return std::move(payload_);
  }

 private:
  RawEvent(std::string name, nlohmann::json payload)
      : name_(std::move(name)), payload_(std::move(payload)) {}
  template <class P>
  friend RawEvent event_payload(const events::Kind<P>& kind,
                                const std::type_identity_t<P>& payload);
  friend class ShellSeat;

  std::string name_;
  nlohmann::json payload_;
};

// The name and payload of an event of the catalogue.
template <class P>
RawEvent event_payload(const events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
  return {std::string(kind.name), records::to_json<nlohmann::json>(payload)};
}

class Emitter;

// An event of the catalogue as its name and compact JSON text, the text written from the record
// its kind declares (`records::append_compact`: the very text `emit` sends for that record, written
// without building its JSON): what a path that tells an event by its text alone (a streamed delta,
// many a second) holds. Only a kind and its record make one, so that no site tells a text of its
// own under a kind, and a key renamed in the record changes every text told under it. A kind's
// name is static, so that it outlives every step.
class EventText {
 public:
  template <class P>
  EventText(const events::Kind<P>& kind, const std::type_identity_t<P>& payload)
      : name_(kind.name) {
    text_.reserve(records::compact_size_hint(payload));
    records::append_compact(text_, payload);
  }
  std::string_view name() const { return name_; }
  const std::string& text() const { return text_; }

 private:
  friend class Emitter;
  std::string_view name_;
  std::string text_;
};

// An event of the catalogue made now and told later, once a lock is released (`Emitter::publish`):
// only the emitter makes one, from the event's kind and the record it declares.
class MadeEvent {
 public:
  const Event& event() const { return event_; }

 private:
  friend class Emitter;
  explicit MadeEvent(Event event) : event_(std::move(event)) {}
  Event event_;
};

// A handle on an emitter for work that may outlive it (a terminal's reader, a detached job):
// its events reach the emitter while it lives and nothing once it is gone. `cut_fd` becomes
// readable when the emitter goes, so that such work can end with it at once.
class EmitterLink {
 public:
  explicit EmitterLink(Emitter* emitter);
  ~EmitterLink();
  EmitterLink(const EmitterLink&) = delete;
  EmitterLink& operator=(const EmitterLink&) = delete;

  // False, and nothing told, once the emitter is gone.
  template <class P>
  bool emit(const events::Kind<P>& kind, const std::type_identity_t<P>& payload);
  bool alive() const;
  int cut_fd() const { return cut_fd_; }

 private:
  friend class Emitter;
  void cut();

  mutable std::shared_mutex mutex_;
  Emitter* emitter_;
  int cut_fd_ = -1;
};

class Emitter {
 public:
  Emitter();
  ~Emitter();  // cuts its links: what holds one tells nothing more
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // The link work that may outlive this emitter holds in place of a reference.
  std::shared_ptr<EmitterLink> link() const { return link_; }

  using Listener = std::function<void(const Event&)>;
  // A listener's entry for the events told by their name and text alone (`tell_text`): every
  // window, no `Event` built.
  using TextListener =
      std::function<void(std::string_view name, std::string_view text, bool mirror)>;
  using Token = std::uint64_t;

  // To every window and in-process listener; an event of the catalogue, its payload the record
  // the event declares.
  template <class P>
  void emit(const events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
    emit(std::string(kind.name), records::to_json<nlohmann::json>(payload));
  }
  void emit(const events::Signal& kind) { emit(std::string(kind.name), nullptr); }
  template <class P>
  void emit_to(std::string label, const events::Kind<P>& kind,
               const std::type_identity_t<P>& payload) {
    emit_to(std::move(label), std::string(kind.name), records::to_json<nlohmann::json>(payload));
  }
  void emit_to(std::string label, const events::Signal& kind) {
    emit_to(std::move(label), std::string(kind.name), nullptr);
  }
  template <class P>
  void emit_with_mirror(const events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
    emit_with_mirror(std::string(kind.name), records::to_json<nlohmann::json>(payload));
  }
  // An event made by name (`RawEvent`): to every window, to the window with this label, or to
  // every window and the mirror's clients.
  void emit(RawEvent event);
  void emit_to(std::string label, RawEvent event);
  void emit_with_mirror(RawEvent event);

  // Tells an event made before (its text written now when it has none).
  void publish(MadeEvent event);
  // The event to every window (and the mirror's clients when `mirror`), its text written when it
  // is published.
  template <class P>
  static MadeEvent made_event(const events::Kind<P>& kind, const std::type_identity_t<P>& payload,
                              bool mirror) {
    return MadeEvent(Event{std::string(kind.name), records::to_json<nlohmann::json>(payload),
                           std::nullopt, mirror, nullptr});
  }
  // The event with its text written now, the record's members in their declared order; with
  // `changed_key`, told only when it differs from the last one told under that key.
  template <class P>
  static MadeEvent ordered_event(const events::Kind<P>& kind,
                                 const std::type_identity_t<P>& payload, bool mirror,
                                 std::optional<std::string> changed_key = std::nullopt) {
    return ordered_event(std::string(kind.name), records::to_json<nlohmann::ordered_json>(payload),
                         mirror, std::move(changed_key));
  }
  // The event with its text written from its record, for no listener that reads payloads (its
  // payload null).
  static MadeEvent text_event(EventText text, bool mirror);

  // What a listener reads of an event: its payload too, or its name, target, mirror mark and
  // text (and the payload only of events that always carry one).
  enum class Reads { Payload, Text };
  Token subscribe(Listener listener, Reads reads = Reads::Payload);
  // A listener that reads text, with its entry for the events told by text alone.
  Token subscribe(Listener listener, TextListener text);
  void unsubscribe(Token token);
  // Whether any listener reads payloads: while none does, an event whose text is written can be
  // published without building its payload.
  bool payload_read() const { return payload_readers_.load(std::memory_order_relaxed) > 0; }
  // Whether there are listeners and each has an entry for events told by text alone: a frequent
  // event (a streamed delta, many a second) is then told with `tell_text`, no `Event` built.
  bool text_told() const {
    return listeners_count_.load(std::memory_order_relaxed) > 0 &&
           without_text_.load(std::memory_order_relaxed) == 0;
  }
  // The event by its name and text, to every window (and the mirror when `mirror`): each
  // listener's text entry is called with them; a listener without one (subscribed since
  // `text_told` was asked) gets it as an `Event`, its payload read back from the text when it
  // reads payloads.
  void tell_text(const EventText& text, bool mirror);

 private:
  // To every window and in-process listener; to the window with this label; to every window and
  // to the mirror's clients. Private: a payload is either the record its event declares or made
  // in one of the two places `RawEvent` names.
  void emit(std::string name, nlohmann::json payload);
  void emit_to(std::string label, std::string name, nlohmann::json payload);
  void emit_with_mirror(std::string name, nlohmann::json payload);
  // Private for the same reason: an event is published as made from its kind (`MadeEvent`).
  void publish(const Event& event);
  void publish(Event&& event);
  static MadeEvent ordered_event(std::string name, const nlohmann::ordered_json& payload,
                                 bool mirror, std::optional<std::string> changed_key);

  void deliver(const Event& event);
  // Aborts when the calling thread holds a session lock and the check is on.
  static void check_no_lock_held(std::string_view name);

  void deliver_to_listeners(const Event& event);

  struct Subscriber {
    Token token;
    Listener listener;
    Reads reads;
    TextListener text;
  };
  Token add(Subscriber subscriber);
  std::shared_ptr<const std::vector<Subscriber>> current_listeners();
  using Listeners = std::vector<Subscriber>;
  std::mutex mutex_;
  // Replaced whole on each change, so that an event takes the current list with one copy of a
  // pointer (a list taken stays as it was).
  std::shared_ptr<const Listeners> listeners_ = std::make_shared<const Listeners>();
  Token next_ = 1;
  std::atomic<int> payload_readers_{0};
  std::atomic<int> listeners_count_{0}, without_text_{0};
  // Held from the comparison until the event is told, so that what was told last under a key
  // is always what the listeners saw last (a listener may emit in turn).
  std::recursive_mutex changed_mutex_;
  std::map<std::string, std::string> last_told_;
  std::shared_ptr<EmitterLink> link_;
};

template <class P>
bool EmitterLink::emit(const events::Kind<P>& kind, const std::type_identity_t<P>& payload) {
  std::shared_lock lock(mutex_);
  if (!emitter_) return false;
  emitter_->emit(kind, payload);
  return true;
}

}  // namespace vorrel::core

template <>
struct std::tuple_size<vorrel::core::RawEvent> : std::integral_constant<std::size_t, 2> {};
template <>
struct std::tuple_element<0, vorrel::core::RawEvent> {
  using type = std::string;
};
template <>
struct std::tuple_element<1, vorrel::core::RawEvent> {
  using type = nlohmann::json;
};
