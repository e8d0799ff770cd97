// The client's pure readers and rules: error classes, usage, reports, rewind discovery, the
// agent's request fields, spawn option rules, configuration heal and redaction.
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "acp_client/config_heal.hpp"
#include "acp_client/connection.hpp"
#include "acp_client/errors.hpp"
#include "acp_client/extensions.hpp"
#include "acp_client/protocol/message.hpp"
#include "acp_client/protocol/requests.hpp"
#include "acp_client/remote.hpp"
#include "acp_client/replies.hpp"
#include "acp_client/snapshots.hpp"
#include "acp_client/spawn_options.hpp"
#include "acp_client/updates.hpp"
#include "acp_client/usage.hpp"
#include "acp_support.hpp"
#include "core/redact.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::acp_client::test {
namespace {

using C = SessionErrorCode;

// A line that nests too deeply still decodes: it keeps its kind and method and carries a refusal
// text. A line that is not whole JSON gives no message at all. A caller therefore has to look at
// `refusal` as well as at the result itself.
TEST(AcpLineDecode, NestingIsLimitedWithinTheOneParseOfALine) {
  // The line's own object is the first level, so `levels - 1` arrays go inside it. With the limit
  // of 256, the row at the limit holds 255 arrays and the next row holds 256, which makes 257
  // levels.
  auto nested = [](std::size_t levels) {
    return R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(levels - 1, '[') +
           std::string(levels - 1, ']') + "}";
  };
  // `refusal` is compared only for rows that decode. A row with `decoded` false stops at the
  // missing result, so its empty refusal says nothing.
  struct Case {
    std::string name, line;
    bool decoded;
    std::optional<std::string> refusal;
  };
  // The row with brackets in a string shows that depth is counted from the JSON structure and not
  // from the characters. The last two rows are malformed instead of deep, so they have to fail as
  // a whole.
  const std::vector<Case> cases = {
      {"at the limit", nested(protocol::kMaxNesting), true, std::nullopt},
      {"one past it", nested(protocol::kMaxNesting + 1), true, "JSON nests deeper than 256 levels"},
      {"brackets inside a string", R"({"method":"m","params":{"t":"[[[[{{{{"}})", true,
       std::nullopt},
      {"cut short", R"({"method":"m","params":{)", false, std::nullopt},
      {"trailing text", R"({"method":"m"} x)", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = protocol::decode_line(c.line);
    ASSERT_EQ(in.has_value(), c.decoded);
    // An `expected` without a value must not be read through `->`, so the rows that were meant to
    // fail end here.
    if (!in) continue;
    EXPECT_EQ(in->kind, protocol::Kind::Notify);
    EXPECT_EQ(in->method, "m");
    EXPECT_EQ(in->refusal, c.refusal);
  }
}

// The nesting limit holds inside the members a chunk's reader reads through and leaves aside: a
// chunk that nests to the limit there is read as a chunk, one level more is refused as the tree
// refuses it.
TEST(AcpLineDecode, NestingInsideAChunksOtherMembersIsLimited) {
  // `levels` of nesting in all, the line's own objects counted: in a member beside the update
  // (whose object is the second level) or in the content (the fourth).
  auto beside_update = [](std::size_t levels) {
    // The line and its params take two levels, so the member gets `levels - 2` arrays. At 256 that
    // is 254. The `_meta` stands before the update, so the reader has to get through it before it
    // knows that the line holds a chunk.
    return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","_meta":)" +
           std::string(levels - 2, '[') + std::string(levels - 2, ']') +
           R"(,"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}}})";
  };
  auto in_content = [](std::size_t levels) {
    // Line, params, update and content are four levels, which leaves `levels - 4` arrays for
    // `annotations`: 252 at the limit and 253 one past it.
    return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
           R"({"sessionUpdate":"agent_message_chunk","content":{"text":"x","annotations":)" +
           std::string(levels - 4, '[') + std::string(levels - 4, ']') + "}}}}";
  };
  struct Case {
    std::string name, line;
    bool chunk;
  };
  const Case cases[] = {
      {"beside the update, at the limit", beside_update(protocol::kMaxNesting), true},
      {"beside the update, one past it", beside_update(protocol::kMaxNesting + 1), false},
      {"in the content, at the limit", in_content(protocol::kMaxNesting), true},
      {"in the content, one past it", in_content(protocol::kMaxNesting + 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = protocol::decode_line(c.line);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->chunk.has_value(), c.chunk);
    // Chunk and refusal exclude each other here. A line over the limit still decodes, but it
    // offers no chunk, so its text cannot be taken for streamed output.
    EXPECT_EQ(in->refusal.has_value(), !c.chunk);
    if (in->chunk) {
      EXPECT_EQ(in->chunk->text, "x");
    }
  }
}

// A line of the chunk's form that is not one whole JSON text is refused as the tree parse refuses
// it, never read as a chunk.
TEST(AcpLineDecode, AChunkLineThatIsNotOneWholeTextIsRefused) {
  // A valid line that the cases below damage in one place each. It has to stay valid itself, or a
  // row would be refused for a reason other than the one it names.
  const std::string chunk =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hello"}}}})";
  // Swaps the 5 bytes of `hello`, which stands in the line once, for raw bytes placed between the
  // JSON quotes. No escaping is done, so a control byte or a wrong escape reaches the reader as
  // written.
  auto with_text = [&](const std::string& text) {
    auto line = chunk;
    line.replace(line.find("hello"), 5, text);
    return line;
  };
  // The literals are split after `\x01` and `\x28` because a C++ hex escape takes every hex digit
  // that follows, and `b` is one. In the UTF-8 row, 0xC3 opens a two-byte character but 0x28 is no
  // continuation byte. The row cut short loses the last two closing braces.
  std::vector<std::pair<std::string, std::string>> cases = {
      {"text after it", chunk + " x"},
      {"a second object after it", chunk + chunk},
      {"cut short", chunk.substr(0, chunk.size() - 2)},
      {"a control character in the text", with_text("a\x01"
                                                    "b")},
      {"a byte that is not UTF-8", with_text("a\xc3\x28"
                                             "b")},
      {"an unknown escape", with_text(R"(a\qb)")},
  };
  // The same faults inside a member the chunk does not use, which the reader reads through.
  auto with_meta = [&](const std::string& meta) {
    auto line = chunk;
    // The search includes the opening quote. Without it the first match would be the end of
    // `session/update` in the method, and the member would land inside that string instead of in
    // front of the params' update.
    line.insert(line.find(R"("update")"), R"("_meta":)" + meta + ",");
    return line;
  };
  // One fault of JSON grammar per row, in a member whose value the chunk has no use for. Some show
  // only later in the line: in the row closed twice, the extra brace ends the params early, the
  // update becomes a member of the line itself, and one brace is left over at the very end.
  const std::pair<std::string, std::string> in_meta[] = {
      {"a comma after the last element", "[1,]"},
      {"a comma before the first element", "[,1]"},
      {"a comma after the last member", R"({"a":1,})"},
      {"a member without its colon", R"({"a" 1})"},
      {"members without a comma", R"({"a":1 "b":2})"},
      {"elements without a comma", "[1 2]"},
      {"a key that is not a text", "{1:2}"},
      {"a literal cut short", "[tru]"},
      {"null cut short", "nul"},
      {"a literal run on", "[truex]"},
      {"a number with a leading zero", "[01]"},
      {"a number without its fraction", "1."},
      {"a sign alone", "[-]"},
      {"an unknown escape", R"({"a":"\q"})"},
      {"an escape cut short", R"(["\u12"])"},
      {"an unknown escape in a key", R"({"\x":1})"},
      {"an array closed as an object", R"({"a":[})"},
      {"an object closed twice", R"({"a":1}})"},
      {"a control character",
       "[\"a\x01"
       "b\"]"},
      {"a byte that is not UTF-8",
       "[\"a\xc3\x28"
       "b\"]"},
      {"an element that is no value", "[1,x]"},
  };
  for (const auto& [name, meta] : in_meta) cases.emplace_back("in _meta: " + name, with_meta(meta));
  for (const auto& [name, line] : cases) {
    SCOPED_TRACE(name);
    // The ordinary parser is the measure. This check proves that the row really is invalid JSON,
    // so the refusal expected next is no stricter than a whole parse would be.
    EXPECT_FALSE(Json::accept(line));
    auto in = protocol::decode_line(line);
    EXPECT_FALSE(in.has_value());
  }
}

// A chunk line of the plain form is read without its tree; every other line gets the tree an
// ordinary parse gives it. Either way the line's events are those that reading its whole tree
// makes of it.
TEST(AcpLineDecode, AChunkReadWithoutItsTreeGivesTheEventsOfTheWholeTree) {
  // Ends right before the params' value, so each row supplies the params object and the brace that
  // closes the line.
  const std::string head = R"({"jsonrpc":"2.0","method":"session/update","params":)";
  auto plain = [&](const std::string& update) {
    return head + R"({"sessionId":"s1","update":)" + update + "}}";
  };
  // A message chunk with `meta` as the params' `_meta`.
  auto with_meta = [&](const std::string& meta) {
    return head + R"({"sessionId":"s1","_meta":)" + meta +
           R"(,"update":{"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}}})";
  };
  // `without_tree` says whether the decoder is expected to hand back a chunk in place of a parsed
  // message. The events are compared in both cases, so the flag decides which path is checked and
  // not what must come out.
  struct Case {
    std::string name, line;
    bool without_tree;
  };
  const std::vector<Case> cases = {
      {"the plain form",
       plain(R"({"sessionUpdate":"agent_message_chunk","messageId":"m1",)"
             R"("content":{"type":"text","text":"hello"}})"),
       true},
      {"members in another order",
       R"({"params":{"update":{"content":{"text":"a\u00e9\n\"b\"","type":"text"},)"
       R"("sessionUpdate":"agent_message_chunk"},"sessionId":"s1"},"method":"session/update"})",
       true},
      {"no session, id, type or version",
       R"({"method":"session/update","params":{"update":)"
       R"({"sessionUpdate":"agent_message_chunk","content":)"
       R"({"text":"x"}}}})",
       true},
      {"an empty text", plain(R"({"sessionUpdate":"agent_message_chunk","content":{"text":""}})"),
       true},
      {"a thought", plain(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"hm"}})"),
       true},
      {"an empty thought",
       plain(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":""}})"), false},
      {"a thought's plain text",
       plain(R"({"sessionUpdate":"agent_thought_chunk","text":"plain","content":{"text":""}})"),
       false},
      {"the context size beside it",
       head + R"({"sessionId":"s1","_meta":{"totalTokens":99},"update":)"
              R"({"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}}})",
       false},
      {"the session's other key",
       head + R"({"session_id":"s2","update":)"
              R"({"sessionUpdate":"agent_message_chunk",)"
              R"("content":{"text":"x"}}}})",
       false},
      {"another content member",
       plain(R"({"sessionUpdate":"agent_message_chunk","content":{"text":"x","annotations":[1]}})"),
       true},
      {"the protocol's _meta beside the update",
       head + R"({"sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",)"
              R"("content":{"type":"text","text":"x"}},"_meta":{"source":"agent",)"
              R"("trace":{"ids":[1,2.5,-3e2,true,false,null],"note":"a \"quoted\" \\ }]"}}}})",
       true},
      {"_meta on every level, before what the chunk uses",
       R"({"_meta":[{"a":{}}],"params":{"_meta":{},"update":{"_meta":{"k":"v"},"content":)"
       R"({"_meta":null,"text":"x","type":"text"},"sessionUpdate":"agent_message_chunk",)"
       R"("messageId":"m1"},"sessionId":"s1"},"method":"session/update","jsonrpc":"2.0"})",
       true},
      {"a member outside the form written twice",
       plain(R"({"sessionUpdate":"agent_message_chunk","x":1,"x":{"y":[2]},)"
             R"("content":{"text":"x"}})"),
       true},
      {"a thought's plain text beside its content",
       plain(R"({"sessionUpdate":"agent_thought_chunk","text":"other","content":{"text":"hm"}})"),
       true},
      {"the context size under its other name", with_meta(R"({"a":1,"total_tokens":42})"), false},
      {"the context size under an escaped key", with_meta(R"({"total\u0054okens":42})"), false},
      {"a _meta that is not an object", with_meta(R"([{"totalTokens":42}])"), true},
      {"the context size deeper in _meta", with_meta(R"({"usage":{"totalTokens":42}})"), true},
      {"a tool call's id beside a chunk",
       plain(R"({"sessionUpdate":"agent_message_chunk","toolCallId":"t1","content":{"text":"x"}})"),
       false},
      {"a tool call beside a chunk",
       plain(R"({"sessionUpdate":"agent_message_chunk","toolCall":{"toolCallId":"t1"},)"
             R"("content":{"text":"x"}})"),
       false},
      {"a thought's other message id",
       plain(
           R"({"sessionUpdate":"agent_thought_chunk","message_id":"m2","content":{"text":"hm"}})"),
       false},
      {"an outcome beside the method",
       R"({"error":{"code":1},"method":"session/update","params":{"update":)"
       R"({"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}}})",
       false},
      {"a text that is a number",
       plain(R"({"sessionUpdate":"agent_message_chunk","content":{"text":7}})"), false},
      {"a repeated text",
       plain(R"({"sessionUpdate":"agent_message_chunk","content":{"text":"a","text":"b"}})"),
       false},
      {"another method",
       R"({"method":"_zentari/session/update","params":{"sessionId":"s1",)"
       R"("update":{"sessionUpdate":"agent_message_chunk","content":)"
       R"({"text":"x"}}}})",
       false},
      {"with an id",
       R"({"id":4,"method":"session/update","params":{"update":)"
       R"({"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}}})",
       false},
      {"a tool call", plain(R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read"})"),
       false},
      {"a message id that is a number",
       plain(R"({"sessionUpdate":"agent_message_chunk","messageId":3,"content":{"text":"x"}})"),
       false},
      {"an escaped key",
       head + R"({"sessi\u006fnId":"s1","update":)"
              R"({"sessionUpdate":"agent_message_chunk","content":{"text":"x"}}}})",
       true},
      {"a kind written with an escape",
       plain(R"({"sessionUpdate":"agent_message\u005fchunk","content":{"text":"x"}})"), false},
      {"a chunk longer than a streamed piece",
       plain(R"({"sessionUpdate":"agent_message_chunk","content":{"text":")" +
             std::string(20000, 'y') + R"("}})"),
       false},
  };
  // Empties a receiver into one text per event, so two streams can be compared for content, order
  // and count at once. Events other than chunks and usage are told apart only by the index of
  // their payload type.
  auto describe = [](EventReceiver& rx) {
    std::vector<std::string> out;
    // `try_recv` does not wait, so the loop ends when nothing is queued. It works because the
    // calls under test have queued their events by the time they return.
    while (auto e = rx.try_recv()) {
      std::string text = e->session_id.value_or("-") + " ";
      if (auto* c = e->as<events::MessageChunk>())
        text += "chunk " + c->text + " " + c->message_id.value_or("-") + (c->thought ? " T" : "");
      else if (auto* u = e->as<events::Usage>())
        text += "usage " + std::to_string(u->snapshot.total_tokens.value_or(0));
      else
        text += "event " + std::to_string(e->payload.index());
      out.push_back(std::move(text));
    }
    return out;
  };
  // It lends the channels an executor and is not run in this test, so nothing that depends on a
  // later handler would be seen.
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = protocol::decode_line(c.line);
    ASSERT_TRUE(in.has_value());
    EXPECT_EQ(in->chunk.has_value(), c.without_tree);
    // Parsed apart from `decode_line`, so the expected events do not rest on the code being
    // tested.
    const Json whole = Json::parse(c.line);
    if (in->chunk) {
      EXPECT_EQ(in->method, "session/update");
    } else {
      // Only a line without a chunk has its tree in `message`. For a chunk the tree was not built,
      // and the fields of the chunk take its place.
      EXPECT_EQ(in->message, whole);
    }
    // The presence of `id` alone makes a call out of a line with a method. The row with an `error`
    // beside its method has no id and so still counts as a notification.
    EXPECT_EQ(in->kind, whole.contains("id") ? protocol::Kind::Call : protocol::Kind::Notify);

    // Both paths get a channel and an activity record of their own. With shared ones, the events
    // or the activity of one path could hide what the other left out.
    auto [got_tx, got_rx] = make_event_channel(io.get_executor());
    auto [want_tx, want_rx] = make_event_channel(io.get_executor());
    ActivityRecord got_activity, want_activity;
    std::vector<AgentEvent> room;
    // The two ways an inbound line is passed on: a chunk goes out as a run of one, and a tree goes
    // through the full update handler. A caller of `decode_line` has to make the same choice,
    // since the params are not there when a chunk is.
    if (in->chunk)
      send_stream_chunks(got_tx, got_activity, std::span(&*in->chunk, 1), room);
    else
      handle_session_update(got_tx, got_activity, in->message["params"]);
    Json params = whole["params"];
    // The reference path: the full handler is given the whole tree, even for lines the decoder
    // read as a chunk.
    handle_session_update(want_tx, want_activity, params);
    EXPECT_EQ(describe(got_rx), describe(want_rx));
    // `sessionId` is looked for first, then `session_id`. The rows without either ask for the
    // activity that belongs to no session.
    auto session = params.contains("sessionId")    ? std::optional<std::string>("s1")
                   : params.contains("session_id") ? std::optional<std::string>("s2")
                                                   : std::nullopt;
    // Only whether a moment was recorded is compared. The two paths run one after the other, so
    // the moments themselves may differ.
    EXPECT_EQ(got_activity.last(session).has_value(), want_activity.last(session).has_value());
  }
}

