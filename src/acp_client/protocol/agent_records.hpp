#pragma once
// What the agent sends, read once where it comes in into records (core/record_read.hpp): a session
// update into the case of its kind, the marks that tell which turn a message is, and the members
// of its notices, requests and prompt answers that the handler acts on. Each key an agent writes
// in more than one spelling is one field with its aliases, here and nowhere else; past this point
// the client reads members. Pure: JSON in, values out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client::protocol {

// The update's own object, for the cases whose readers further on take it whole (the tool call's
// content, the usage and compaction figures in any agent's spelling) or that make no event.
struct RawUpdate {
  std::string kind;
  Json update;
  // The update carries compaction figures (tokens before and after).
  bool token_counts = false;
};

// A message or thought chunk is the case the chunk reader gives without the line's tree
// (`StreamChunk`): a thought chunk with no text makes no event.

// A chunk of the user's own message, which the agent replays or echoes: a turn's content, and no
// event of its own.
struct UserMessageChunk : RawUpdate {};

struct ToolCallUpdate {
  std::string tool_call_id, title, kind, status;
  Json update;  // the whole update, the event's raw value
};

// The cases below are read as the events they make, which go out as they are.
using PlanUpdate = events::Plan;  // its entries a list when the update has none
using RetryStateUpdate = events::RetryState;

// A background task (or the tool call that started it) that has settled; no event when the id is
// empty.
struct TaskSettledUpdate {
  std::string task_id;
};

struct UsageUpdate : RawUpdate {};
struct CompactionUpdate : RawUpdate {};

using HookUpdate = events::Hook;

// A goal's progress: under its own kinds, or under a kind of the goal family (`family`) that may
// carry usage and compaction figures too.
struct GoalUpdate : RawUpdate {
  bool family = false;
};

// The session's state: its commands, mode, options, title.
struct StateUpdate : RawUpdate {};

// Any other kind, kept as it came; also a known kind that could not be read as its record
// (`unreadable` says where).
struct OtherUpdate : RawUpdate {
  std::optional<std::string> unreadable;
};

using UpdateCase = std::variant<StreamChunk, ToolCallUpdate, UserMessageChunk, PlanUpdate,
                                RetryStateUpdate, TaskSettledUpdate, UsageUpdate, CompactionUpdate,
                                HookUpdate, GoalUpdate, StateUpdate, OtherUpdate>;

// The kinds each case is read from, and whether it is a turn's content (a message chunk, a
// thought, a tool call) rather than the session's state. The goal family and unknown kinds are
// told by the reader, past these.
template <class Case>
struct UpdateKinds {
  static constexpr std::array<std::string_view, 0> words{};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<StreamChunk> {
  // The first is a message's chunk, the others a thought's.
  static constexpr std::array<std::string_view, 3> words{"agent_message_chunk",
                                                         "agent_thought_chunk", "thought"};
  static constexpr bool content = true;
};
template <>
struct UpdateKinds<ToolCallUpdate> {
  static constexpr std::array<std::string_view, 2> words{"tool_call", "tool_call_update"};
  static constexpr bool content = true;
};
template <>
struct UpdateKinds<UserMessageChunk> {
  static constexpr std::array<std::string_view, 1> words{"user_message_chunk"};
  static constexpr bool content = true;
};
template <>
struct UpdateKinds<PlanUpdate> {
  static constexpr std::array<std::string_view, 1> words{"plan"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<RetryStateUpdate> {
  static constexpr std::array<std::string_view, 1> words{"retry_state"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<TaskSettledUpdate> {
  static constexpr std::array<std::string_view, 2> words{"task_backgrounded", "task_completed"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<UsageUpdate> {
  static constexpr std::array<std::string_view, 11> words{
      "usage",       "tokenUsage",         "token_usage",         "turnUsage",
      "turn_usage",  "contextUsage",       "context_usage",       "turn_completed",
      "tokens_used", "response_completed", "auto_compact_started"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<CompactionUpdate> {
  static constexpr std::array<std::string_view, 8> words{"compaction",
                                                         "auto_compact",
                                                         "context_compact",
                                                         "compaction_checkpoint",
                                                         "compaction_completed",
                                                         "auto_compact_completed",
                                                         "auto_compact_cancelled",
                                                         "auto_compact_failed"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<HookUpdate> {
  static constexpr std::array<std::string_view, 4> words{"hookExecution", "hook_execution",
                                                         "hookAnnotation", "hook_annotation"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<GoalUpdate> {
  static constexpr std::array<std::string_view, 2> words{"goalUpdated", "goal_updated"};
  static constexpr bool content = false;
};
template <>
struct UpdateKinds<StateUpdate> {
  static constexpr std::array<std::string_view, 5> words{
      "available_commands_update", "current_mode_update", "config_option_update",
      "session_info_update", "usage_update"};
  static constexpr bool content = false;
};

namespace detail {
template <class V, bool kContent>
struct content_kinds;
template <class... C, bool kContent>
struct content_kinds<std::variant<C...>, kContent> {
  static constexpr std::size_t size =
      ((UpdateKinds<C>::content == kContent ? UpdateKinds<C>::words.size() : 0) + ...);
  static constexpr std::array<std::string_view, size> words = [] {
    std::array<std::string_view, size> out{};
    std::size_t i = 0;
    (
        [&] {
          if constexpr (UpdateKinds<C>::content == kContent)
            for (const auto word : UpdateKinds<C>::words) out[i++] = word;
        }(),
        ...);
    return out;
  }();
};
}  // namespace detail

// The kinds of update that are a turn's content, and the known kinds of the session's state.
inline constexpr auto kTurnContentKinds = detail::content_kinds<UpdateCase, true>::words;
inline constexpr auto kStateKinds = detail::content_kinds<UpdateCase, false>::words;

// What tells which turn a message of the agent's is: its session, and the message and tool call
// ids it carries (empty when none).
struct TurnMarks {
  std::optional<std::string> session_id;
  std::string message_id, tool_call_id;
};

struct SessionUpdate {
  TurnMarks marks;
  std::string kind;  // as the agent wrote it (empty when none)
  UpdateCase update = OtherUpdate{};
  // The context's size in tokens the update's `_meta` reports (a number, when present).
  std::optional<Json> meta_total_tokens;

  bool turn_content() const;
};

// The params of a session update, read once; their texts are moved out of them.
SessionUpdate read_session_update(Json& params);
// The marks of a request of the agent's or a notice (its tool call's id in `toolCall` or beside
// it).
TurnMarks read_turn_marks(const Json& params);

// The params of the agent's exit-plan-mode request: the plan event, without its request id (its
// entries a list when the request has none).
using ExitPlanParams = events::Plan;
ExitPlanParams read_exit_plan(const Json& params);

// A stop reason where the agent may put one: "stopReason", else "stop_reason", the first present
// deciding; a text gives the reason, anything else "end_turn" (`present` says whether either key
// was there).
struct StopReason {
  std::string text = "end_turn";
  bool present = false;
};
StopReason read_stop_reason(const Json& object);

// The members of a prompt's answer the handler acts on: its usage block (in `usage`, else in
// `_meta.usage`) and its stop reason.
struct PromptAnswer {
  const Json* usage = nullptr;  // within the answer's message
  StopReason stop;
};
PromptAnswer read_prompt_answer(const Json& message);

}  // namespace vorrel::acp_client::protocol
