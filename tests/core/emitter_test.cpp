// The emitter writes each event's payload once; every sink shares that text.
#include "core/emitter.hpp"

#include <gtest/gtest.h>

namespace vorrel::core {
namespace {

// Events of any payload, for the emitter's own checks.
constexpr events::Kind<records::Unknown> kAny{"x://a", ""};
constexpr events::Kind<records::Unknown> kStream{"session://stream", ""};
constexpr events::Kind<records::Unknown> kState{"s://state", ""};
constexpr events::Kind<records::Unknown> kRuntime{"s://runtime", ""};

// A payload of any shape under any name is made in two places only (`RawEvent`): no other code
// can hand the emitter a name and a JSON value, nor make a `RawEvent` of its own.
template <class E>
concept EmitsByName = requires(E& e, std::string name, nlohmann::json payload) {
  e.emit(name, payload);
}
|| requires(E& e, std::string name, nlohmann::json payload) {
  e.emit_to(name, name, payload);
}
|| requires(E& e, std::string name, nlohmann::json payload) {
  e.emit_with_mirror(name, payload);
}
|| requires(E& e, std::string name, nlohmann::json payload) {
  e.emit({name, payload});
}
|| requires(E& e, std::string name, nlohmann::json payload) {
  e.emit_with_mirror({name, payload});
}
|| requires(E& e, std::string name, nlohmann::json payload) {
  e.publish(Event{name, payload});
}
|| requires(E& e, const Event& event) {
  e.publish(event);
}
|| requires(std::string name, nlohmann::ordered_json payload) {
  E::ordered_event(name, payload, true, std::nullopt);
}
|| requires(E& e, std::string_view name) {
  e.tell_text(name, name, true, [] { return nlohmann::json(); });
}
|| requires(std::string_view name) {
  E::text_event(name, nullptr, true, nlohmann::json());
};
static_assert(!EmitsByName<Emitter>);
static_assert(!std::is_constructible_v<RawEvent, std::string, nlohmann::json>);
static_assert(!std::is_constructible_v<MadeEvent, Event>);
static_assert(!std::is_constructible_v<KindName, std::string_view>);
static_assert(std::is_constructible_v<RawEvent, decltype(event_payload(kAny, {}))>);

TEST(EmitterTest, EverySinkSharesThePayloadTextWrittenOnce) {
  struct Case {
    const char* name;
    std::function<void(Emitter&, nlohmann::json)> send;
  };
  const std::vector<Case> cases = {
      {"emit", [](Emitter& e, nlohmann::json p) { e.emit(kAny, p); }},
      {"emit_to", [](Emitter& e, nlohmann::json p) { e.emit_to("main", kAny, p); }},
      {"emit_with_mirror", [](Emitter& e, nlohmann::json p) { e.emit_with_mirror(kAny, p); }},
      {"emit of an event handed on",
       [](Emitter& e, nlohmann::json p) { e.emit(event_payload(kAny, p)); }},
      {"emit_to of an event handed on",
       [](Emitter& e, nlohmann::json p) { e.emit_to("main", event_payload(kAny, p)); }},
      {"emit_with_mirror of an event handed on",
       [](Emitter& e, nlohmann::json p) { e.emit_with_mirror(event_payload(kAny, p)); }},
      {"publish of an unwritten event",
       [](Emitter& e, nlohmann::json p) { e.publish(Emitter::made_event(kAny, p, false)); }},
  };
  // Invalid UTF-8 from outside is replaced, never thrown.
  const nlohmann::json payload = {{"text", std::string("ok \xff")}, {"n", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Emitter emitter;
    std::vector<std::shared_ptr<const std::string>> seen;
    for (int i = 0; i < 3; ++i) emitter.subscribe([&](const Event& e) { seen.push_back(e.text); });
    c.send(emitter, payload);
    ASSERT_EQ(seen.size(), 3u);
    ASSERT_TRUE(seen[0]);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(*seen[0], "{\"n\":1,\"text\":\"ok \xEF\xBF\xBD\"}");
  }
}

// The check is on in every suite: an event told while a session lock is held ends the process
// with the event's name; told after the lock is released, it is delivered.
TEST(EmitterDeathTest, AnEventToldWhileASessionLockIsHeldAborts) {
  Emitter emitter;
  int seen = 0;
  emitter.subscribe([&](const Event&) { ++seen; });
  EXPECT_DEATH(
      {
        HeldLock held;
        emitter.emit(kStream, {});
      },
      "event \"session://stream\" emitted while 1 session lock");
  {
    HeldLock held;
    EXPECT_EQ(held_locks(), 1);
  }
  EXPECT_EQ(held_locks(), 0);
  emitter.emit(kStream, {});
  EXPECT_EQ(seen, 1);
}

TEST(EmitterTest, AnOrderedEventKeepsItsKeysAndAKeyedOneIsToldOnlyWhenItChanged) {
  Emitter emitter;
  std::vector<std::string> seen;
  emitter.subscribe([&](const Event& e) { seen.push_back(e.name + " " + e.payload_text()); });
  auto state = [](const char* id, const char* s) {
    nlohmann::ordered_json p = nlohmann::ordered_json::object();
    p["sessionId"] = id;
    p["state"] = s;
    p["backend"] = "b";
    return p;
  };
  auto tell = [&](const events::Kind<records::Unknown>& kind, const char* id, const char* s) {
    emitter.publish(Emitter::ordered_event(kind, state(id, s), true, std::string(id)));
  };
  tell(kState, "a", "ready");
  tell(kState, "a", "ready");      // a repeat: nothing new
  tell(kRuntime, "a", "ready");    // another name is news
  tell(kState, "b", "ready");      // another key
  tell(kState, "a", "streaming");  // a change
  tell(kState, "a", "ready");      // and back
  emitter.publish(Emitter::ordered_event(kState, state("a", "ready"), true));  // no key
  EXPECT_EQ(seen, (std::vector<std::string>{
                      R"(s://state {"sessionId":"a","state":"ready","backend":"b"})",
                      R"(s://runtime {"sessionId":"a","state":"ready","backend":"b"})",
                      R"(s://state {"sessionId":"b","state":"ready","backend":"b"})",
                      R"(s://state {"sessionId":"a","state":"streaming","backend":"b"})",
                      R"(s://state {"sessionId":"a","state":"ready","backend":"b"})",
                      R"(s://state {"sessionId":"a","state":"ready","backend":"b"})",
                  }));
}

}  // namespace
}  // namespace vorrel::core
