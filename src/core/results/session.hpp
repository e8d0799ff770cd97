#pragma once
// The records and events of sessions, their gates, the stream and the store, as the page reads
// them (core/record.hpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/event_kind.hpp"
#include "core/record.hpp"
#include "core/record_read.hpp"
#include "core/results/agent_reports.hpp"

namespace vorrel::core::records {

// ---- Session rows (the sessions index) ----

// One chat session of the sessions index, as stored and as the page reads it.
struct SessionRow {
  static constexpr std::string_view kRecordName = "SessionRow";
  std::string id;
  std::optional<std::string> project_id;
  std::string title;
  std::optional<std::string> agent_session_id;
  std::chrono::system_clock::time_point created_at{};
  std::chrono::system_clock::time_point updated_at{};
  std::optional<std::string> model_id;
  bool archived = false;
  bool pinned = false;
  std::optional<std::string> effort;
  std::optional<std::string> mode;
  std::optional<std::string> permission_policy;
  std::optional<std::string> json_schema;
  bool scheduled = false;
  std::optional<std::string> worktree_path;
  std::optional<std::string> worktree_branch;
  bool is_worktree_session = false;
  std::vector<std::string> plugin_dirs;
  std::optional<std::string> extra_rules;
  std::optional<std::uint32_t> max_agent_turns;
  std::optional<std::string> system_prompt_override;
  bool fork_agent_session = false;
  std::optional<std::uint32_t> fork_rewind_prompt_index;
  std::optional<bool> no_ask_user;
  // A chat made on an SSH host for a folder that no SSH project names: the host and that folder,
  // so that every later connect goes back there (a chat with a project takes the project's).
  std::optional<std::string> ssh_alias;
  std::optional<std::string> ssh_path;

  bool operator==(const SessionRow&) const = default;

  static constexpr auto fields() {
    using R = SessionRow;
    return std::tuple{field("id", &R::id),
                      field("projectId", &R::project_id),
                      field("title", &R::title),
                      field("agentSessionId", &R::agent_session_id),
                      field("createdAt", &R::created_at),
                      field("updatedAt", &R::updated_at),
                      field("modelId", &R::model_id),
                      or_default(field("archived", &R::archived)),
                      or_default(field("pinned", &R::pinned)),
                      omitted_field("effort", &R::effort),
                      omitted_field("mode", &R::mode),
                      omitted_field("permissionPolicy", &R::permission_policy),
                      omitted_field("jsonSchema", &R::json_schema),
                      or_default(field("scheduled", &R::scheduled)),
                      omitted_field("worktreePath", &R::worktree_path),
                      field("worktreeBranch", &R::worktree_branch),
                      omitted_field("isWorktreeSession", &R::is_worktree_session),
                      omitted_field("pluginDirs", &R::plugin_dirs),
                      omitted_field("extraRules", &R::extra_rules),
                      omitted_field("maxAgentTurns", &R::max_agent_turns),
                      omitted_field("systemPromptOverride", &R::system_prompt_override),
                      omitted_field("forkAgentSession", &R::fork_agent_session),
                      omitted_field("forkRewindPromptIndex", &R::fork_rewind_prompt_index),
                      omitted_field("noAskUser", &R::no_ask_user),
                      omitted_field("sshAlias", &R::ssh_alias),
                      omitted_field("sshPath", &R::ssh_path)};
  }
};

// ---- Composer preferences ----

// The preferences in force for a project and session, and where they come from.
struct ComposerPrefs {
  static constexpr std::string_view kRecordName = "ComposerPrefs";
  std::string model_id;
  std::string effort;
  std::string mode;
  std::string permission_policy;
  std::string scope;
  std::string source;

  nlohmann::ordered_json to_ipc_json() const { return to_json(*this); }
  bool operator==(const ComposerPrefs&) const = default;