// An update that reports a compaction keeps its counts for the report read from it, whichever
// case the update is read as: reading the update's case takes nothing out of it.
TEST(AcpReaders, ACompactionsCountsReachItsReport) {
  boost::asio::io_context io;
  // The first kind names a compaction itself. The other two do not, and become a report only
  // through the counts they carry, so those counts must still be in the update after its own case
  // has been read.
  for (const char* kind : {"compaction_completed", "session_info_update", "turn_note"}) {
    SCOPED_TRACE(kind);
    auto [tx, rx] = make_event_channel(io.get_executor());
    ActivityRecord activity;
    // The two counts use different spellings on purpose, one with underscores and one in camel
    // case, so both have to survive the handler.
    Json params = {
        {"sessionId", "s1"},
        {"update", {{"sessionUpdate", kind}, {"tokens_before", 5000}, {"tokensAfter", 1200}}}};
    handle_session_update(tx, activity, params);
    std::optional<CompactionSnapshot> got;
    // The handler may send other events for the same update. They are passed over, and the
    // compaction's snapshot is kept.
    while (auto e = rx.try_recv())
      if (auto* compaction = e->as<events::Compaction>()) got = compaction->snapshot;
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tokens_before, 5000u);
    EXPECT_EQ(got->tokens_after, 1200u);
  }
}

