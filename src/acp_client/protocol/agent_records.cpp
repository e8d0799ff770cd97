/*
 * Turns the JSON an agent sends into typed values: session updates, the marks that tell a
 * message's turn, exit plans, stop reasons and prompt answers. Small wire records with their key
 * spellings come first, and the public readers at the end fill them and hand on their members. A
 * session update goes through `read_session_update`, which reads the heads, looks the kind up in a
 * table built at compile time from `UpdateCase` and calls that case's `read_case`. Input that
 * cannot be read ends in an empty record or an `OtherUpdate` with the reason, so the caller gets a
 * value either way. There is no shared mutable state, but the update readers move parts out of the
 * JSON they are given, so the order of reads and moves matters.
 */
#include "acp_client/protocol/agent_records.hpp"

#include <algorithm>
#include <expected>
#include <initializer_list>
#include <utility>

#include "acp_client/protocol/compaction.hpp"
#include "core/record_read.hpp"
#include "core/text.hpp"

namespace vorrel::acp_client::protocol {

namespace records = core::records;

namespace {

// The records the wire's members are read into, each key with its other spellings.

struct ToolCallRef {
  std::optional<std::string> tool_call_id;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("toolCallId", &ToolCallRef::tool_call_id)};
  }
};

// `meta` stays plain JSON here because `read_session_update` checks that it is an object before it
// reads `Meta` from it.
struct ParamsHead {
  std::optional<std::string> session_id;
  std::optional<Json> meta;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("sessionId", &ParamsHead::session_id), "session_id"),
        records::omitted_field("_meta", &ParamsHead::meta)};
  }
};

struct Meta {
  std::optional<Json> total_tokens;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("totalTokens", &Meta::total_tokens), "total_tokens")};
  }
};

// What every update says of itself: its kind and the ids that tell its turn.
struct UpdateHead {
  // These are read before the kind's own record, since they are needed whatever the kind is, and
  // also when the rest of the update turns out unreadable.
  std::optional<std::string> kind, message_id, tool_call_id;
  std::optional<ToolCallRef> tool_call;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("sessionUpdate", &UpdateHead::kind), "session_update"),
        records::also(records::omitted_field("messageId", &UpdateHead::message_id), "message_id"),
        records::omitted_field("toolCallId", &UpdateHead::tool_call_id),
        records::omitted_field("toolCall", &UpdateHead::tool_call)};
  }
};

struct ContentText {
  std::optional<std::string> text;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("text", &ContentText::text)};
  }
};

struct ChunkWire {
  std::optional<ContentText> content;
  // Used for thoughts alone: a message chunk with an empty content keeps an empty text even when
  // this is set.
  std::optional<std::string> text;  // a thought's text beside an empty content
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("content", &ChunkWire::content),
                      records::omitted_field("text", &ChunkWire::text)};
  }
};

struct ToolCallWire {
  std::optional<std::string> title, kind, status;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("title", &ToolCallWire::title),
                      records::omitted_field("kind", &ToolCallWire::kind),
                      records::omitted_field("status", &ToolCallWire::status)};
  }
};

struct PlanWire {
  std::optional<Json> entries;
  std::optional<std::string> plan_content;
  static constexpr auto fields() {
    // Several other spellings go into one string, parted by spaces: the plan's text is looked for
    // under "planContent", "plan_content" and "content".
    return std::tuple{records::omitted_field("entries", &PlanWire::entries),
                      records::also(records::omitted_field("planContent", &PlanWire::plan_content),
                                    "plan_content content")};
  }
};

struct RetryWire {
  std::optional<std::uint64_t> attempt, max_retries;
  std::optional<std::string> reason, status;
  static constexpr auto fields() {
    return std::tuple{
        records::omitted_field("attempt", &RetryWire::attempt),
        records::also(records::omitted_field("max_retries", &RetryWire::max_retries), "maxRetries"),
        records::omitted_field("reason", &RetryWire::reason),
        records::also(records::omitted_field("type", &RetryWire::status), "status")};
  }
};

struct TaskSnapshot {
  std::optional<std::string> task_id;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("task_id", &TaskSnapshot::task_id), "taskId")};
  }
};

struct TaskWire {
  std::optional<TaskSnapshot> snapshot;
  // Takes a tool call's id as well as a task's, because either one can name what has settled.
  std::optional<std::string> task_id;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("task_snapshot", &TaskWire::snapshot), "taskSnapshot"),
        records::also(records::omitted_field("tool_call_id", &TaskWire::task_id),
                      "toolCallId task_id taskId")};
  }
};