  static constexpr auto fields() {
    using R = ComposerPrefs;
    return std::tuple{
        field("modelId", &R::model_id), field("effort", &R::effort),
        field("mode", &R::mode),        field("permissionPolicy", &R::permission_policy),
        field("scope", &R::scope),      field("source", &R::source)};
  }
};

// ---- The agent's plan ----

// What the agent CLI keeps of a session's plan: its file, its body and the plan mode's state.
struct AgentPlanSnapshot {
  static constexpr std::string_view kRecordName = "AgentPlanSnapshot";
  bool found = false;
  bool awaiting = false;
  std::optional<std::string> state, body, path, agent_session_id;
  static constexpr auto fields() {
    using R = AgentPlanSnapshot;
    return std::tuple{
        field("found", &R::found),         field("awaitingPlanApproval", &R::awaiting),
        field("planModeState", &R::state), field("planBody", &R::body),
        field("planPath", &R::path),       field("agentSessionId", &R::agent_session_id)};
  }
};

// ---- Probes ----

// The streaming-messages probe's run of the agent CLI, summed up.
struct StreamingMessagesProbe {
  static constexpr std::string_view kRecordName = "StreamingMessagesProbe";
  static constexpr std::string_view kMinVersion = "0.2.117";
  bool ok = false;
  std::string reason;  // "ok", "empty", "spawn_failed", "cli_too_old", "cli_missing"
  std::optional<std::string> cli_path, cli_version;
  std::optional<bool> version_supported;
  std::string min_version = std::string(kMinVersion);
  std::optional<std::string> output_path, raw_ndjson;
  std::uint32_t line_count = 0;
  std::uint64_t duration_ms = 0;
  bool include_partial = false;
  bool truncated = false;
  static constexpr auto fields() {
    using R = StreamingMessagesProbe;
    return std::tuple{field("ok", &R::ok),
                      field("reason", &R::reason),
                      field("cliPath", &R::cli_path),
                      field("cliVersion", &R::cli_version),
                      field("versionSupported", &R::version_supported),
                      field("minVersion", &R::min_version),
                      field("outputPath", &R::output_path),
                      field("rawNdjson", &R::raw_ndjson),
                      field("lineCount", &R::line_count),
                      field("durationMs", &R::duration_ms),
                      field("includePartial", &R::include_partial),
                      field("truncated", &R::truncated)};
  }
};

// Whether an ACP server answers at an address, and how fast.
struct AcpServerProbe {
  static constexpr std::string_view kRecordName = "AcpServerProbe";
  bool ok = false;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = AcpServerProbe;
    return std::tuple{field("ok", &R::ok), field("latencyMs", &R::latency_ms),
                      field("error", &R::error)};
  }
};

// A session opened on an ACP server to test it: the agent's version and model.
struct AcpTestConnection {
  static constexpr std::string_view kRecordName = "AcpTestConnection";
  bool ok = false;
  std::optional<std::string> agent_version;
  std::optional<std::string> model;
  std::optional<std::string> error;
  static constexpr auto fields() {
    using R = AcpTestConnection;
    return std::tuple{field("ok", &R::ok), field("agentVersion", &R::agent_version),
                      field("model", &R::model), field("error", &R::error)};
  }
};

// ---- The journal's rewind points and an interrupted turn ----

// A prompt of the chat a rewind can go back to.
struct RewindPoint {
  static constexpr std::string_view kRecordName = "RewindPoint";
  std::uint32_t prompt_index = 0;
  std::string message_id;
  std::string preview;
  bool operator==(const RewindPoint&) const = default;
  static constexpr auto fields() {
    using R = RewindPoint;
    return std::tuple{field("promptIndex", &R::prompt_index), field("messageId", &R::message_id),
                      field("preview", &R::preview)};
  }
};

// The tool an interrupted turn waited on.
struct InterruptedTool {
  static constexpr std::string_view kRecordName = "InterruptedTool";
  std::string command;
  std::string title;
  std::string tool_name;
  static constexpr auto fields() {
    using R = InterruptedTool;
    return std::tuple{field("command", &R::command), field("title", &R::title),
                      field("toolName", &R::tool_name)};
  }
};

// ---- Chat messages ----

// A file or folder attached to a chat message.
struct MessageAttachment {
  static constexpr std::string_view kRecordName = "MessageAttachment";
  std::string path;
  std::string name;
  bool is_dir = false;
  bool operator==(const MessageAttachment&) const = default;
  static constexpr auto fields() {
    using R = MessageAttachment;
    return std::tuple{field("path", &R::path), field("name", &R::name), field("isDir", &R::is_dir)};
  }
};

// A chat message as the page reads it. The journal writes every key but the marker and the
// attachments; the page also reads rows that other senders leave sparser.
struct ChatMessage {
  static constexpr std::string_view kRecordName = "ChatMessage";
  std::string id;
  std::string role;
  std::string content;
  std::optional<std::optional<std::string>> thought;
  std::optional<std::optional<std::chrono::system_clock::time_point>> created_at;
  std::optional<std::optional<bool>> is_error;
  std::optional<std::vector<MessageAttachment>> attachments;  // a kept empty list is written
  std::optional<std::string> marker;
  bool operator==(const ChatMessage&) const = default;
  // In the journal's key order.
  static constexpr auto fields() {
    using R = ChatMessage;
    return std::tuple{field("id", &R::id),
                      field("role", &R::role),
                      field("content", &R::content),
                      omitted_field("thought", &R::thought),
                      omitted_field("createdAt", &R::created_at),
                      omitted_field("isError", &R::is_error),
                      omitted_field("attachments", &R::attachments),
                      omitted_field("marker", &R::marker)};
  }
};