// A read's run of chunks goes out as the events the chunks make one by one, in order, and every
// session among them counts as active, not only the first (no chunk here is without a session,
// whose moment a session's lookup would fall back to).
TEST(AcpLineDecode, ARunOfChunksSendsEachChunksEventInOrder) {
  boost::asio::io_context io;
  auto [tx, rx] = make_event_channel(io.get_executor());
  ActivityRecord activity;
  // Builds the chunk directly instead of decoding a line, so the test covers the sending alone.
  auto chunk = [](std::optional<std::string> session, std::string text, bool thought = false) {
    protocol::StreamChunk c;
    c.session_id = std::move(session);
    c.text = std::move(text);
    c.message_id = "m";
    c.thought = thought;
    return c;
  };
  // Session `s1` comes back after `s2` and `s3`, so grouping by session would show as a changed
  // order. The 40 letters are too long for the inline buffer of the usual string libraries, so a
  // text held on the heap passes through as well.
  std::vector<protocol::StreamChunk> run = {chunk("s1", "a"), chunk("s1", "b"),
                                            chunk("s2", "c", true), chunk("s3", "d"),
                                            chunk("s1", std::string(40, 'e'))};
  std::vector<AgentEvent> room;
  send_stream_chunks(tx, activity, run, room);
  // The vector is working space lent by the caller and comes back empty. Events left in it would
  // be mixed into the next run that uses the same vector.
  EXPECT_TRUE(room.empty());
  std::vector<std::string> got;
  while (auto e = rx.try_recv()) {
    auto* c = e->as<events::MessageChunk>();
    ASSERT_NE(c, nullptr);
    got.push_back(e->session_id.value_or("-") + ":" + c->text + (c->thought ? ":T" : ""));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"s1:a", "s1:b", "s2:c:T", "s3:d",
                                           "s1:" + std::string(40, 'e')}));
  for (std::string session : {"s1", "s2", "s3"})
    EXPECT_TRUE(activity.last(session).has_value()) << session;
}

// Lines decoded one after another on one thread read as each does on a thread of its own,
// whatever came before it: a chunk, a line cut short inside the plain form, a line nesting too
// deeply, a tree.
TEST(AcpLineDecode, EachLineReadsAsIfItCameFirst) {
  // This head also opens the params object, so a row adds its members directly and then closes the
  // update, the params and the line.
  const std::string head = R"({"jsonrpc":"2.0","method":"session/update","params":{)";
  // The order matters. The second line breaks off after it has named session `s9` and message
  // `m9`, and the third names neither, so anything kept from the broken line would show there. The
  // fourth line wraps `kMaxNesting` arrays in an object and is one level too deep. The last line
  // leaves out its message id after a line that was read as a tree.
  const std::vector<std::string> lines = {
      head +
          R"("sessionId":"s1","update":{"sessionUpdate":"agent_message_chunk",)"
          R"("messageId":"m1","content":{"type":"text","text":"a first text longer than a few"}}}})",
      head + R"("sessionId":"s9","update":{"sessionUpdate":"agent_thought_chunk",)"
             R"("messageId":"m9","content":{"text":"cut)",
      head + R"("update":{"sessionUpdate":"agent_message_chunk","content":{"text":"b"}}}})",
      R"({"jsonrpc":"2.0","method":"m","params":)" + std::string(protocol::kMaxNesting, '[') +
          std::string(protocol::kMaxNesting, ']') + "}",
      head + R"("sessionId":"s2","update":{"sessionUpdate":"agent_thought_chunk",)"
             R"("content":{"text":"c"}}}})",
      head + R"("sessionId":"s3","update":{"sessionUpdate":"tool_call","toolCallId":"t1"}}})",
      head + R"("sessionId":"s4","update":{"sessionUpdate":"agent_message_chunk",)"
             R"("content":{"text":"d"}}}})",
  };
  // Writes every field of the result, with `-` for an absent one, so a value carried over from an
  // earlier line changes the text.
  auto describe = [](const std::expected<protocol::Inbound, std::string>& in) {
    if (!in) return "error: " + in.error();
    std::string out = std::to_string(static_cast<int>(in->kind)) + " " + in->method + " " +
                      in->message.dump() + " " + in->refusal.value_or("-");
    if (const auto& c = in->chunk)
      out += " chunk " + c->session_id.value_or("-") + " " + c->message_id.value_or("-") + " " +
             c->text + (c->thought ? " T" : "");
    return out;
  };
  std::vector<std::string> in_turn, alone;
  for (const auto& line : lines) in_turn.push_back(describe(protocol::decode_line(line)));
  // A new thread starts with fresh thread-local state, which makes each of these results the first
  // on its thread. Joining at once keeps the results in order and lets `alone` be filled without a
  // lock.
  for (const auto& line : lines)
    std::thread([&] { alone.push_back(describe(protocol::decode_line(line))); }).join();
  EXPECT_EQ(in_turn, alone);
  // The parts are kind, method, message, refusal, then the chunk's session, message id and text.
  // The 2 is the number behind `Kind::Notify`, so a change to the order of that enum changes these
  // texts. The `null` shows that a chunk leaves the message empty.
  EXPECT_EQ(in_turn[2], "2 session/update null - chunk - - b");
  EXPECT_EQ(in_turn[6], "2 session/update null - chunk s4 - d");
}

