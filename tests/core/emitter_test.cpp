// The emitter writes each event's payload once; every sink shares that text.
#include "core/emitter.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.hpp"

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
  e.tell_text(name, name, true);
}
|| requires(E& e, std::string_view name) {
  e.tell_text({name, name}, true);
}
|| requires(std::string_view name) {
  E::text_event({name, name}, true);
};
static_assert(!EmitsByName<Emitter>);
static_assert(!std::is_constructible_v<RawEvent, std::string, nlohmann::json>);
static_assert(!std::is_constructible_v<MadeEvent, Event>);
// A text told by its text alone is only ever written from its kind's record.
static_assert(!std::is_constructible_v<EventText, std::string_view, std::string>);
static_assert(std::is_constructible_v<RawEvent, decltype(event_payload(kAny, {}))>);

// A record of every kind of member, its keys declared out of their sorted order.
struct Nested {
  static constexpr std::string_view kRecordName = "Nested";
  std::string b, a;
  static constexpr auto fields() {
    return std::tuple{records::field("b", &Nested::b), records::field("a", &Nested::a)};
  }
};
struct Every {
  static constexpr std::string_view kRecordName = "Every";
  std::string text;
  bool flag = false;
  std::uint64_t count = 0;
  std::int64_t delta = 0;
  std::optional<std::uint64_t> at;
  std::optional<std::string> phase;
  std::optional<std::string> note;
  bool shown = false;
  std::vector<std::string> tags;
  double ratio = 0;
  Nested nested;
  std::map<std::string, std::uint64_t> counts;
  records::Unknown extra;
  static constexpr auto fields() {
    using R = Every;
    return std::tuple{records::field("text", &R::text),
                      records::field("Zone", &R::flag),
                      records::field("count", &R::count),
                      records::field("c", &R::delta),
                      records::field("at", &R::at),
                      records::field("phase", &R::phase),
                      records::omitted_field("note", &R::note),
                      records::omitted_field("shown", &R::shown),
                      records::omitted_field("tags", &R::tags),
                      records::field("ratio", &R::ratio),
                      records::field("nested", &R::nested),
                      records::field("counts", &R::counts),
                      records::field("extra", &R::extra),
                      records::field("ab", &R::text)};
  }
};
constexpr events::Kind<Every> kEvery{"x://every", ""};
// The text of a kind that declares a record is written from that record, never handed in.
static_assert(!std::is_constructible_v<EventText, decltype(kEvery), std::string>);
static_assert(!std::is_constructible_v<EventText, decltype(kEvery), nlohmann::json>);

// An event's text written from its record member by member is the text `emit` sends for it:
// the keys in the order a JSON object sorts them, every escape, what is not UTF-8 replaced, the
// fields left out when empty, the members it writes through their JSON.
TEST(EventTextTest, TheTextWrittenFromTheRecordIsTheTextEmitSends) {
  const struct {
    const char* what;
    Every record;
  } cases[] = {
      {"empty", {}},
      {"plain",
       {.text = "Hello", .flag = true, .count = 42, .delta = -7, .at = 0, .phase = "none"}},
      {"escapes", {.text = "a \"b\"\n\tc\\d\x01\x1f\x7f/", .phase = "\"", .note = "\r\b\f"}},
      {"beyond ASCII",
       {.text = "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82", .note = "\xe2\x80\xa8"}},
      {"not UTF-8", {.text = "ok \xff\xfe end \xc3", .phase = "\xed\xa0\x80"}},
      {"largest numbers",
       {.count = UINT64_MAX, .delta = INT64_MIN, .at = UINT64_MAX, .shown = true}},
      {"members written through their JSON",
       {.tags = {"x", "y\n"},
        .ratio = 0.1,
        .nested = {.b = "2", .a = "1"},
        .counts = {{"z", 1}, {"a", 2}},
        .extra = records::Unknown::parse(R"({"q":[1,{"b":null,"a":true}],"p":"\u00e9"})")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Emitter emitter;
    std::vector<std::string> sent;
    emitter.subscribe([&](const Event& e) { sent.push_back(*e.text); });
    emitter.emit(kEvery, c.record);
    ASSERT_EQ(sent.size(), 1u);
    const EventText text(kEvery, c.record);
    EXPECT_EQ(text.name(), "x://every");
    EXPECT_EQ(text.text(), sent[0]);
    EXPECT_EQ(text.text(), json::compact(records::to_json<nlohmann::json>(c.record)));
  }
  // Pinned once, so that the two sides cannot drift together.
  EXPECT_EQ(EventText(kEvery, {.text = "t", .count = 1, .at = 2}).text(),
            R"({"Zone":false,"ab":"t","at":2,"c":0,"count":1,"counts":{},"extra":null,)"
            R"("nested":{"a":"","b":""},"phase":null,"ratio":0.0,"text":"t"})");
}

// Told by its text, an event reaches a listener with a text entry as its name and text, and one
// without as an event: its payload, read back from the text, is the record's when it reads them.
TEST(EventTextTest, AListenerWithoutATextEntryGetsTheRecordsPayload) {
  Emitter emitter;
  std::vector<std::string> by_text;
  std::vector<Event> by_event, by_payload;
  emitter.subscribe([&](const Event& e) { by_event.push_back(e); },
                    [&](std::string_view name, std::string_view text, bool mirror) {
                      EXPECT_TRUE(mirror);
                      by_text.push_back(std::string(name) + " " + std::string(text));
                    });
  emitter.subscribe([&](const Event& e) { by_event.push_back(e); }, Emitter::Reads::Text);
  emitter.subscribe([&](const Event& e) { by_payload.push_back(e); });
  const Every record{.text = "caf\xc3\xa9 \"x\"", .count = 3, .note = "n"};
  const EventText text(kEvery, record);
  emitter.tell_text(text, true);
  EXPECT_EQ(by_text, std::vector<std::string>{"x://every " + text.text()});
  ASSERT_EQ(by_event.size(), 1u);
  ASSERT_EQ(by_payload.size(), 1u);
  for (const auto* e : {&by_event[0], &by_payload[0]}) {
    EXPECT_EQ(e->name, "x://every");
    EXPECT_TRUE(e->mirror);
    ASSERT_TRUE(e->text);
    EXPECT_EQ(*e->text, text.text());
  }
  EXPECT_TRUE(by_event[0].payload.is_null());
  EXPECT_EQ(by_payload[0].payload, records::to_json<nlohmann::json>(record));
}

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