// One page of a chat's journal: where it starts in the whole list and how long that is.
struct ChatMessagesPage {
  std::uint64_t total = 0;
  std::uint64_t start = 0;
  std::vector<ChatMessage> rows;
  static constexpr auto fields() {
    using R = ChatMessagesPage;
    return std::tuple{field("total", &R::total), field("start", &R::start),
                      field("rows", &R::rows)};
  }
};

// A chat whose journal holds the searched text: the first match's surroundings and how many
// messages match.
struct SessionSearchHit {
  static constexpr std::string_view kRecordName = "SessionSearchHit";
  std::string id;
  std::string title;
  std::optional<std::string> project_id;
  std::string snippet;
  std::uint32_t match_count = 0;
  std::chrono::system_clock::time_point updated_at{};
  bool archived = false;
  bool operator==(const SessionSearchHit&) const = default;
  static constexpr auto fields() {
    using R = SessionSearchHit;
    return std::tuple{field("id", &R::id),
                      field("title", &R::title),
                      omitted_field("projectId", &R::project_id),
                      field("snippet", &R::snippet),
                      field("matchCount", &R::match_count),
                      field("updatedAt", &R::updated_at),
                      field("archived", &R::archived)};
  }
};

// ---- Gates: permissions and questions the agent waits on ----

// A permission the agent asks for, as the page shows it ("session://permission").
struct PermissionGate {
  static constexpr std::string_view kRecordName = "PermissionGate";
  std::uint64_t rpc_id = 0;
  std::string session_id;
  std::string tool_call_id;
  std::string tool_name;
  std::string title;
  std::string preview;
  std::string scope_key;
  Unknown options = Unknown::array();  // the agent's options as it sent them
  bool operator==(const PermissionGate&) const = default;
  static constexpr auto fields() {
    using R = PermissionGate;
    return std::tuple{field("rpcId", &R::rpc_id),
                      field("sessionId", &R::session_id),
                      field("toolCallId", &R::tool_call_id),
                      field("toolName", &R::tool_name),
                      field("title", &R::title),
                      field("preview", &R::preview),
                      field("scopeKey", &R::scope_key),
                      field("options", &R::options)};
  }
};

// The permission at the gate with every request still waiting beside it, oldest first.
struct PendingPermissionGate : PermissionGate {
  static constexpr std::string_view kRecordName = "PendingPermissionGate";
  std::vector<PermissionGate> open_requests;
  static constexpr auto fields() {
    return std::tuple_cat(PermissionGate::fields(),
                          std::tuple{field("openRequests", &PendingPermissionGate::open_requests)});
  }
};

// A choice the agent offers for a question.
struct AskUserOption {
  static constexpr std::string_view kRecordName = "AskUserOption";
  std::string id;
  std::string label;
  std::optional<std::string> description;
  bool operator==(const AskUserOption&) const = default;
  static constexpr auto fields() {
    using R = AskUserOption;
    return std::tuple{field("id", &R::id), field("label", &R::label),
                      field("description", &R::description)};
  }
};

// One question the agent asks the user.
struct AskUserQuestion {
  static constexpr std::string_view kRecordName = "AskUserQuestion";
  std::string id;
  std::string question;
  std::vector<AskUserOption> options;
  bool multi_select = false;
  std::optional<std::string> header;
  bool operator==(const AskUserQuestion&) const = default;
  static constexpr auto fields() {
    using R = AskUserQuestion;
    return std::tuple{field("id", &R::id), field("question", &R::question),
                      field("options", &R::options), field("multiSelect", &R::multi_select),
                      omitted_field("header", &R::header)};
  }
};

// The agent's questions to the user ("session://ask_user").
struct QuestionGate {
  static constexpr std::string_view kRecordName = "QuestionGate";
  std::uint64_t rpc_id = 0;
  std::string session_id;
  std::optional<std::string> tool_call_id;
  std::vector<AskUserQuestion> questions;
  bool operator==(const QuestionGate&) const = default;
  static constexpr auto fields() {
    using R = QuestionGate;
    return std::tuple{field("rpcId", &R::rpc_id), field("sessionId", &R::session_id),
                      field("toolCallId", &R::tool_call_id), field("questions", &R::questions)};
  }
};

// The question at the gate with every one still waiting beside it, oldest first.
struct PendingQuestionGate : QuestionGate {
  static constexpr std::string_view kRecordName = "PendingQuestionGate";
  std::vector<QuestionGate> open_requests;
  static constexpr auto fields() {
    return std::tuple_cat(QuestionGate::fields(),
                          std::tuple{field("openRequests", &PendingQuestionGate::open_requests)});
  }
};