// A text can match several classes, and the first rule that fits wins: the `bwrap` row also says
// `401 unauthorized` and still counts as a sandbox failure.
TEST(AcpErrors, ClassificationOrderAndQuotaDetail) {
  struct Case {
    std::string text;
    C code;
    std::string message;
  } cases[] = {
      {"setup: bwrap: 401 unauthorized", C::SANDBOX_BLOCKED, "setup: bwrap: 401 unauthorized"},
      {"oops free-usage-exhausted:  Upgrade to continue. ", C::QUOTA_EXCEEDED,
       "Upgrade to continue."},
      {"FREE_USAGE_EXHAUSTED:", C::QUOTA_EXCEEDED, "FREE_USAGE_EXHAUSTED:"},
      {"You've used all included usage \u2014 tokens (actual 5)", C::QUOTA_EXCEEDED,
       "You've used all included usage"},
      {"HTTP 429 too many", C::QUOTA_EXCEEDED, "HTTP 429 too many"},
      {"Invalid API Key", C::AUTH_FAILED, "Invalid API Key"},
      {"api key missing", C::AUTH_FAILED, "api key missing"},
      {"api key", C::AGENT_CRASHED, "api key"},
      {"no sessions left", C::CONNECT_FAILED, "no sessions left"},
      {"rpc timeout on x (id=1) after 45s", C::NETWORK_PROVIDER,
       "rpc timeout on x (id=1) after 45s"},
      {"vorrel CLI not found", C::CLI_NOT_FOUND, "vorrel CLI not found"},
      {"model not found", C::AGENT_CRASHED, "model not found"},
      {"   ", C::AGENT_CRASHED, "   "},
      {"", C::AGENT_CRASHED, ""},
  };
  for (const auto& c : cases) {
    // A quota message is what follows the marker, trimmed. With nothing behind the marker, as in
    // `FREE_USAGE_EXHAUSTED:`, the whole text is kept, so the user still sees something. Near
    // misses fall to `AGENT_CRASHED`: `api key` alone is no login failure, and `model not found`
    // is no missing CLI.
    auto e = classify_error(c.text);
    EXPECT_EQ(e.code, c.code) << c.text;
    EXPECT_EQ(e.message, c.message) << c.text;
  }
  // A blank detail is replaced by a fixed sentence, so a quota failure does not show up without
  // words.
  EXPECT_EQ(extract_quota_detail("   "), "Included usage is exhausted");
  // 300 letters become 280 and one ellipsis. The ellipsis comes on top of the 280, so the result
  // is longer than the cut itself.
  auto long_detail = shorten_quota_detail(std::string(300, 'a'));
  EXPECT_EQ(long_detail, std::string(280, 'a') + "\u2026");
}

// An agent on an SSH host that never answered: ssh's own complaints name the host and what it
// refused; what the agent itself wrote leaves the agent's failure as it was.
TEST(AcpErrors, SshsRefusalsNameTheHost) {
  // The rows come in near pairs. `Permission denied (publickey)` is ssh's refusal, while the
  // `mkdir` line with the same words comes from the remote side. A timeout during the banner
  // exchange is ssh's, and a request that timed out is not.
  struct Case {
    std::string stderr_text;
    std::optional<std::string> message;  // the start of the failure's words; none: not ssh's
  } cases[] = {
      {"Host key verification failed.", "the host key of SSH host devbox was refused: Host key"},
      {"@@@@@@@@@@@\n@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\nHost key for "
       "[127.0.0.1]:2222 has changed and you have requested strict checking.",
       "the host key of SSH host devbox was refused: @@@"},
      {"me@127.0.0.1: Permission denied (publickey).", "SSH host devbox refused the login: me@"},
      {"ssh: connect to host 127.0.0.1 port 9: Connection refused",
       "could not reach SSH host devbox: ssh: connect"},
      {"ssh: Could not resolve hostname devbox.invalid: Name or service not known",
       "could not reach SSH host devbox: ssh: Could"},
      {"Connection timed out during banner exchange", "could not reach SSH host devbox: Conn"},
      {"mkdir: cannot create directory '/srv/x': Permission denied", std::nullopt},
      {"request timed out after 45s", std::nullopt},
      {"VORREL_APP_CLI_MISSING", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stderr_text);
    // The first argument is the alias that goes into the message. The addresses in ssh's own text
    // play no part in naming the host.
    const auto failure = ssh_start_failure("devbox", c.stderr_text);
    ASSERT_EQ(failure.has_value(), c.message.has_value());
    if (!failure) continue;
    EXPECT_EQ(failure->code, C::CONNECT_FAILED);
    // Only the start is compared: the reason, the host's name and the first characters of ssh's
    // complaint. In the row with the warning banner, the quoted part begins at the banner's first
    // line and not at the line about the changed key.
    EXPECT_TRUE(failure->message.starts_with(*c.message)) << failure->message;
  }
}