struct HookWire {
  std::optional<std::string> event_name, tool_name, message;
  // Kept as JSON because agents give these different types; `hook_ok` tests the type of each
  // before using it.
  std::optional<Json> ok, status, runs;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("event_name", &HookWire::event_name),
                      "eventName hook_event_name hookEventName"),
        records::also(records::omitted_field("tool_name", &HookWire::tool_name), "toolName"),
        records::also(records::omitted_field("detail", &HookWire::message),
                      "message text reason additional_context additionalContext"),
        records::omitted_field("ok", &HookWire::ok),
        records::omitted_field("status", &HookWire::status),
        records::also(records::omitted_field("hooks", &HookWire::runs), "runs entries")};
  }
};

struct HookRunWire {
  // `status` may be a text or an object such as {"Failed": ...}, so it is not read as a string
  // here.
  std::optional<Json> status, ok;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("status", &HookRunWire::status),
                      records::omitted_field("ok", &HookRunWire::ok)};
  }
};

// Unlike an update, a request has its session id and its message or tool call ids in one object,
// so one record reads them all.
struct RequestMarks {
  std::optional<std::string> session_id, message_id, tool_call_id;
  std::optional<ToolCallRef> tool_call;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("sessionId", &RequestMarks::session_id), "session_id"),
        records::omitted_field("messageId", &RequestMarks::message_id),
        records::omitted_field("toolCallId", &RequestMarks::tool_call_id),
        records::omitted_field("toolCall", &RequestMarks::tool_call)};
  }
};

struct ExitPlanWire {
  std::optional<std::string> plan_content, tool_call_id;
  std::optional<Json> entries;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("planContent", &ExitPlanWire::plan_content),
                      "plan_content"),
        records::also(records::omitted_field("toolCallId", &ExitPlanWire::tool_call_id),
                      "tool_call_id"),
        records::omitted_field("entries", &ExitPlanWire::entries)};
  }
};

struct StopWire {
  // Kept as JSON so that a reason of another type than text still counts as present.
  std::optional<Json> reason;
  static constexpr auto fields() {
    return std::tuple{
        records::also(records::omitted_field("stopReason", &StopWire::reason), "stop_reason")};
  }
};

struct AnswerMeta {
  std::optional<Json> usage;
  static constexpr auto fields() {
    return std::tuple{records::omitted_field("usage", &AnswerMeta::usage)};
  }
};

// A record read from the value, or an empty one (the error kept in `error` when asked for).
template <class R, class In>
R read_or_empty(In& in, std::optional<std::string>* error = nullptr, std::string_view root = {}) {
  // A value that is no object gives the empty record without setting `error`; only an object that
  // fails to read counts as an error.
  if (!in.is_object()) return R{};
  auto read = records::read_json<R>(in, root);
  if (read) return std::move(*read);
  // The first error is kept: several reads can share one `error`, and a later failure does not
  // replace what an earlier one said.
  if (error && !*error) *error = std::move(read.error());
  return R{};
}

std::string tool_call_id_of(const std::optional<std::string>& own,
                            const std::optional<ToolCallRef>& call) {
  // The nested object goes first: with "a" beside it and "b" inside `toolCall`, the result is "b".
  if (call) return call->tool_call_id.value_or("");
  return own.value_or("");
}