// A chat's gates that can no longer be answered, by their request ids.
struct OpenGates {
  static constexpr std::string_view kRecordName = "OpenGates";
  std::string session_id;
  std::optional<std::uint64_t> permission_rpc_id;
  std::optional<std::uint64_t> plan_rpc_id;
  std::optional<std::uint64_t> ask_user_rpc_id;
  bool operator==(const OpenGates&) const = default;
  static constexpr auto fields() {
    using R = OpenGates;
    return std::tuple{
        field("sessionId", &R::session_id), field("permissionRpcId", &R::permission_rpc_id),
        field("planRpcId", &R::plan_rpc_id), field("askUserRpcId", &R::ask_user_rpc_id)};
  }
};

// One gate of a chat, by its request id.
struct GateRef {
  static constexpr std::string_view kRecordName = "GateRef";
  std::string session_id;
  std::uint64_t rpc_id = 0;
  bool operator==(const GateRef&) const = default;
  static constexpr auto fields() {
    using R = GateRef;
    return std::tuple{field("sessionId", &R::session_id), field("rpcId", &R::rpc_id)};
  }
};

// "session://permissions_invalidated": the agent went away (every open gate of each chat) or the
// user stopped (the gates answered for the stop).
struct PermissionsInvalidated {
  std::string reason;
  std::vector<OpenGates> sessions;
  std::vector<GateRef> gates;
  static constexpr auto fields() {
    using R = PermissionsInvalidated;
    return std::tuple{field("reason", &R::reason), omitted_field("sessions", &R::sessions),
                      omitted_field("gates", &R::gates)};
  }
};

// ---- Tool calls ----

// "session://tool": a tool call's card as the page shows it. The agent's calls carry what they
// were given (`input`, null when nothing); the host's own cards (a restart, reading an image)
// carry none. Where the chat keeps the texts, the call's output and an edit's texts come too.
struct ToolCard {
  std::string session_id;
  std::string tool_call_id;
  std::string title;
  std::string kind;
  std::string status;
  std::optional<std::string> path;
  std::optional<std::string> detail;
  std::optional<std::optional<std::string>> input;
  std::optional<std::optional<std::string>> output;
  std::optional<std::optional<std::string>> before;
  std::optional<std::optional<std::string>> after;
  bool operator==(const ToolCard&) const = default;
  static constexpr auto fields() {
    using R = ToolCard;
    return std::tuple{field("sessionId", &R::session_id),  field("toolCallId", &R::tool_call_id),
                      field("title", &R::title),           field("kind", &R::kind),
                      field("status", &R::status),         field("path", &R::path),
                      field("detail", &R::detail),         omitted_field("input", &R::input),
                      omitted_field("output", &R::output), omitted_field("before", &R::before),
                      omitted_field("after", &R::after)};
  }
};

// ---- The plan bar ----

// A chat's plan bar as stored and read back: the plan, its approval gate and how the user left it.
// Every key is written; one missing from a file (or from the page's copy) takes its default.
struct PlanChromeStored {
  static constexpr std::string_view kRecordName = "PlanChromeStored";
  std::string title;
  std::string body;
  Unknown entries;  // null when absent
  bool waiting = false;
  bool visible = false;
  std::optional<std::uint64_t> rpc_id;
  std::optional<std::string> tool_call_id;
  bool bar_dismissed = false;
  bool user_closed = false;
  std::optional<std::string> closed_tool_call_id;
  std::optional<std::uint64_t> closed_rpc_id;
  bool gate_stale = false;
  bool awaiting_agent_approval = false;
  std::string updated_at;
  bool operator==(const PlanChromeStored&) const = default;
  static constexpr auto fields() {
    using R = PlanChromeStored;
    return std::tuple{or_default(field("title", &R::title)),
                      or_default(field("body", &R::body)),
                      or_default(field("entries", &R::entries)),
                      or_default(field("waiting", &R::waiting)),
                      or_default(field("visible", &R::visible)),
                      field("rpcId", &R::rpc_id),
                      field("toolCallId", &R::tool_call_id),
                      or_default(field("barDismissed", &R::bar_dismissed)),
                      or_default(field("userClosed", &R::user_closed)),
                      field("closedToolCallId", &R::closed_tool_call_id),
                      field("closedRpcId", &R::closed_rpc_id),
                      or_default(field("gateStale", &R::gate_stale)),
                      or_default(field("awaitingAgentApproval", &R::awaiting_agent_approval)),
                      or_default(field("updatedAt", &R::updated_at))};
  }
};

