// The payloads the host sends, built through their real builders, against the shapes the event
// catalogue declares (and so the page's contract): a builder that adds, drops or retypes a key
// fails here until the catalogue says the same.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "acp_client/errors.hpp"
#include "acp_client/mock_agent.hpp"
#include "core/event_catalog.hpp"
#include "desktop/pet_prefs.hpp"
#include "desktop/pet_window.hpp"
#include "media/editors.hpp"
#include "session_manager/gates/notices.hpp"
#include "session_manager/records/session_journal.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/routing/tool_and_gate_events.hpp"
#include "session_manager/routing/turn_end_events.hpp"
#include "session_manager/stream/reply.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::session_manager {
namespace {

using events::tool_payload;
using events::ToolView;
using nlohmann::json;
using stream::stream_delta_payload;

// Joins the mismatch lines into one text, each ended by a newline, so a comparison with "" holds
// for an empty list and a failing comparison prints what was found. One mismatch "payload.extra:
// not declared" comes out as that text plus "\n", which is why the expectations further down end
// in a newline.
std::string shape_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// An event the catalogue does not know gives an empty text instead of an error. The caller has to
// check for that before comparing, otherwise a misspelled event name would be measured against no
// shape.
std::string catalogue_payload(std::string_view event) {
  auto found = core::events::find_event(event);
  return found ? std::string(found->payload) : std::string();
}

// Both variants carry the same ids, title and streamed message; `failed` decides nothing but
// last_error. A row built from each shows the state payload with an error and without one.
SessionRecord shaped_record(bool failed) {
  SessionRecord r;
  r.session_id = "s-1";
  r.meta.title = "A chat";
  r.meta.agent_session_id = "agent-1";
  r.streaming_message_id = "m-1";
  r.model_id = "model-a";
  r.project_path = "/work/p";
  if (failed) r.last_error = acp_client::SessionError{.message = "the agent exited"};
  return r;
}

// Each row pairs an event name with one payload from its builder. Many events have several rows,
// because one payload shows an optional key either set or unset, not both. A builder that gains an
// optional field needs it set in at least one row here, or the comparison may not see the new key.
TEST(EventPayloadShapesTest, BuiltPayloadsMatchTheCatalogue) {
  StreamDelta delta{.message_id = "m-1", .text = "Hello", .phase = "thinking"};
  delta.is_thought = true;
  acp_client::events::ToolCall call{.tool_call_id = "t-1", .title = "Read", .kind = "read"};
  ToolView view{.title = "Read a.txt", .input = "{\"path\":\"a.txt\"}"};
  // The builder runs first and the text fields are filled afterwards by hand: output and after
  // hold text, while before is assigned an empty optional string. The row made from this differs
  // from the plain tool row, which passes a default view and no path or detail.
  auto with_texts = tool_payload("s-1", call, view, "/work/p/a.txt", "12 lines");
  with_texts.output = "text";
  with_texts.before = std::optional<std::string>();
  with_texts.after = "new";
  editors::EditorsListResult scanned{
      .editors = {{.id = "code", .label = "Code", .command = "code"}}};
  // The copy is taken before the icons and the scan time are filled in, so `scanned` keeps them
  // unset and the two rows cover the list with and without them.
  editors::EditorsListResult full = scanned;
  full.editors[0].icon_data_url = "data:image/png;base64,AA==";
  full.finder_icon = full.system_icon = "data:image/png;base64,AA==";
  full.scanned_at = 1700000000;
  acp_client::UsageSnapshot full_usage{.total_tokens = 1200,
                                       .input_tokens = 1000,
                                       .output_tokens = 200,
                                       .model_calls = 2,
                                       .api_duration_ms = 900,
                                       .context_window = 200000,
                                       .context_usage_pct = 1,
                                       .source = "prompt_response",
                                       .cost_is_partial = false,
                                       .usage_is_incomplete = true};
  // Two of the fields are given values and the rest keep their defaults, so this row and the one
  // of a default PetPrefs show x and overlay_h both ways.
  pet_window::PetPrefs placed;
  placed.x = 10.5;
  placed.overlay_h = 200;
  store::ChatMessageStored row{.id = "m-1", .role = "user", .content = "hi"};
  row.attachments = std::vector<store::MessageAttachmentStored>{{"/work/p/a.png", "a.png", false}};
  SessionRecord gated = shaped_record(false);
  // The invalidation row calls value() on the payload built from this record, and value() throws
  // when there is none. The record therefore gets an open request, id 4, before it is used.
  gated.pending_permission_request = 4;
  VoiceState busy_voice{.active = true, .project_path = "/work/p", .active_tool = "send"};
  busy_voice.delegated_session_ids = {"s-1"};
  auto left_live = session_state(shaped_record(false));
  // The id is reset on the state already built and not on the source record, so the payload
  // differs from what session_state returned in this one key.
  left_live.streaming_message_id.reset();
  // The payloads are all built while this array is initialised, before the first comparison. A
  // decoder that returns nothing makes its value() throw here, and the test then fails without
  // comparing a single row.
  const struct {
    std::string event;
    json payload;
  } cases[] = {
      {"editors://updated", json(editors::to_json(scanned))},
      {"editors://updated", json(editors::to_json(full))},
      {"pet://prefs", core::records::to_json<json>(pet_window::PetPrefs{})},
      {"pet://prefs", core::records::to_json<json>(placed)},
      {"session://permissions_invalidated",
       core::records::to_json<json>(control::permissions_invalidated_sessions(
           "agent_exit", {control::permissions_invalidated_payload(gated).value()}))},
      {"session://permissions_invalidated",
       core::records::to_json<json>(control::permissions_invalidated_user_stop("s-1", 4))},
      // What the agent sent as its options and its plan's entries goes on as it stands: options
      // that are no list, and a plan without entries (null).
      {"session://permission",
       core::records::to_json<json>(core::records::PermissionGate{
           .rpc_id = 3, .session_id = "s-1", .options = {{"allow", "Allow"}}})},
      {"session://plan",
       core::records::to_json<json>(core::records::PlanUpdate{.session_id = "s-1"})},
      {"session://plan", core::records::to_json<json>(core::records::PlanUpdate{
                             .session_id = "s-1", .entries = json::array({{{"content", "a"}}})})},
      // A turn's message from the journal row, and an interjection told without its reply.
      {"session://user_message",
       core::records::to_json<json>(core::records::UserMessage{
           .session_id = "s-1", .message = session_manager::records::chat_message_record(row)})},
      {"session://interjection",
       core::records::to_json<json>(core::records::Interjection{
           .session_id = "s-1", .message = session_manager::records::chat_message_record(row)})},
      {"pet://focus", json(pet_window::decode_focus({{"kind", "idle"}}).value())},
      {"pet://focus",
       json(pet_window::decode_focus(json::array({"busy", "s-1", "A chat", "Read", 2, 17, true}))
                .value())},
      {"pet://tasks",
       json(pet_window::decode_tasks(
                json::array(
                    {{{"sessionId", "s-1"}},
                     {{"sessionId", "s-2"}, {"title", "B"}, {"snippet", "x"}, {"progress", 0.5}}}))
                .value())},
      {"voice://state", json(to_json(VoiceState{}))},
      {"voice://state", json(to_json(busy_voice))},
      {"session://state", json(state_record(shaped_record(false)))},
      {"session://state", json(state_record(shaped_record(true)))},
      {"session://state", idle_state_payload()},
      {"session://runtime", state_payload(shaped_record(true))},
      // A ready chat that left the live slot is told without the message it streamed.
      {"session://runtime", core::records::to_json<json>(left_live)},
      {"session://stream", stream_delta_payload("s-1", delta)},
      {"session://stream", json(acp_client::mock_acp::chunk_json("s-1", "m-1", "Hi", true))},
      {"session://tool", core::records::to_json<json>(
                             tool_payload("s-1", call, ToolView{}, std::nullopt, std::nullopt))},
      {"session://tool", core::records::to_json<json>(with_texts)},
      // The host's own cards (a restart, reading an image) carry no input.
      {"session://tool",
       core::records::to_json<json>(events::host_tool_card(
           "s-1", "host-restart-1", "Agent restarted", "restart", "completed", "restarted"))},
      // The usage the agent reported, every key it can carry set and none set.
      {"session://usage", core::records::to_json<json>(events::usage_payload("s-1", full_usage))},
      {"session://usage", core::records::to_json<json>(events::usage_payload("s-1", {}))},
  };
  for (const auto& c : cases) {
    const auto shape = catalogue_payload(c.event);
    // An unknown event ends the test here, while a shape mismatch below is an EXPECT and lets the
    // remaining rows run, so one run reports the mismatches of all rows.
    ASSERT_FALSE(shape.empty()) << c.event;
    EXPECT_EQ(shape_lines(core::events::shape_mismatches(shape, c.payload)), "")
        << c.event << ": " << c.payload.dump();
  }
}

// Tests the comparison itself. If shape_mismatches returned an empty list for everything, the
// catalogue test above would pass whatever the builders sent.
TEST(EventPayloadShapesTest, AKeyAddedDroppedOrRetypedIsAMismatch) {
  // The shape mixes the two kinds of absence: note may be left out or null, while error may be
  // null but has to be present. That is why the rows that test something else still pass an error
  // of null.
  const std::string shape = "sessionId: string, note?: string | null, error: SessionError | null";
  // Each row holds exactly one deviation, since the expected text is a single line and a second
  // mismatch would make the comparison fail. The row with {"code": "X"} shows that a named record
  // is followed inside: SessionError lacks its message, reported as payload.error.message.
  const struct {
    const char* what;
    json payload;
    const char* mismatch;
  } cases[] = {
      {"a key no shape declares",
       {{"sessionId", "s"}, {"error", nullptr}, {"extra", 1}},
       "payload.extra: not declared"},
      {"a required key dropped", {{"error", nullptr}}, "payload.sessionId: missing"},
      {"a key of another type",
       {{"sessionId", 3}, {"error", nullptr}},
       "payload.sessionId: number is not string"},
      {"a record's key dropped",
       {{"sessionId", "s"}, {"error", {{"code", "X"}}}},
       "payload.error.message: missing"},
      {"an element of another type", json::array({"a", 2}), "payload: array is not string[]"},
  };
  for (const auto& c : cases) {
    // The array payload is compared with a list shape and the objects with the record shape. For
    // ["a", 2] the report names the whole array, "array is not string[]", and not the position of
    // the 2.
    const std::string of = c.payload.is_array() ? "string[]" : shape;
    EXPECT_EQ(shape_lines(core::events::shape_mismatches(of, c.payload)),
              std::string(c.mismatch) + "\n")
        << c.what;
  }
  EXPECT_EQ(
      shape_lines(core::events::shape_mismatches(shape, {{"sessionId", "s"}, {"error", nullptr}})),
      "")
      << "an optional key may be left out";
  // A text closed to a set of words: a word outside the set, or another type, is a mismatch.
  const std::string states = "state: 'idle' | 'ready'";
  EXPECT_EQ(shape_lines(core::events::shape_mismatches(states, {{"state", "ready"}})), "");
  // The words are matched by exact case, so "Ready" is outside the set although "ready" is in it.
  // The report gives the JSON type that was found, string, and not the word itself.
  EXPECT_EQ(shape_lines(core::events::shape_mismatches(states, {{"state", "Ready"}})),
            "payload.state: string is not 'idle' | 'ready'\n");
  EXPECT_EQ(shape_lines(core::events::shape_mismatches(states, {{"state", 1}})),
            "payload.state: number is not 'idle' | 'ready'\n");
}

}  // namespace
}  // namespace vorrel::session_manager