// Looks at three sources in turn: a boolean `ok`, then a non-empty status text, then the list of
// runs. The first that applies decides, and nothing is returned when the outcome is not known,
// which is not the same as a failure.
std::optional<bool> hook_ok(const HookWire& hook) {
  if (hook.ok && hook.ok->is_boolean()) return hook.ok->get<bool>();
  if (hook.status && hook.status->is_string() &&
      !hook.status->get_ref<const std::string&>().empty()) {
    // Lowered first, so "Failed" and "FAILED" both match; the whole word has to be equal, unlike
    // the search in the runs below.
    const auto word = core::text::ascii_lower(hook.status->get<std::string>());
    for (std::string_view ok : {"ok", "allow", "allowed", "success", "succeeded", "completed"})
      if (word == ok) return true;
    for (std::string_view bad : {"fail", "failed", "deny", "denied", "error", "block", "blocked",
                                 "timeout", "timedout", "timed_out"})
      if (word == bad) return false;
    // A status outside both lists, such as "running", leaves the outcome open, and the runs are
    // not looked at then.
    return std::nullopt;
  }
  if (!hook.runs || !hook.runs->is_array() || hook.runs->empty()) return std::nullopt;
  for (const auto& element : *hook.runs) {
    if (!element.is_object()) continue;
    const auto run = read_or_empty<HookRunWire>(element);
    if (run.status && run.status->is_string()) {
      // Here a part of the text is enough: "hook_failed" contains "fail" and gives false.
      const auto s = core::text::ascii_lower(run.status->get<std::string>());
      for (std::string_view m : {"fail", "error", "denied", "timeout"})
        if (s.find(m) != std::string::npos) return false;
    } else if (run.status && run.status->is_object() && run.status->contains("Failed")) {
      return false;
    } else if (run.ok && run.ok->is_boolean() && !run.ok->get<bool>()) {
      return false;
    }
  }
  // No run reported a failure. Runs that are no objects, or that could not be read, count as not
  // failed.
  return true;
}

// The kind's case, read from the update (texts moved out of it), or an error that says where the
// update is not that case's record.
using CaseRead = std::expected<UpdateCase, std::string>;

template <class Raw>
Raw raw_case(std::string kind, Json& update) {
  Raw raw;
  // Has to come before `update` is moved below, since the figures are looked for in that same
  // object.
  raw.token_counts = read_loose<CompactionWire>(update).counts();
  raw.kind = std::move(kind);
  raw.update = std::move(update);
  return raw;
}

// One reader per case, chosen at compile time. `word` is the kind's position in
// `UpdateKinds<Case>::words`, and some branches depend on it, so reordering those words changes
// what is read.
template <class Case>
CaseRead read_case(std::size_t word, const std::string& kind, UpdateHead& head, Json& update,
                   std::optional<std::string>& session_id) {
  if constexpr (std::is_same_v<Case, StreamChunk>) {
    auto wire = records::read_json<ChunkWire>(update, "update");
    if (!wire) return std::unexpected(std::move(wire.error()));
    StreamChunk chunk;
    // Copied, not moved: the string belongs to the marks of the update being built, which still
    // need it.
    chunk.session_id = session_id;
    // Position 0 is "agent_message_chunk"; "agent_thought_chunk" (1) and "thought" (2) are
    // thoughts.
    chunk.thought = word > 0;
    if (wire->content && wire->content->text) chunk.text = std::move(*wire->content->text);
    if (chunk.thought && chunk.text.empty()) chunk.text = std::move(wire->text).value_or("");
    // Can be moved, because `read_session_update` copied the id into the marks before it called
    // this reader.
    chunk.message_id = std::move(head.message_id);
    return chunk;
  } else if constexpr (std::is_same_v<Case, ToolCallUpdate>) {
    // Read through a const reference, because the whole update is moved into the result below and
    // must still have its texts.
    auto wire = records::read_json<ToolCallWire>(std::as_const(update), "update");
    if (!wire) return std::unexpected(std::move(wire.error()));
    return ToolCallUpdate{head.tool_call_id.value_or(""), std::move(wire->title).value_or(""),
                          std::move(wire->kind).value_or(""), std::move(wire->status).value_or(""),
                          std::move(update)};
  } else if constexpr (std::is_same_v<Case, PlanUpdate>) {
    auto wire = records::read_json<PlanWire>(update, "update");
    if (!wire) return std::unexpected(std::move(wire.error()));
    // A missing list becomes an empty one, so that readers of the event find an array and not
    // null.
    return PlanUpdate{std::move(wire->entries).value_or(Json::array()),
                      std::move(wire->plan_content)};
  } else if constexpr (std::is_same_v<Case, RetryStateUpdate>) {
    auto wire = records::read_json<RetryWire>(update, "update");
    if (!wire) return std::unexpected(std::move(wire.error()));
    RetryStateUpdate r;
    // Missing members get defaults: an update with only its kind reads as attempt 0 of 15 with the
    // status "retrying".
    r.attempt = static_cast<std::uint32_t>(wire->attempt.value_or(0));
    r.max_retries = static_cast<std::uint32_t>(wire->max_retries.value_or(15));
    r.reason = std::move(wire->reason).value_or("");
    r.status = std::move(wire->status).value_or("retrying");
    return r;
  } else if constexpr (std::is_same_v<Case, TaskSettledUpdate>) {
    auto wire = records::read_json<TaskWire>(update, "update");
    if (!wire) return std::unexpected(std::move(wire.error()));
    // A completed task names itself in its snapshot first.
    if (word == 1 && wire->snapshot && wire->snapshot->task_id && !wire->snapshot->task_id->empty())
      return TaskSettledUpdate{std::move(*wire->snapshot->task_id)};
    // Reached by "task_backgrounded", whose snapshot is not used, and by a "task_completed" whose
    // snapshot names no task. The id may end up empty, which makes no event.
    return TaskSettledUpdate{std::move(wire->task_id).value_or("")};
  } else if constexpr (std::is_same_v<Case, HookUpdate>) {
    // Const for the same reason as with tool calls: `update` goes whole into the event at the end.
    auto wire = records::read_json<HookWire>(std::as_const(update), "update");
    if (!wire) return std::unexpected(std::move(wire.error()));
    HookUpdate h;
    h.kind = kind;
    h.event_name = std::move(wire->event_name).value_or("");
    // An empty name is treated like a missing one, so `tool_name` holds a value only when there is
    // a name to show.
    if (wire->tool_name && !wire->tool_name->empty()) h.tool_name = std::move(wire->tool_name);
    h.message = std::move(wire->message).value_or("");
    h.ok = hook_ok(*wire);
    h.update = std::move(update);
    return h;
  } else if constexpr (std::is_base_of_v<RawUpdate, Case>) {
    // Cases that keep the update as it came have no record of their own to fail on, so this branch
    // gives no error. `OtherUpdate` needs it too: it has no words, yet the table's code is
    // instantiated for it.
    return raw_case<Case>(kind, update);
  } else {
    // The condition depends on `Case`, so it fails only when a case reaches this branch: a type
    // added to `UpdateCase` without a reader stops the build.
    static_assert(sizeof(Case) == 0, "an update case without its reader");
  }
}