// "session://plan": the agent's plan, and whether it waits for the user's review. The entries are
// as the agent sent them: a list, or null when it sent none.
struct PlanUpdate {
  std::string session_id;
  Unknown entries;
  std::optional<std::string> body;
  std::optional<std::uint64_t> rpc_id;
  std::optional<std::string> tool_call_id;
  bool waiting = false;
  static constexpr auto fields() {
    using R = PlanUpdate;
    return std::tuple{field("sessionId", &R::session_id),
                      field("entries", &R::entries),
                      field("body", &R::body),
                      field("rpcId", &R::rpc_id),
                      field("toolCallId", &R::tool_call_id),
                      field("waiting", &R::waiting)};
  }
};

// ---- Messages of a turn ----

// "session://user_message": the user's message that starts a turn, and the reply's id.
struct UserMessage {
  std::string session_id;
  ChatMessage message;
  std::optional<std::string> stream_message_id;
  static constexpr auto fields() {
    using R = UserMessage;
    return std::tuple{field("sessionId", &R::session_id), field("message", &R::message),
                      field("streamMessageId", &R::stream_message_id)};
  }
};

// "session://interjection": a message added to the running turn, and the id of the reply that
// follows it (left out when the chat is no longer live).
struct Interjection {
  std::string session_id;
  ChatMessage message;
  std::optional<std::optional<std::string>> post_stream_message_id;
  static constexpr auto fields() {
    using R = Interjection;
    return std::tuple{field("sessionId", &R::session_id), field("message", &R::message),
                      omitted_field("postStreamMessageId", &R::post_stream_message_id)};
  }
};

// ---- Event payloads ----

// "session://agent_soft_respawn": the live agent restarts between turns.
struct AgentSoftRespawn {
  std::string reason;
  static constexpr auto fields() {
    using R = AgentSoftRespawn;
    return std::tuple{field("reason", &R::reason)};
  }
};

// "session://agents_recycled": every agent process was recycled.
struct AgentsRecycled {
  std::string reason;
  std::uint64_t killed = 0;
  std::uint64_t background = 0;
  std::uint64_t parked = 0;
  std::uint32_t prewarm = 0;
  static constexpr auto fields() {
    using R = AgentsRecycled;
    return std::tuple{field("reason", &R::reason), field("killed", &R::killed),
                      field("background", &R::background), field("parked", &R::parked),
                      field("prewarm", &R::prewarm)};
  }
};

// "session://ask_user_cleared": an open question was withdrawn.
struct AskUserCleared {
  std::string session_id;
  std::string reason;
  static constexpr auto fields() {
    using R = AskUserCleared;
    return std::tuple{field("sessionId", &R::session_id), field("reason", &R::reason)};
  }
};

// "session://background_permission": a chat in the background waits for an answer.
struct BackgroundPermission {
  std::string session_id;
  std::optional<std::string> kind;
  static constexpr auto fields() {
    using R = BackgroundPermission;
    return std::tuple{field("sessionId", &R::session_id), omitted_field("kind", &R::kind)};
  }
};

// "session://fork_trimmed": a fork or rewind was opened.
struct ForkTrimmed {
  std::string session_id;
  std::string outcome;
  static constexpr auto fields() {
    using R = ForkTrimmed;
    return std::tuple{field("sessionId", &R::session_id), field("outcome", &R::outcome)};
  }
};

// "session://generated_image": a tool wrote an image or video.
struct GeneratedImage {
  std::string session_id;
  std::string message_id;
  std::string path;
  std::string name;
  std::string tool_call_id;
  std::string kind;
  static constexpr auto fields() {
    using R = GeneratedImage;
    return std::tuple{field("sessionId", &R::session_id),
                      field("messageId", &R::message_id),
                      field("path", &R::path),
                      field("name", &R::name),
                      field("toolCallId", &R::tool_call_id),
                      field("kind", &R::kind)};
  }
};

// "session://idle_recycled": an idle agent process was stopped.
struct IdleRecycled {
  std::string session_id;
  std::string reason;
  static constexpr auto fields() {
    using R = IdleRecycled;
    return std::tuple{field("sessionId", &R::session_id), field("reason", &R::reason)};
  }
};

// "session://journal_reconciled": the journal was checked against the agent's history after a turn.
struct JournalReconciled {
  std::string session_id;
  std::uint64_t changed = 0;  // how many rows the check changed (sent only when some did)
  static constexpr auto fields() {
    using R = JournalReconciled;
    return std::tuple{field("sessionId", &R::session_id), field("changed", &R::changed)};
  }
};

// "session://mcp_hot_updated": the MCP servers changed without a restart.
struct McpHotUpdated {
  std::string session_id;
  static constexpr auto fields() {
    using R = McpHotUpdated;
    return std::tuple{field("sessionId", &R::session_id)};
  }
};

