#pragma once
// The pieces of tool-call, plan, question and permission handling. Each body reaches its record
// through a `RecordAccess`, which runs a step on the record and its turn scratch under the lock of
// the session's owner (found through the live slot or the background); what the page is then told
// is the handler's, after the lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"
#include "session_manager/registry/scratch.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/routing/router.hpp"
#include "session_manager/stream/turn_end.hpp"

namespace vorrel::session_manager::events {

// A gate is keyed by the request's numeric id; a request without one cannot be answered later.
std::optional<std::uint64_t> gate_id(const acp_client::RpcId& id);
// Empty or "tool" (any case): a name that says nothing.
bool is_word_tool(std::string_view s);
// The statuses that mark a tool step an error ("error", "failed").
bool tool_step_is_error(std::string_view status);

// --- tool calls
enum class TitleRule {
  Full,            // headline, name, detail, path, display kind, "tool"
  HeadlineOrName,  // headline, else the name when there is one
};

// How the call is described in "session://tool", the ledger and the journal.
struct ToolView {
  std::string display_kind;
  std::string step_name;
  std::string name;
  std::string headline;
  std::string title;
  std::optional<std::string> input;
};
// `identity` is the session's best knowledge of the call (its owner's tool identities).
ToolView describe_call(const acp_client::events::ToolCall& call,
                       const types::ToolIdentity& identity,
                       const std::optional<std::string>& detail,
                       const std::optional<std::string>& path, TitleRule rule);

// What one tool event did to the record.
struct ToolPass {
  bool opened = false;
  bool was_finished = false;
  stream::FinishResult finished;
};
// Under the record's lock: activity stamp, the call's open/finished tracking, the event count,
// and the end of a deferred turn that waited for this tool.
ToolPass apply_tool_event(SessionRecord& record, TurnScratch& scratch, App& app,
                          const acp_client::events::ToolCall& call, AfterLock& after);
// The ledger's start/end entry of the call.
void record_call_lifecycle(const std::string& session_id, const std::optional<std::string>& project,
                           const acp_client::events::ToolCall& call, const ToolView& view,
                           const std::optional<std::string>& detail,
                           const std::optional<std::string>& path, const ToolPass& pass);
// "session://tool" without the output and edit texts.
core::records::ToolCard tool_payload(const std::string& session_id,
                                     const acp_client::events::ToolCall& call, const ToolView& view,
                                     const std::optional<std::string>& path,
                                     const std::optional<std::string>& detail);
// The journal text of a call with this status (a finished call's, or the last one of a call
// given up while still open).
std::string tool_step_content(std::string_view status, const ToolView& view,
                              const std::optional<std::string>& detail,
                              const std::optional<std::string>& path,
                              const std::optional<std::string>& output,
                              const std::optional<std::string>& before = std::nullopt,
                              const std::optional<std::string>& after = std::nullopt);

// A released tool: closed, and a deferred turn may end. Drops it outside an active turn.
struct SettleResult {
  bool found = false;
  bool active = false;
  stream::FinishResult finished;
};
SettleResult settle_tool(const RecordAccess& access, App& app,
                         const acp_client::events::TaskSettled& settled, AfterLock& after);

// --- gates
// A request whose id is not a number is answered cancelled at once, through the record's agent.
boost::asio::awaitable<void> cancel_unnumbered(RecordAccess access, acp_client::RpcId id,
                                               std::string what);
// The plan gate, the plan bar store and "session://plan"; true when the plan was shown.
// `drop_log` is written when an idle plan update is dropped.
boost::asio::awaitable<bool> apply_plan(RecordAccess access, App& app,
                                        acp_client::events::Plan plan, std::string drop_log);
// The question gate and "session://ask_user"; true when the question was shown.
boost::asio::awaitable<bool> apply_ask_user(RecordAccess access, App& app,
                                            acp_client::events::AskUserQuestion question);

enum class PermissionOutcome { Gone, Unnumbered, NoAgent, Answered, Asked };
struct PermissionRules {
  // The policy's decision (unset: every request goes to the user) and where the automatic
  // answers are booked.
  PermissionDecider decider;
  ToolLedgerSink ledger;
  // The policy decides outside an active turn too (else such a request goes to the user).
  bool policy_outside_turn = false;
  // An automatic answer lets a deferred turn end.
  bool finish_after_answer = true;
};
struct PermissionResult {
  PermissionOutcome outcome = PermissionOutcome::Gone;
  stream::FinishResult finished;
};
// The policy's automatic answer (reply, ledger line, state back to streaming), or the gate and
// "session://permission" when the user is asked.
boost::asio::awaitable<PermissionResult> apply_permission(
    RecordAccess access, App& app, acp_client::events::PermissionRequest request,
    PermissionRules rules);

}  // namespace vorrel::session_manager::events
