// A streamed delta's event text is written from its record without building its payload: it
// must be the very text the record's compact JSON gives, and the payload is still there for a
// listener that reads payloads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/json.hpp"
#include "core/results/session.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/stream/reply.hpp"

namespace vorrel::session_manager::stream {
namespace {

// The text a delta is told by.
std::string told_text(const std::string& session_id, const StreamDelta& delta) {
  return core::EventText(core::events::kSessionStream, stream_chunk(session_id, delta)).text();
}

// One delta told on its own, as outside any turn's lock.
void tell_delta(App& app, const std::string& session_id, const StreamDelta& delta) {
  AfterLock after;
  emit_stream_delta(app, session_id, delta, after);
  after.tell();
}

TEST(StreamTextTest, TheWrittenTextIsThePayloadsCompactText) {
  const struct {
    const char* what;
    std::string session_id;
    StreamDelta delta;
  } cases[] = {
      {"plain text", "s-1", {"m-1", "Hello, world", "none", {}, false, false}},
      {"the end of a thought", "s-2", {"m-2", "", "new", {}, true, true}},
      {"quotes, back slashes and control characters",
       "s-\"3\"",
       {"m\\3", "a \"b\"\n\tc\\d\x01\x1f\x7f", "open", {}, false, false}},
      {"text beyond ASCII",
       "s-4",
       {"m-4", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x99\x82", "", {}, false, true}},
      {"bytes that are not UTF-8",
       "s-\xff",
       {"m-\xc3", "ok \xff\xfe end", "none", {}, false, false}},
      {"a place in the message", "s-5", {"m-5", "more", "none", {}, false, false, 1234}},
      {"the end at the message's start", "s-6", {"m-6", "", "none", {}, false, true, 0}},
      {"a long run of plain text",
       std::string(36, 'a'),
       {"m", std::string(5000, 'x') + "\"", "", {}, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(told_text(c.session_id, c.delta),
              core::json::compact(stream_delta_payload(c.session_id, c.delta)))
        << c.what;
    // Both say what the event's declared record says.
    const core::records::StreamChunk chunk{
        .session_id = c.session_id,
        .message_id = c.delta.message_id,
        .text = c.delta.text,
        .done = c.delta.done,
        .kind = c.delta.is_thought ? "thought" : "assistant",
        .thought_phase = c.delta.phase,
        .at = c.delta.at ? std::optional<std::uint64_t>(*c.delta.at) : std::nullopt};
    const auto declared = core::records::to_json<nlohmann::json>(chunk);
    EXPECT_EQ(stream_delta_payload(c.session_id, c.delta), declared) << c.what;
    EXPECT_EQ(told_text(c.session_id, c.delta), core::json::compact(declared)) << c.what;
  }
  // The bytes the page reads, pinned.
  EXPECT_EQ(told_text("s-5", {"m-5", "more", "none", {}, false, false, 1234}),
            R"({"at":1234,"done":false,"kind":"assistant","messageId":"m-5","sessionId":"s-5",)"
            R"("text":"more","thoughtPhase":"none"})");
  EXPECT_EQ(told_text("s-2", {"m-2", "", "new", {}, true, true}),
            R"({"done":true,"kind":"thought","messageId":"m-2","sessionId":"s-2","text":"",)"
            R"("thoughtPhase":"new"})");
}

// While no listener reads payloads the event goes with its text alone; a listener that reads
// them gets the payload, and once it is gone the payload is not built again.
TEST(StreamTextTest, ThePayloadIsBuiltOnlyWhileAListenerReadsPayloads) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::vector<core::Event> by_text, by_payload;
  emitter.subscribe([&](const core::Event& e) { by_text.push_back(e); },
                    core::Emitter::Reads::Text);
  const StreamDelta delta{"m-1", "Hi", "none", {}, false, false};
  ASSERT_FALSE(emitter.payload_read());
  AfterLock after;
  emit_stream_delta(app, "s-1", delta, after);
  after.tell();
  const auto reader = emitter.subscribe([&](const core::Event& e) { by_payload.push_back(e); });
  EXPECT_TRUE(emitter.payload_read());
  tell_delta(app, "s-1", delta);
  emitter.unsubscribe(reader);
  EXPECT_FALSE(emitter.payload_read());
  tell_delta(app, "s-1", delta);

  ASSERT_EQ(by_text.size(), 3u);
  ASSERT_EQ(by_payload.size(), 1u);
  const std::string text = told_text("s-1", delta);
  for (const auto& e : by_text) {
    EXPECT_EQ(e.name, "session://stream");
    EXPECT_TRUE(e.mirror);
    ASSERT_TRUE(e.text);
    EXPECT_EQ(*e.text, text);
  }
  EXPECT_TRUE(by_text[0].payload.is_null());
  EXPECT_EQ(by_payload[0].payload, stream_delta_payload("s-1", delta));
  EXPECT_TRUE(by_text[2].payload.is_null());
}

// While every listener takes events by their text alone, a delta goes to each as its name and
// text, no event built, in order with the events told beside it; a listener without that entry
// gets it as an event, with its payload when it reads payloads.
TEST(StreamTextTest, ADeltaToldByItsTextAloneReachesEveryListenerInOrder) {
  struct Case {
    const char* what;
    bool plain_listener;  // one listener without a text entry
    bool reads_payload;   // that listener reads payloads
  };
  const Case cases[] = {
      {"every listener takes text", false, false},
      {"a listener takes events", true, false},
      {"a listener reads payloads", true, true},
  };
  const StreamDelta first{"m-1", "Hi", "none", {}, false, false};
  const StreamDelta second{"m-1", " there", "none", {}, false, false};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
    core::StateRegistry states;
    core::Emitter emitter;
    App app{runtime, states, emitter};
    std::vector<std::string> by_text, by_event;
    std::vector<nlohmann::json> payloads;
    emitter.subscribe([&](const core::Event& e) { by_text.push_back(e.name + " " + *e.text); },
                      [&](std::string_view name, std::string_view text, bool mirror) {
                        EXPECT_TRUE(mirror);
                        by_text.push_back(std::string(name) + " " + std::string(text));
                      });
    if (c.plain_listener)
      emitter.subscribe(
          [&](const core::Event& e) {
            by_event.push_back(e.name + " " + e.payload_text());
            payloads.push_back(e.payload);
          },
          c.reads_payload ? core::Emitter::Reads::Payload : core::Emitter::Reads::Text);
    AfterLock after;
    emit_stream_delta(app, "s-1", first, after);
    emit_stream_delta(app, "s-1", second, after);
    static constexpr core::events::Kind<core::records::Unknown> kState{"session://runtime", ""};
    after.emit(app, kState, core::records::Unknown{{"state", "streaming"}});
    emit_stream_delta(app, "s-1", second, after);
    after.tell();
    tell_delta(app, "s-1", first);

    const std::string a = "session://stream " + told_text("s-1", first);
    const std::string b = "session://stream " + told_text("s-1", second);
    const std::string state = R"(session://runtime {"state":"streaming"})";
    const std::vector<std::string> told = {a, b, state, b, a};
    EXPECT_EQ(by_text, told);
    EXPECT_EQ(by_event, c.plain_listener ? told : std::vector<std::string>{});
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      if (i == 2) continue;  // the state event
      const auto& delta = i == 0 || i == 4 ? first : second;
      EXPECT_EQ(payloads[i], c.reads_payload ? stream_delta_payload("s-1", delta) : nullptr) << i;
    }
  }
}

}  // namespace
}  // namespace vorrel::session_manager::stream