// "session://plan_decision": the user approved a plan or sent it back (the chat's journal keeps the
// row).
struct PlanDecision {
  std::string session_id;
  std::string message_id;
  std::string decision;
  std::string content;
  static constexpr auto fields() {
    using R = PlanDecision;
    return std::tuple{field("sessionId", &R::session_id), field("messageId", &R::message_id),
                      field("decision", &R::decision), field("content", &R::content)};
  }
};

// "session://process_limit": no agent process could start: the limit is reached.
struct ProcessLimit {
  std::string session_id;
  std::uint32_t max_concurrent_agents = 0;
  std::string code;
  std::string message;
  static constexpr auto fields() {
    using R = ProcessLimit;
    return std::tuple{field("sessionId", &R::session_id),
                      field("maxConcurrentAgents", &R::max_concurrent_agents),
                      field("code", &R::code), field("message", &R::message)};
  }
};

// "session://retry": the agent retries its model provider: the retry as the agent reported it,
// with the budget the host counts (`max_retries`).
struct ProviderRetry : RetryState {
  std::optional<std::string> session_id;
  bool aborting = false;
  static constexpr auto fields() {
    using R = ProviderRetry;
    return std::tuple{omitted_field("sessionId", &R::session_id),
                      field("attempt", &R::attempt),
                      field("maxRetries", &R::max_retries),
                      field("reason", &R::reason),
                      field("status", &R::status),
                      field("aborting", &R::aborting)};
  }
};

// "session://stderr": a line the agent wrote to its error output.
struct AgentStderr {
  std::string line;
  static constexpr auto fields() {
    using R = AgentStderr;
    return std::tuple{field("line", &R::line)};
  }
};

// "session://stream_stall": a turn shows no progress: end it or keep waiting.
struct StreamStall {
  std::string session_id;
  std::uint64_t stall_seconds = 0;
  std::string code;
  std::string message;
  std::string tier;
  bool saw_model_output = false;
  bool saw_tool_activity = false;
  static constexpr auto fields() {
    using R = StreamStall;
    return std::tuple{field("sessionId", &R::session_id),
                      field("stallSeconds", &R::stall_seconds),
                      field("code", &R::code),
                      field("message", &R::message),
                      field("tier", &R::tier),
                      field("sawModelOutput", &R::saw_model_output),
                      field("sawToolActivity", &R::saw_tool_activity)};
  }
};

// "session://stream_stall_hard_end": a stalled turn was closed by the host, its streamed text kept.
struct StreamStallHardEnd {
  std::string session_id;
  std::uint64_t stall_seconds = 0;
  static constexpr auto fields() {
    using R = StreamStallHardEnd;
    return std::tuple{field("sessionId", &R::session_id), field("stallSeconds", &R::stall_seconds)};
  }
};

// "session://title": a chat's title changed.
struct SessionTitle {
  std::string session_id;
  std::string title;
  static constexpr auto fields() {
    using R = SessionTitle;
    return std::tuple{field("sessionId", &R::session_id), field("title", &R::title)};
  }
};

// "session://tool_heartbeat": long tool calls are still running.
struct ToolHeartbeat {
  std::string session_id;
  std::vector<std::string> tool_call_ids;
  std::uint64_t open_count = 0;
  std::int64_t interval_secs = 0;
  static constexpr auto fields() {
    using R = ToolHeartbeat;
    return std::tuple{field("sessionId", &R::session_id), field("toolCallIds", &R::tool_call_ids),
                      field("openCount", &R::open_count), field("intervalSecs", &R::interval_secs)};
  }
};

// "session://turn_empty_run": a turn ended without output.
struct TurnEmptyRun {
  std::string session_id;
  std::string stop_reason;
  std::string mode;
  std::uint32_t tool_count = 0;
  static constexpr auto fields() {
    using R = TurnEmptyRun;
    return std::tuple{field("sessionId", &R::session_id), field("stopReason", &R::stop_reason),
                      field("mode", &R::mode), field("toolCount", &R::tool_count)};
  }
};

// "session://turn_error": a turn failed.
struct TurnError {
  std::string session_id;
  std::string message_id;
  std::string code;
  std::string message;
  std::string content;
  static constexpr auto fields() {
    using R = TurnError;
    return std::tuple{field("sessionId", &R::session_id), field("messageId", &R::message_id),
                      field("code", &R::code), field("message", &R::message),
                      field("content", &R::content)};
  }
};