// The kind of an update decides which keys count. `used` and `size` are read for `usage_update`
// alone, and a finished compaction gives no usage even when it carries a total.
TEST(AcpReaders, UsageKeysAndSources) {
  struct Case {
    std::string kind;
    Json update;
    std::optional<UsageSnapshot> expect;
  };
  // Starts from an untouched snapshot and fills in the named fields. A value the parser sets
  // beyond those makes the comparison fail.
  auto snap = [](auto fill) {
    UsageSnapshot s;
    fill(s);
    return std::optional<UsageSnapshot>(s);
  };
  // A window size or a percentage without any token count is not enough for a snapshot, hence the
  // rows that expect none. In the second row `usage` is a number and `totalTokens` a text, and the
  // total comes from `total_tokens`.
  Case cases[] = {
      {"usage",
       {{"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}},
       snap([](UsageSnapshot& s) {
         // No total was sent, so it is worked out from the two parts: 10 + 5 = 15.
         s.input_tokens = 10, s.output_tokens = 5, s.total_tokens = 15, s.source = "usage";
       })},
      {"usage",
       {{"usage", 3},
        {"tokenUsage", {{"input", 9}}},
        {"totalTokens", "1200"},
        {"total_tokens", 900}},
       snap([](UsageSnapshot& s) { s.total_tokens = 900, s.source = "usage"; })},
      {"", {{"tokensUsed", 50}}, snap([](UsageSnapshot& s) {
         // With an empty kind, the source is named after the key that gave the number.
         s.total_tokens = 50, s.source = "tokens_used";
       })},
      {"turn_completed",
       {{"tokens_used", 50}, {"totalTokens", 70}, {"inputTokens", -3}, {"outputTokens", 12.9}},
       snap([](UsageSnapshot& s) {
         // A total that was sent is kept and not worked out anew: it stays 50, although the parts
         // give 0 + 12. The negative count becomes 0, and 12.9 loses its fraction.
         s.total_tokens = 50, s.input_tokens = 0, s.output_tokens = 12, s.source = "turn_completed";
       })},
      {"usage", {{"percentage", 40}, {"contextWindow", 200000}}, std::nullopt},
      {"compaction_completed", {{"tokens_after", 5000}, {"total_tokens", 5000}}, std::nullopt},
      {"pre_auto_compact_started",
       {{"tokens_after", 5000}, {"total_tokens", 5000}},
       snap([](UsageSnapshot& s) { s.total_tokens = 5000, s.source = "auto_compact_started"; })},
      {"usage_update",
       {{"used", 53000}, {"size", 200000}, {"cost", {{"amount", 0.4}, {"currency", "USD"}}}},
       snap([](UsageSnapshot& s) {
         // The cost has no place in the expected snapshot. Its presence must not keep the token
         // counts from being read.
         s.total_tokens = 53000, s.context_window = 200000, s.source = "usage_update";
       })},
      {"usage_update", {{"size", 200000}}, std::nullopt},
      {"usage", {{"used", 53000}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_usage(c.kind, c.update), c.expect) << c.update.dump();
}

TEST(AcpReaders, GoalAndCompactionSnapshots) {
  // An objective alone is enough for a goal, and the missing id stays empty. The whole update is
  // kept in `raw`, so fields without a place of their own are not lost.
  auto goal = parse_goal_status({{"objective", "x"}});
  ASSERT_TRUE(goal);
  EXPECT_FALSE(goal->goal_id);
  EXPECT_EQ(goal->raw, core::records::Unknown({{"objective", "x"}}));
  // An id of the wrong type is no sign of a goal, and neither is the kind `goal_progress` by
  // itself.
  EXPECT_FALSE(parse_goal_status({{"goalId", 7}, {"sessionUpdate", "goal_progress"}}));
  // 4294967298 is 2^32 + 2, so a count cut to 32 bits comes out as 2. The null role counts as
  // given: `role` is not used in its place.
  auto wrapped = parse_goal_status(
      {{"completedDeliverables", 4294967298ULL}, {"currentSubagentRole", nullptr}, {"role", "r"}});
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->completed_deliverables, 2u);
  EXPECT_FALSE(wrapped->current_subagent_role);

  // The kind alone makes a report here, even with an empty update, and also supplies the trigger
  // when the update names none.
  auto auto_kind = parse_compaction_snapshot("auto_compact_completed", Json::object());
  ASSERT_TRUE(auto_kind);
  EXPECT_EQ(auto_kind->trigger, "auto");
  EXPECT_EQ(parse_compaction_snapshot("compaction", {{"trigger", "MANUAL"}})->trigger, "manual");
  EXPECT_EQ(parse_compaction_snapshot("compaction_checkpoint", Json::object())->trigger, "auto");
  // Under a kind that is not a compaction, a count taken after is not enough. Adding the count
  // taken before turns the same update into a report.
  EXPECT_FALSE(parse_compaction_snapshot("turn_note", {{"tokens_after", 900}}));
  auto before =
      parse_compaction_snapshot("turn_note", {{"tokens_after", 900}, {"tokensBefore", 1200}});
  ASSERT_TRUE(before);
  EXPECT_EQ(before->tokens_before, 1200u);
  // The first spelling holds a text and settles the matter, so the usable 1200 under the second is
  // not taken. The report itself still exists because of its kind.
  EXPECT_FALSE(
      parse_compaction_snapshot("compaction", {{"tokens_before", "x"}, {"tokensBefore", 1200}})
          ->tokens_before);
  // A summary of 600 letters is cut to 500, with no ellipsis added.
  EXPECT_EQ(parse_compaction_snapshot("compaction", {{"summary", std::string(600, 's')}})
                ->summary_preview->size(),
            500u);
}

TEST(AcpReaders, RewindDiscoveryAndMethodNotFound) {
  // An empty list does not settle the question, so the search goes on to the capabilities. The
  // name is matched without regard to case.
  EXPECT_EQ(detect_rewind_support({{"_meta", {{"extMethods", Json::array()}}},
                                   {"capabilities", {{"extMethods", {"ZENTARI/REWIND/EXECUTE"}}}}}),
            RewindSupport::Supported);
  // A list that names methods but not rewind is a clear no. A value that is no list, as in the
  // next check, tells nothing and gives `Unknown`, so callers have three answers to handle.
  EXPECT_EQ(detect_rewind_support({{"_meta", {{"methods", {"a", "b"}}}}}),
            RewindSupport::Unsupported);
  EXPECT_EQ(detect_rewind_support({{"_meta", {{"extMethods", "x"}}}}), RewindSupport::Unknown);
  // `method` is present with an unusable value, so `name` is not asked, although it would have
  // matched.
  EXPECT_EQ(
      detect_rewind_support({{"_meta", {{"extMethods", {{{"method", 1}, {"name", "rewind"}}}}}}}),
      RewindSupport::Unsupported);
  // A method listed as an object names itself under any of the agents' spellings.
  for (const char* key : {"method", "name", "id"})
    EXPECT_EQ(detect_rewind_support({{"_meta", {{"extMethods", {{{key, "zentari/rewind"}}}}}}}),
              RewindSupport::Supported)
        << key;
  // Both the agent's wording and the JSON-RPC code for an unknown method count, since an error may
  // reach this check as text alone. A timeout must not be taken for a missing method.
  EXPECT_TRUE(is_method_not_found("UNKNOWN EXT_METHOD foo"));
  EXPECT_TRUE(is_method_not_found("x (code -32601)"));
  EXPECT_FALSE(is_method_not_found("rpc timeout on x (id=1) after 45s"));
}

TEST(AcpReaders, RpcIdsAndErrorTexts) {
  // An id may be a whole number or the decimal text of one. The float 1.0 is refused although its
  // value is whole, and 18446744073709551616 is 2^64, one more than 64 bits hold, so it is refused
  // and not wrapped to 0.
  struct IdCase {
    Json id;
    std::optional<std::uint64_t> expect;
  } ids[] = {{12, 12},
             {"12", 12},
             {"+7", 7},
             {"-1", std::nullopt},
             {"1.5", std::nullopt},
             {"a", std::nullopt},
             {-3, std::nullopt},
             {1.0, std::nullopt},
             {"18446744073709551616", std::nullopt}};
  for (const auto& c : ids) EXPECT_EQ(parse_rpc_id(&c.id), c.expect) << c.id.dump();
  // The data is added as compact JSON after the code. Null data is left out, and an error that is
  // no object falls back to a general text with code 0.
  EXPECT_EQ(format_rpc_error({{"message", "bad"}, {"code", -32000}, {"data", {{"k", 1}}}}),
            R"(bad (code -32000, data: {"k":1}))");
  EXPECT_EQ(format_rpc_error({{"message", "bad"}, {"code", 5}, {"data", nullptr}}), "bad (code 5)");
  EXPECT_EQ(format_rpc_error("x"), "rpc error (code 0)");
}

TEST(AcpReaders, PermissionAndQuestionFields) {
  // An empty request still yields fields that can be shown. The options are an empty array and not
  // null, so a caller can walk through them without a check.
  auto none = parse_permission_request(Json::object());
  EXPECT_EQ(none.tool_call_id, "");
  EXPECT_EQ(none.title, "Tool permission");
  EXPECT_EQ(none.tool_name, "tool");
  EXPECT_EQ(none.options, Json::array());
  // A title without spaces can serve as the tool's name. `run it` reads as a phrase, so the kind
  // is taken there instead.
  EXPECT_EQ(parse_permission_request({{"toolCall", {{"title", "read_file"}}}}).tool_name,
            "read_file");
  EXPECT_EQ(parse_permission_request({{"toolCall", {{"title", "run it"}, {"kind", "execute"}}}})
                .tool_name,
            "execute");
  EXPECT_EQ(
      parse_permission_request({{"toolCall", {{"_meta", {{"zentari/tool", {{"name", "Bash"}}}}}}}})
          .tool_name,
      "Bash");

  // The header stands in for a missing question. Of the four choices, the empty text and the
  // number 3 are dropped.
  auto q = parse_question(
      {{"header", "Pick"}, {"choices", {"A", "", {{"name", "  B  "}, {"desc", " "}}, 3}}}, 0);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->question, "Pick");
  ASSERT_EQ(q->options.size(), 2u);
  EXPECT_EQ(q->options[0], (AskUserOption{"opt-0", "A", std::nullopt}));
  // The generated id keeps the place in the agent's own list: B was third, so it is `opt-2`
  // although it is now second. The name is trimmed, and a blank description counts as none.
  EXPECT_EQ(q->options[1], (AskUserOption{"opt-2", "B", std::nullopt}));
  EXPECT_EQ(q->header, std::nullopt) << "a header that is the question says nothing more";
  // a header beside the question text is kept as its label
  const struct {
    Json element;
    std::optional<std::string> header;
  } headers[] = {
      {{{"header", " Auth method "}, {"question", "How?"}, {"options", {"A"}}}, "Auth method"},
      {{{"header", "How?"}, {"question", "How?"}}, std::nullopt},
      {{{"header", "  "}, {"question", "How?"}}, std::nullopt},
      {{{"header", 7}, {"question", "How?"}}, std::nullopt},
  };
  for (const auto& c : headers) {
    auto parsed = parse_question(c.element, 0);
    ASSERT_TRUE(parsed) << c.element.dump();
    EXPECT_EQ(parsed->header, c.header) << c.element.dump();
  }
  // The number 5 under `question` counts as given, so `prompt` is not read. The options still make
  // it a question, and its text is built from the zero-based index: 1 gives `Question 2`.
  auto numbered = parse_question({{"question", 5}, {"prompt", "p"}, {"options", {"x"}}}, 1);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->question, "Question 2");
  // With no entries in `questions`, the request's own text becomes a single question with the id
  // `0`. With neither, the list is empty, and a caller has to expect that.
  auto request = parse_ask_user_request({{"questions", Json::array()}, {"prompt", "  why?  "}});
  ASSERT_EQ(request.questions.size(), 1u);
  EXPECT_EQ(request.questions[0], (AskUserQuestion{"0", "why?", {}, false}));
  EXPECT_TRUE(parse_ask_user_request(Json::object()).questions.empty());
}

// Each key an agent writes in more than one spelling is read under every one of them; the first
// spelling present decides, and a value of another type there counts as given and unusable.
TEST(AcpReaders, EverySpellingOfTheAgentsRequestsIsRead) {
  // Options are taken from the params' `options`, then from `permissionOptions`, then from the
  // tool call. For the name, `zentari/tool` comes before `tool` in `_meta`; if its name is a
  // number, the other entry is not asked and the kind is used. A name that is just `tool` says too
  // little and also gives way to the kind.
  const struct {
    Json params;
    std::string tool_call_id, tool_name;
    Json options;
  } permissions[] = {
      {{{"toolCall", {{"tool_call_id", "c1"}, {"title", "x y"}, {"kind", "edit"}}}},
       "c1",
       "edit",
       Json::array()},
      {{{"toolCall", {{"toolCallId", 5}, {"tool_call_id", "c2"}}}}, "", "tool", Json::array()},
      {{{"permissionOptions", {1}}, {"toolCall", {{"options", {2}}}}}, "", "tool", {1}},
      {{{"options", {3}}, {"permissionOptions", {1}}}, "", "tool", {3}},
      {{{"toolCall", {{"options", {2}}}}}, "", "tool", {2}},
      {{{"toolCall", {{"_meta", {{"tool", {{"name", "Read"}}}}}}}}, "", "Read", Json::array()},
      {{{"toolCall",
         {{"_meta", {{"zentari/tool", {{"name", "Bash"}}}, {"tool", {{"name", "Read"}}}}}}}},
       "",
       "Bash",
       Json::array()},
      {{{"toolCall",
         {{"_meta", {{"zentari/tool", {{"name", 7}}}, {"tool", {{"name", "Read"}}}}},
          {"kind", "k"}}}},
       "",
       "k",
       Json::array()},
      {{{"toolCall", {{"name", "tool"}, {"kind", "fetch"}}}}, "", "fetch", Json::array()},
      {{{"toolCall", {{"_meta", "x"}, {"name", "Grep"}}}}, "", "Grep", Json::array()},
  };
  for (const auto& c : permissions) {
    SCOPED_TRACE(c.params.dump());
    const auto f = parse_permission_request(c.params);
    EXPECT_EQ(f.tool_call_id, c.tool_call_id);
    EXPECT_EQ(f.tool_name, c.tool_name);
    EXPECT_EQ(f.options, c.options);
  }

  // The text `yes` under `multiSelect` hides the true value in `multi_select`, so the question
  // stays single choice. An id that is a number is replaced by the question's index, here `0`.
  // `options` given as a text hides `choices` and leaves the question without any.
  const struct {
    Json element;
    std::optional<AskUserQuestion> expect;
  } questions[] = {
      {{{"prompt", "Which?"},
        {"multi_select", true},
        {"question_id", "q9"},
        {"choices", {{{"optionId", "o1"}, {"text", "One"}, {"detail", " d "}}}}},
       AskUserQuestion{"q9", "Which?", {{"o1", "One", "d"}}, true}},
      {{{"title", "T"},
        {"questionId", "q1"},
        {"options", {{{"value", "v"}, {"title", "x"}}, {{"option_id", "o2"}, {"name", "N"}}}}},
       AskUserQuestion{"q1", "T", {{"v", "x", std::nullopt}, {"o2", "N", std::nullopt}}, false}},
      {{{"text", "Q"}, {"multiSelect", "yes"}, {"multi_select", true}, {"id", 3}},
       AskUserQuestion{"0", "Q", {}, false}},
      {{{"question", "Q"}, {"options", "A"}, {"choices", {"B"}}},
       AskUserQuestion{"0", "Q", {}, false}},
      {{{"label", "no question"}}, std::nullopt},
  };
  for (const auto& c : questions)
    EXPECT_EQ(parse_question(c.element, 0), c.expect) << c.element.dump();

  // Entries may be plain texts or objects, mixed in one list. If `questions` is not a list, the
  // request's own text is used. A number under `prompt` hides the usable `message`, so the last
  // row ends with no question.
  const struct {
    Json params;
    std::optional<std::string> tool_call_id;
    std::vector<std::string> texts;
  } requests[] = {
      {{{"tool_call_id", "t1"}, {"message", " hi "}}, "t1", {"hi"}},
      {{{"toolCallId", "t2"}, {"questions", {"A", {{"question", "B"}}}}}, "t2", {"A", "B"}},
      {{{"questions", "x"}, {"text", "T"}}, std::nullopt, {"T"}},
      {{{"prompt", 5}, {"message", "m"}}, std::nullopt, {}},
  };
  for (const auto& c : requests) {
    SCOPED_TRACE(c.params.dump());
    const auto request = parse_ask_user_request(c.params);
    EXPECT_EQ(request.tool_call_id, c.tool_call_id);
    std::vector<std::string> texts;
    for (const auto& q : request.questions) texts.push_back(q.question);
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(AcpReaders, EverySpellingOfAPromptsUsageAndProgressIsRead) {
  // The source is set before the row's own fields, because the reader names it even when it can
  // use nothing else from the value.
  auto snap = [](auto fill) {
    UsageSnapshot s;
    s.source = "prompt_result";
    fill(s);
    return s;
  };
  // The rules are stricter than for updates. The text `10` under `totalTokens` hides the usable 5
  // in `total_tokens`, and an input count of -1 is left out, where `parse_usage` turns a negative
  // count into 0. A value that is no object still gives a snapshot with its source.
  const struct {
    Json usage;
    UsageSnapshot expect;
  } usages[] = {
      {{{"totalTokens", 10},
        {"inputTokens", 4},
        {"outputTokens", 6},
        {"cachedReadTokens", 1},
        {"cacheCreationTokens", 2},
        {"reasoningTokens", 3},
        {"costUsdTicks", 7},
        {"modelCalls", 1},
        {"apiDurationMs", 900},
        {"costIsPartial", true},
        {"usageIsIncomplete", false}},
       snap([](UsageSnapshot& s) {
         // The cache counts are kept apart and not added in: the total is the 10 that was sent,
         // the same as 4 + 6.
         s.total_tokens = 10, s.input_tokens = 4, s.output_tokens = 6, s.cache_read_tokens = 1;
         s.cache_creation_tokens = 2, s.reasoning_tokens = 3, s.cost_usd_ticks = 7;
         s.model_calls = 1, s.api_duration_ms = 900, s.cost_is_partial = true;
         s.usage_is_incomplete = false;
       })},
      {{{"total_tokens", 11},
        {"input_tokens", 5},
        {"output_tokens", 6},
        {"cache_read_input_tokens", 2},
        {"cache_creation_input_tokens", 3},
        {"reasoning_tokens", 4},
        {"cost_usd_ticks", 8},
        {"model_calls", 2},
        {"api_duration_ms", 901},
        {"cost_is_partial", false},
        {"usage_is_incomplete", true}},
       snap([](UsageSnapshot& s) {
         s.total_tokens = 11, s.input_tokens = 5, s.output_tokens = 6, s.cache_read_tokens = 2;
         s.cache_creation_tokens = 3, s.reasoning_tokens = 4, s.cost_usd_ticks = 8;
         s.model_calls = 2, s.api_duration_ms = 901, s.cost_is_partial = false;
         s.usage_is_incomplete = true;
       })},
      {{{"totalTokens", "10"}, {"total_tokens", 5}, {"inputTokens", -1}, {"costIsPartial", "y"}},
       snap([](UsageSnapshot&) {})},
      {5, snap([](UsageSnapshot&) {})},
  };
  for (const auto& c : usages)
    EXPECT_EQ(protocol::prompt_result_usage(c.usage), c.expect) << c.usage.dump();

  // The underscore spellings of the goal's fields. The camel case ones are met in the tests on
  // snapshots, so a spelling removed from the reader shows in one place or the other.
  const auto goal = parse_goal_status({{"goal_id", "g"},
                                       {"current_subagent_role", "r"},
                                       {"current_deliverable_title", "d"},
                                       {"completed_deliverables", 1},
                                       {"total_deliverables", 3},
                                       {"verifying_completion", true},
                                       {"last_classifier_verdict", "v"}});
  ASSERT_TRUE(goal);
  EXPECT_EQ(goal->goal_id, "g");
  EXPECT_EQ(goal->current_subagent_role, "r");
  EXPECT_EQ(goal->current_deliverable_title, "d");
  EXPECT_EQ(goal->completed_deliverables, 1u);
  EXPECT_EQ(goal->total_deliverables, 3u);
  EXPECT_EQ(goal->verifying_completion, true);
  EXPECT_EQ(goal->last_classifier_verdict, "v");
  // The kind `goal_updated` is enough for a goal without any other field. In the next check
  // `sessionUpdate` is present and decides, so the second spelling no longer counts.
  EXPECT_TRUE(parse_goal_status({{"session_update", "goal_updated"}}));
  EXPECT_FALSE(
      parse_goal_status({{"sessionUpdate", "goal_progress"}, {"session_update", "goal_updated"}}));

  // The last row expects no report: `summary_preview` holds a number and thereby hides the usable
  // `summary`, and a note alone is not enough. Its note and trigger are therefore not compared.
  const struct {
    std::string kind;
    Json update;
    std::optional<std::uint64_t> before, after;
    std::optional<std::string> summary, note;
    std::string trigger;
  } compactions[] = {
      {"compaction",
       {{"tokensBefore", 10},
        {"tokensAfter", 5},
        {"summaryPreview", "s"},
        {"message", "m"},
        {"triggerType", "manual"}},
       10,
       5,
       "s",
       "m",
       "manual"},
      {"turn_note",
       {{"tokens_before", 9}, {"summary", "s2"}, {"reason", "r"}, {"trigger_type", "AUTO"}},
       9,
       std::nullopt,
       "s2",
       "r",
       "auto"},
      {"turn_note",
       {{"summary_preview", 4}, {"summary", "s3"}, {"note", "n"}, {"message", "m"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "n",
       ""},
  };
  for (const auto& c : compactions) {
    SCOPED_TRACE(c.update.dump());
    const auto snapshot = parse_compaction_snapshot(c.kind, c.update);
    // None of the rows without a count before and without a summary has a compaction kind, so the
    // two fields are enough to tell that no report is due. A new row of kind `compaction` with
    // neither would need another condition.
    if (!c.before && !c.summary) {
      EXPECT_FALSE(snapshot) << "no count, no summary and no compaction kind: no report";
      continue;
    }
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->tokens_before, c.before);
    EXPECT_EQ(snapshot->tokens_after, c.after);
    EXPECT_EQ(snapshot->summary_preview, c.summary);
    EXPECT_EQ(snapshot->note, c.note);
    EXPECT_EQ(snapshot->trigger, c.trigger);
  }
}

TEST(AcpReaders, ReplyResultShapes) {
  // Approval needs the exact word the agent knows. `Yes` is not among them and cancels, so an
  // unclear reply does not start the plan.
  EXPECT_EQ(exit_plan_result("Yes", std::nullopt), Json({{"outcome", "cancelled"}}));
  EXPECT_EQ(exit_plan_result("approved", "x"), Json({{"outcome", "approved"}}));
  EXPECT_EQ(exit_plan_result("abandon", "x"), Json({{"outcome", "abandoned"}}));
  // Feedback goes along only with a cancelled plan and only when it is not blank. It is tested for
  // blanks but sent as typed, with its outer spaces.
  EXPECT_EQ(exit_plan_result("other", "   "), Json({{"outcome", "cancelled"}}));
  EXPECT_EQ(exit_plan_result("other", "  keep  "),
            Json({{"outcome", "cancelled"}, {"feedback", "  keep  "}}));
  EXPECT_EQ(ask_user_result(Json{{"q1", "Yes"}}), Json({{"outcome", "accepted"},
                                                        {"answers", {{"q1", "Yes"}}},
                                                        {"partial_answers", Json::object()}}));
  // No chosen option is reported as a cancelled outcome, nested one level deeper than in the other
  // replies.
  EXPECT_EQ(permission_result(std::nullopt), Json({{"outcome", {{"outcome", "cancelled"}}}}));
  // The mode is trimmed and offered in two spellings, lower case first, for agents that name their
  // modes either way.
  EXPECT_EQ(mode_candidates(" PLAN "), (std::vector<std::string>{"plan", "Plan"}));
}

// A reply needs the request's own id and a cancel needs a session. Where one is missing, the call
// returns an error and makes nothing up, because an answer under another id could settle a
// different request.
TEST(AcpReaders, RepliesNeverGoToAGuessedId) {
  auto [tx, rx] = make_event_channel(runtime().executor());
  // Freshly made, with no session set, which the second check relies on.
  auto conn = std::make_shared<AcpConnection>(runtime().executor(), tx);
  auto r = run(reply_permission(conn, nullptr, "allow"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "request has no id");
  auto no_session = run(cancel_turn(conn));
  ASSERT_FALSE(no_session);
  EXPECT_EQ(no_session.error(), "no session");
}

TEST(AcpReaders, StderrTailKeepsTheNewestLinesWithinTheByteLimit) {
  auto [tx, rx] = make_event_channel(runtime().executor());
  AcpConnection conn(runtime().executor(), tx);
  // With nothing on stderr the message comes back unchanged, without an empty `stderr` part.
  EXPECT_EQ(with_stderr_tail(conn, "process dead"), "process dead");
  // 41 lines are one more than is kept: `l1` drops out and the tail starts at `l2`.
  for (int i = 1; i <= 41; ++i) push_stderr_line(conn, "l" + std::to_string(i));
  auto text = with_stderr_tail(conn, "m");
  EXPECT_TRUE(text.starts_with("m; stderr: l2 | l3")) << text;
  // A connection of its own, so the 40 lines above do not count towards the byte limit.
  AcpConnection wide(runtime().executor(), tx);
  push_stderr_line(wide,
                   "\u00e9" + std::string(799, 'x'));  // 801 bytes: the cut lands inside the é
  // The newest 800 bytes would begin with the second byte of the two-byte character. That byte is
  // dropped too, so the tail stays valid UTF-8: an ellipsis and the 799 letters.
  EXPECT_EQ(with_stderr_tail(wide, "m"), "m; stderr: \u2026" + std::string(799, 'x'));
}

TEST(AcpReaders, SpawnRules) {
  // Approving everything outweighs the plan mode given beside it. With a policy of `ask` the mode
  // decides, and a policy without a flag of its own, such as `deny`, gives `default`.
  EXPECT_EQ(permission_mode_flag("Always-Approve", "plan"), "bypassPermissions");
  EXPECT_EQ(permission_mode_flag("ask", "  PLAN "), "plan");
  EXPECT_EQ(permission_mode_flag("deny", std::nullopt), "default");
  EXPECT_EQ(permission_mode_flag("accept_edits", std::nullopt), "acceptEdits");
  EXPECT_EQ(normalize_compaction_mode("SEGMENTS "), "segments");
  EXPECT_EQ(normalize_compaction_detail("Balanced"), "balanced");
  // An unknown detail falls back to `verbose` and is not passed on, so the command line holds
  // known words only.
  EXPECT_EQ(normalize_compaction_detail("loud"), "verbose");
  // A blank first choice counts as not given and the second applies. `OFF` is a choice of its own
  // and does not fall through to `strict`. A CLI reported as 0.2.111 gets no profile at all.
  EXPECT_EQ(sandbox_profile("  ", "Strict", std::nullopt), "strict");
  EXPECT_EQ(sandbox_profile("OFF", "strict", std::nullopt), std::nullopt);
  EXPECT_EQ(sandbox_profile(std::nullopt, "strict", "vorrel 0.2.111 (x)"), std::nullopt);
  // Zero counts as not set, so the second value applies. Numbers over the limit are brought down
  // to 200 and not refused.
  EXPECT_EQ(turn_limit(0, 7), 7u);
  EXPECT_EQ(turn_limit(500, std::nullopt), 200u);
  EXPECT_EQ(reasoning_effort("h-igh.5"), "h-igh.5");
  // A leading dash would make the value look like another flag on the command line, so it is
  // refused, while a dash further in is allowed. Other signs and 65 characters are refused too.
  EXPECT_FALSE(reasoning_effort("-x"));
  EXPECT_FALSE(reasoning_effort("a!"));
  EXPECT_FALSE(reasoning_effort(std::string(65, 'a')));
  // This name stands for the CLI's own choice, in any case, so no agent is named on the command
  // line.
  EXPECT_FALSE(agent_name("CLI-Default"));
  EXPECT_EQ(agent_name(" Reviewer "), "Reviewer");
  // Zero gives the default of 3, and 50 is held at the upper limit of 20.
  EXPECT_EQ(todo_gate_fire_limit(0), 3u);
  EXPECT_EQ(todo_gate_fire_limit(50), 20u);
  // Entries are split at commas and trimmed, and blanks are dropped. Repeats are found without
  // regard to case and the first spelling stays: `bash` goes because `Bash` came before it.
  EXPECT_EQ(normalize_tool_list({"Read, Bash", "bash,Edit", " , "}),
            (std::vector<std::string>{"Read", "Bash", "Edit"}));
  // The result is the parsed object written anew, without spaces and with its keys sorted, so the
  // same settings give the same text. Valid JSON that is not an object is an error.
  EXPECT_EQ(validate_agents_json(R"( {"b": 1, "a": 2} )").value(), R"({"a":2,"b":1})");
  EXPECT_TRUE(validate_agents_json("[1]").error().starts_with("Agents JSON must be a JSON object"));
  // All trailing slashes go before `/models` is added. An address that already ends in it, in any
  // case, is not given a second one. A lone slash leaves nothing and counts as missing.
  EXPECT_EQ(models_list_url("https://h/v1///").value(), "https://h/v1/models");
  EXPECT_EQ(models_list_url("https://h/MODELS/").value(), "https://h/MODELS");
  EXPECT_EQ(models_list_url(" / ").error(), "base_url is required");
  // The wish is trimmed before it is looked up. An unknown model falls back to the first in the
  // list.
  EXPECT_EQ(choose_model_id({{"a"}, {"b"}}, " b "), "b");
  EXPECT_EQ(choose_model_id({{"a"}}, "z"), "a");
  // The length is given because a string built from the bare literal would end at its first NUL
  // and be empty. A text of only NULs and spaces counts as none.
  EXPECT_EQ(clean_optional_text(std::string("\0 \0", 3)), std::nullopt);
  // The number is found within the CLI's full version line. The bound itself counts as reached,
  // and 0.2.116 lies just below it.
  EXPECT_TRUE(version_at_least("vorrel 0.2.117 (abc)", {0, 2, 117}));
  EXPECT_TRUE(version_below("vorrel 0.2.116 (abc)", {0, 2, 117}));
}

TEST(AcpReaders, RemoteLaunchScriptQuotesAndReplacesTheLeaderFlag) {
  // The folder has outer spaces, a tilde and a quote, and one argument has a quote, so trimming
  // and quoting are both put to the test.
  auto script = remote_launch_script(
      " ~/it's here ", {"--no-auto-update", "agent", "--no-leader", "--rules", "a'b", "stdio"});
  // A single quote cannot stand inside single quotes in a shell, so it is written as `'\''`:
  // close, escaped quote, open again. The tilde ends up quoted as well, so the shell does not
  // expand it at this point.
  EXPECT_NE(script.find("DIR='~/it'\\''s here'\n"), std::string::npos) << script;
  // Run until the connection's input ends, or as it is where the host has no named pipes.
  const std::string agent =
      "\"$BIN\" '--no-auto-update' 'agent' \"$LEADER_FLAG\" '--rules' 'a'\\''b' 'stdio'";
  EXPECT_NE(script.find("$G " + agent + " <\"$D/in\" &\n"), std::string::npos) << script;
  EXPECT_NE(script.find("exec " + agent + "; fi\n"), std::string::npos) << script;
  // ssh takes an argument with a leading dash for an option, so such an alias could alter the
  // command instead of naming a host. Spaces, a leading dot and 256 characters are refused too.
  EXPECT_FALSE(valid_ssh_alias("-oProxyCommand=x"));
  EXPECT_FALSE(valid_ssh_alias(".hidden"));
  EXPECT_FALSE(valid_ssh_alias("a b"));
  EXPECT_FALSE(valid_ssh_alias(std::string(256, 'a')));
  // The length 3 keeps the NUL inside the text. A command line argument ends at its first NUL, so
  // the command is refused and not sent cut short.
  auto nul = build_ssh_command("ssh", "host", "", {std::string("a\0b", 3)});
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "invalid remote ACP command");
}

// Gives each case a temporary folder of its own with a path for the config. `dir` has to be
// declared before `file`, as members are set up in that order and the second is built from the
// first.
struct ConfigHealTest : ::testing::Test {
  std::filesystem::path dir = vorrel::testing::make_temp_dir("acp-heal-");
  std::filesystem::path file = dir / "config.toml";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next step reads it. Binary mode keeps line ends as given, which the byte comparisons rely on.
  void write(const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ~ConfigHealTest() override { std::filesystem::remove_all(dir); }
};

TEST_F(ConfigHealTest, KeepsTheLastAssignmentAndBacksUp) {
  // `after` is used only for the healed rows; the others must leave the file alone. A key repeats
  // only within its own table, and every `[[s]]` opens a new one, so the third row is fine as it
  // is. A value over several lines stops the healing even where `a` plainly repeats.
  struct Case {
    std::string before, after, kind;
    std::size_t removed;
  } cases[] = {
      {"a = 1\n[t]\nb = 1\nb = 2\n", "a = 1\n[t]\nb = 2\n", "healed", 1},
      {"x = 1\nx = 2", "x = 2", "healed", 1},
      {"[t]\nb = 1\n[u]\nb = 2\n[[s]]\nk = 1\n[[s]]\nk = 2\n", "", "ok", 0},
      {"a = 1\na = 2\nm = \"\"\"\nline\n\"\"\"\n", "", "multiline_skipped", 0},
      {"a = [\n 1,\n]\na = 2\n", "", "multiline_skipped", 0},
      {"\n  \n", "", "empty", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    // Clears the config and any backup of the row before, so a backup found later belongs to this
    // row.
    for (auto& entry : std::filesystem::directory_iterator(dir))
      std::filesystem::remove(entry.path());
    write(c.before);
    // Under the usual umask a file made with the default mode would be readable by others.
    const mode_t umask_before = ::umask(022);
    auto outcome = heal_config_file(file);
    ::umask(umask_before);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_EQ(outcome->removed, c.removed);
    if (c.kind == "healed") {
      // The last assignment stays, in its own place, and the earlier one goes with its whole line.
      // A file without a final newline, as in the second row, does not gain one.
      EXPECT_EQ(read(file), c.after);
      // The backup holds the text from before the change, byte for byte, so the removed lines can
      // be recovered.
      EXPECT_EQ(read(outcome->backup), c.before);
      EXPECT_TRUE(outcome->backup.filename().string().starts_with("config.toml.bak-heal-"));
      struct stat st {};
      ASSERT_EQ(::stat(outcome->backup.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds the keys in clear
    } else {
      EXPECT_EQ(read(file), c.before);
    }
  }
  std::filesystem::remove(file);
  // A missing config is an outcome of its own and not an error, and the call must not create the
  // file.
  EXPECT_EQ(heal_config_file(file)->kind, "missing");
  EXPECT_FALSE(std::filesystem::exists(file));
  // Each assignment beyond the first counts as a repeat: one for `k` and one for `v`, so 2. The
  // examples name a key with its table, as in `t.v`, and a top-level key alone.
  auto scan = scan_duplicate_config_keys("k = 1\nk = 2\n[t]\nv = 1\nv = 1\n");
  EXPECT_EQ(scan.repeats, 2u);
  EXPECT_EQ(scan.examples, (std::vector<std::string>{"k", "t.v"}));
  // The shared mode's refusal, asked with every default place in a folder of this case, where a
  // config with a repeated key stands in for the agent's: it stays as it was.
  const auto places = dir / "shared-mode";
  for (const char* sub : {"home", "app", "xdg", "tmp"})
    std::filesystem::create_directories(places / sub);
  vorrel::testing::ScopedEnv env;
  env.set("HOME", (places / "home").string());
  env.set("VORREL_APP_HOME", (places / "app").string());
  env.set("VORREL_HOME", (places / "home" / ".vorrel").string());
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.set(name, (places / "xdg").string());
  env.set("TMPDIR", (places / "tmp").string());
  // Checked before anything is written or healed: if a default place lay outside this folder, the
  // test would end here and not touch a real config.
  ASSERT_TRUE(vorrel::testing::default_places_under(places));
  const auto stand_in = places / "app" / "agent-home" / "config.toml";
  std::filesystem::create_directories(stand_in.parent_path());
  std::ofstream(stand_in, std::ios::binary) << "k = 1\nk = 2\n";
  // The mode is matched after trimming and without regard to case. The refusal comes although the
  // file has a repeated key that healing would otherwise remove.
  EXPECT_EQ(heal_agent_home_config(" Shared ")->kind, "path_refused");
  EXPECT_EQ(read(stand_in), "k = 1\nk = 2\n");
}

TEST(Redact, SecretsAreMasked) {
  // The name of the key, the quotes and the word `Bearer` stay, so a log line still shows what
  // kind of value was there. A key with a known prefix is masked even without a name before it.
  // The word `tokens` in plain prose has no value attached and stays.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"api_key=abc123 next", "api_key=[REDACTED] next"},
      {R"({"access_token": "xyz"})", R"({"access_token": "[REDACTED]"})"},
      {"Authorization: Bearer abcdefghijkl", "Authorization: Bearer [REDACTED]"},
      {"using sk-abcdefghijklmnop1234", "using [REDACTED]"},
      {"ZENTARI_API_KEY=k1", "ZENTARI_API_KEY=[REDACTED]"},
      {"plain text about tokens", "plain text about tokens"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact::redact_secrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorrel::acp_client::test