// A plain function pointer lets readers of different cases stand in one array.
struct KindEntry {
  std::string_view word;
  std::size_t word_index;  // within its case's words
  CaseRead (*read)(std::size_t, const std::string&, UpdateHead&, Json&,
                   std::optional<std::string>&);
};

// The pointer argument serves only to deduce the variant's types and is not dereferenced, so a
// null one will do. The array's size is the sum of the cases' word counts, so a word added to
// `UpdateKinds` gets its entry without a change here.
template <class... C>
constexpr auto kind_table(std::variant<C...>*) {
  constexpr std::size_t n = (UpdateKinds<C>::words.size() + ...);
  std::array<KindEntry, n> out{};
  std::size_t i = 0;
  (
      [&] {
        for (std::size_t w = 0; w < UpdateKinds<C>::words.size(); ++w)
          out[i++] = KindEntry{UpdateKinds<C>::words[w], w, &read_case<C>};
      }(),
      ...);
  return out;
}

constexpr auto kKindTable = kind_table(static_cast<UpdateCase*>(nullptr));

const KindEntry* known_kind(std::string_view kind) {
  // An exact, case-sensitive match; if two cases listed the same word, the one earlier in
  // `UpdateCase` would win. The pointer returned is into the static table and stays valid.
  const auto it = std::ranges::find(kKindTable, kind, &KindEntry::word);
  return it == kKindTable.end() ? nullptr : &*it;
}

// A kind of the goal family that is not one of the goal's own kinds.
bool goal_family(std::string_view kind) {
  // Asked only after `known_kind` found nothing. "goal_paused" and "goalupdate" belong to the
  // family, "goals" does not.
  return kind.starts_with("goal_") ||
         (kind.starts_with("goal") && kind.find("update") != std::string_view::npos);
}

}  // namespace

bool SessionUpdate::turn_content() const {
  // Answers by the case held, not by the `kind` text: a "tool_call" that could not be read is held
  // as `OtherUpdate` and gives false.
  return std::visit(
      [](const auto& c) { return UpdateKinds<std::remove_cvref_t<decltype(c)>>::content; }, update);
}