// "session://stream": streamed reply text. The reply's deltas are written by a fast writer of
// their own (session_manager/stream/reply.cpp), which a test holds to this record.
struct StreamChunk {
  std::string session_id;
  std::string message_id;
  std::string text;
  bool done = false;
  std::string kind = "assistant";  // "assistant" or "thought"
  std::optional<std::string> thought_phase;
  // Where the text begins in its message (UTF-16 code units of the text before it).
  std::optional<std::uint64_t> at;
  static constexpr auto fields() {
    using R = StreamChunk;
    return std::tuple{field("sessionId", &R::session_id),
                      field("messageId", &R::message_id),
                      field("text", &R::text),
                      field("done", &R::done),
                      field("kind", &R::kind),
                      omitted_field("thoughtPhase", &R::thought_phase),
                      omitted_field("at", &R::at)};
  }
};

// "session://usage": the token use and cost the agent reported for a session.
struct SessionUsage : UsageSnapshot {
  std::string session_id;
  static constexpr auto fields() {
    using R = SessionUsage;
    return std::tuple{field("sessionId", &R::session_id),
                      field("totalTokens", &R::total_tokens),
                      field("inputTokens", &R::input_tokens),
                      field("outputTokens", &R::output_tokens),
                      field("systemTokens", &R::system_tokens),
                      field("toolsTokens", &R::tools_tokens),
                      field("historyTokens", &R::history_tokens),
                      field("cachedReadTokens", &R::cache_read_tokens),
                      field("cacheCreationTokens", &R::cache_creation_tokens),
                      field("reasoningTokens", &R::reasoning_tokens),
                      field("costUsdTicks", &R::cost_usd_ticks),
                      field("modelCalls", &R::model_calls),
                      field("apiDurationMs", &R::api_duration_ms),
                      field("costIsPartial", &R::cost_is_partial),
                      field("usageIsIncomplete", &R::usage_is_incomplete),
                      field("contextWindow", &R::context_window),
                      field("percentage", &R::context_usage_pct),
                      field("source", &R::source)};
  }
};

// "session://hook": an agent hook ran.
struct AgentHookRun : AgentHook {
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using R = AgentHookRun;
    return std::tuple{field("sessionId", &R::session_id),
                      field("kind", &R::kind),
                      field("eventName", &R::event_name),
                      field("toolName", &R::tool_name),
                      field("ok", &R::ok),
                      field("detail", &R::message),
                      field("update", &R::update)};
  }
};

// "session://goal": the agent's goal and its deliverables.
struct AgentGoal : GoalStatus {
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using R = AgentGoal;
    return std::tuple{field("sessionId", &R::session_id),
                      field("goalId", &R::goal_id),
                      field("currentSubagentRole", &R::current_subagent_role),
                      field("currentDeliverableTitle", &R::current_deliverable_title),
                      field("completedDeliverables", &R::completed_deliverables),
                      field("totalDeliverables", &R::total_deliverables),
                      field("verifyingCompletion", &R::verifying_completion),
                      field("lastClassifierVerdict", &R::last_classifier_verdict),
                      field("update", &R::raw)};
  }
};

// "session://context_compact": the agent compacted its context (the journal keeps the row).
struct ContextCompact {
  std::string session_id;
  std::string message_id;
  std::string trigger;
  std::optional<std::uint64_t> tokens_before, tokens_after;
  std::optional<std::string> summary_preview, note;
  std::string content;
  static constexpr auto fields() {
    using R = ContextCompact;
    return std::tuple{field("sessionId", &R::session_id),
                      field("messageId", &R::message_id),
                      field("trigger", &R::trigger),
                      field("tokensBefore", &R::tokens_before),
                      field("tokensAfter", &R::tokens_after),
                      field("summaryPreview", &R::summary_preview),
                      field("note", &R::note),
                      field("content", &R::content)};
  }
};

// "session://turn_marker": a turn was cancelled (the journal keeps the marker row). A turn
// cancelled in the host names it `marker`, one healed after an unclean exit `mark`.
struct TurnMarker {
  std::string session_id;
  std::string message_id;
  std::optional<std::string> marker;
  std::optional<std::string> mark;
  std::string reason;
  std::string content;
  static constexpr auto fields() {
    using R = TurnMarker;
    return std::tuple{field("sessionId", &R::session_id),  field("messageId", &R::message_id),
                      omitted_field("marker", &R::marker), omitted_field("mark", &R::mark),
                      field("reason", &R::reason),         field("content", &R::content)};
  }
};

// "session://index_changed": the sessions index changed outside the page (why, who changed it
// and which chat, as far as the sender knows).
struct IndexChanged {
  std::optional<std::string> reason;
  std::optional<std::string> source;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    using R = IndexChanged;
    return std::tuple{omitted_field("reason", &R::reason), omitted_field("source", &R::source),
                      omitted_field("sessionId", &R::session_id)};
  }
};

}  // namespace vorrel::core::records

namespace vorrel::core::events {

inline constexpr Kind<records::AgentSoftRespawn> kSessionAgentSoftRespawn{
    "session://agent_soft_respawn", "the live agent restarts between turns"};
inline constexpr Kind<records::AgentsRecycled> kSessionAgentsRecycled{
    "session://agents_recycled", "every agent process was recycled"};
inline constexpr Kind<records::AskUserCleared> kSessionAskUserCleared{
    "session://ask_user_cleared", "an open question was withdrawn"};
inline constexpr Kind<records::BackgroundPermission> kSessionBackgroundPermission{
    "session://background_permission", "a chat in the background waits for an answer"};
inline constexpr Kind<records::ForkTrimmed> kSessionForkTrimmed{"session://fork_trimmed",
                                                                "a fork or rewind was opened"};
inline constexpr Kind<records::GeneratedImage> kSessionGeneratedImage{
    "session://generated_image", "a tool wrote an image or video"};
inline constexpr Kind<records::IdleRecycled> kSessionIdleRecycled{
    "session://idle_recycled", "an idle agent process was stopped"};
inline constexpr Kind<records::JournalReconciled> kSessionJournalReconciled{
    "session://journal_reconciled",
    "the journal was checked against the agent's history after a turn"};
inline constexpr Kind<records::McpHotUpdated> kSessionMcpHotUpdated{
    "session://mcp_hot_updated", "the MCP servers changed without a restart"};
inline constexpr Kind<records::PlanDecision> kSessionPlanDecision{
    "session://plan_decision",
    "the user approved a plan or sent it back (the chat's journal keeps the row)"};
inline constexpr Kind<records::ProcessLimit> kSessionProcessLimit{
    "session://process_limit", "no agent process could start: the limit is reached"};
inline constexpr Kind<records::ProviderRetry> kSessionRetry{"session://retry",
                                                            "the agent retries its model provider"};
inline constexpr Kind<records::AgentStderr> kSessionStderr{
    "session://stderr", "a line the agent wrote to its error output"};
inline constexpr Kind<records::StreamStall> kSessionStreamStall{
    "session://stream_stall", "a turn shows no progress: end it or keep waiting"};
inline constexpr Kind<records::StreamStallHardEnd> kSessionStreamStallHardEnd{
    "session://stream_stall_hard_end",
    "a stalled turn was closed by the host, its streamed text kept"};
inline constexpr Kind<records::SessionTitle> kSessionTitle{"session://title",
                                                           "a chat's title changed"};
inline constexpr Kind<records::ToolHeartbeat> kSessionToolHeartbeat{
    "session://tool_heartbeat", "long tool calls are still running"};
inline constexpr Kind<records::TurnEmptyRun> kSessionTurnEmptyRun{"session://turn_empty_run",
                                                                  "a turn ended without output"};
inline constexpr Kind<records::TurnError> kSessionTurnError{"session://turn_error",
                                                            "a turn failed"};
inline constexpr Kind<records::StreamChunk> kSessionStream{"session://stream",
                                                           "streamed reply text"};
inline constexpr Kind<records::SessionUsage> kSessionUsage{"session://usage",
                                                           "the turn's token use"};
inline constexpr Kind<records::AgentHookRun> kSessionHook{"session://hook", "an agent hook ran"};
inline constexpr Kind<records::AgentGoal> kSessionGoal{"session://goal", "the agent's goal status"};
inline constexpr Kind<records::ContextCompact> kSessionContextCompact{
    "session://context_compact", "the agent compacted its context"};
inline constexpr Kind<records::TurnMarker> kSessionTurnMarker{"session://turn_marker",
                                                              "a turn was cancelled"};
inline constexpr Kind<records::IndexChanged> kSessionIndexChanged{
    "session://index_changed", "the sessions index changed outside the page"};

inline constexpr Kind<records::QuestionGate> kSessionAskUser{"session://ask_user",
                                                             "the agent asks the user a question"};
inline constexpr Kind<records::PermissionGate> kSessionPermission{
    "session://permission", "the agent asks for a permission"};
inline constexpr Kind<records::PermissionsInvalidated> kSessionPermissionsInvalidated{
    "session://permissions_invalidated", "open permission and question gates were closed"};
inline constexpr Kind<records::ToolCard> kSessionTool{"session://tool",
                                                      "a tool call started, changed or ended"};
inline constexpr Kind<records::PlanUpdate> kSessionPlan{"session://plan",
                                                        "the agent's plan changed"};
inline constexpr Kind<records::Interjection> kSessionInterjection{
    "session://interjection", "a message was added to the running turn"};
inline constexpr Kind<records::UserMessage> kSessionUserMessage{"session://user_message",
                                                                "the user's message of a new turn"};

}  // namespace vorrel::core::events