// Reads the heads first, through const references, so that the update is still whole when its case
// is chosen. After the call `params` must not be read as if unchanged, since parts of it may have
// been moved into the result.
SessionUpdate read_session_update(Json& params) {
  SessionUpdate out;
  if (!params.is_object()) {
    out.update = raw_case<OtherUpdate>({}, params);
    return out;
  }
  // Shared by the reads of the params, their `_meta` and the update's head; one failure among them
  // is enough to keep the update raw.
  std::optional<std::string> error;
  auto head = read_or_empty<ParamsHead>(std::as_const(params), &error);
  out.marks.session_id = std::move(head.session_id);
  if (head.meta && head.meta->is_object())
    out.meta_total_tokens =
        read_or_empty<Meta>(std::as_const(*head.meta), &error, "_meta").total_tokens;
  // The update object of the params (the params themselves in the older shape).
  Json* update = &params;
  // Points into `params`, so `params` must not be changed in a way that moves its members while
  // this is in use.
  if (auto it = params.find("update"); it != params.end()) update = &*it;
  auto kind =
      read_or_empty<UpdateHead>(std::as_const(*update), &error, update == &params ? "" : "update");
  // The marks are filled before any case is read, because a case's reader may move the ids out of
  // `kind`.
  out.kind = kind.kind.value_or("");
  out.marks.message_id = kind.message_id.value_or("");
  out.marks.tool_call_id = tool_call_id_of(kind.tool_call_id, kind.tool_call);
  // A head that failed to read came back empty, so its kind and ids cannot be relied on to choose
  // a reader. The update is kept whole, with whatever marks could be read.
  if (error) {
    OtherUpdate other = raw_case<OtherUpdate>(out.kind, *update);
    other.unreadable = std::move(error);
    out.update = std::move(other);
    return out;
  }
  if (const auto* entry = known_kind(out.kind)) {
    auto read = entry->read(entry->word_index, out.kind, kind, *update, out.marks.session_id);
    if (read) {
      out.update = std::move(*read);
    } else {
      // The kind is known but its record did not fit; the case becomes `OtherUpdate` while `kind`
      // keeps the word the agent wrote.
      OtherUpdate other = raw_case<OtherUpdate>(out.kind, *update);
      other.unreadable = std::move(read.error());
      out.update = std::move(other);
    }
  } else if (goal_family(out.kind)) {
    GoalUpdate goal = raw_case<GoalUpdate>(out.kind, *update);
    // Set only on this path: a goal read under its own kinds leaves `family` false.
    goal.family = true;
    out.update = std::move(goal);
  } else {
    out.update = raw_case<OtherUpdate>(out.kind, *update);
  }
  return out;
}

TurnMarks read_turn_marks(const Json& params) {
  // No error is asked for: params that cannot be read give no session and empty ids, the same as
  // params that carry none.
  auto marks = read_or_empty<RequestMarks>(params);
  return TurnMarks{std::move(marks.session_id), std::move(marks.message_id).value_or(""),
                   tool_call_id_of(marks.tool_call_id, marks.tool_call)};
}

ExitPlanParams read_exit_plan(const Json& params) {
  auto wire = read_or_empty<ExitPlanWire>(params);
  // As with a plan update, missing entries become an empty list.
  return ExitPlanParams{std::move(wire.entries).value_or(Json::array()),
                        std::move(wire.plan_content), std::move(wire.tool_call_id)};
}

StopReason read_stop_reason(const Json& object) {
  const auto wire = read_or_empty<StopWire>(object);
  StopReason out;
  // Kept apart from the text because "end_turn" is also the default: {"stopReason": 5} and {} both
  // give that text, but only the first is present.
  out.present = wire.reason.has_value();
  if (wire.reason && wire.reason->is_string()) out.text = wire.reason->get<std::string>();
  return out;
}

// `usage` in the result points into `message`, so `message` must outlive the answer and stay
// unchanged while it is used. An answer without a result object, such as an error, gives no usage
// and a stop reason that is not present.
PromptAnswer read_prompt_answer(const Json& message) {
  PromptAnswer out;
  if (!message.is_object()) return out;
  const auto result = message.find("result");
  if (result == message.end() || !result->is_object()) return out;
  out.stop = read_stop_reason(*result);
  // The key's presence decides, not its value: a "usage" in the result is taken even when it is
  // null, and `_meta` is then not looked at.
  if (auto usage = result->find("usage"); usage != result->end())
    out.usage = &*usage;
  else if (auto meta = result->find("_meta"); meta != result->end() && meta->is_object())
    if (auto nested = meta->find("usage"); nested != meta->end()) out.usage = &*nested;
  return out;
}

}  // namespace vorrel::acp_client::protocol
