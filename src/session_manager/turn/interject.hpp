#pragma once
// Interjections: a message the user types while the agent still works on a turn. It goes to the
// agent inside the running turn and into the journal as a user message marked "interjection";
// the reply streamed so far stays before it and the agent's further output goes into a new
// assistant message after it. The reply is split before the agent is sent the interjection, so
// that nothing the agent streams after it can land in the part before it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/scratch.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {

class SendRoad;

inline constexpr std::uint64_t kInterjectTimeoutSecs = 45;

struct InterjectRequest {
  std::string text;
  std::optional<std::string> display_text;
  std::optional<std::vector<store::MessageAttachmentStored>> attachments;
  std::optional<std::string> session_id;  // none: the live session
};

// What an interjection needs of the session, copied out under its lock.
struct InterjectTarget {
  std::string backend;
  std::string session_id;
  std::string turn_id;
  std::optional<std::string> agent_session_id;
  AgentHandle agent;
};

// A prompt in flight, a streaming or permission state, a reply being streamed or an open tool.
bool has_running_turn(const SessionRecord& record);
// The target, or "interjection requires a streaming turn" / "interjection requires an active
// turn".
std::expected<InterjectTarget, std::string> interject_target(const SessionRecord& record);

// The journal text: the display text with uniform line ends when it holds more than white space,
// else the trimmed text; attachments add their mention lines.
std::string interjection_display_text(
    std::string_view trimmed_text, const std::optional<std::string>& display_text,
    const std::optional<std::vector<store::MessageAttachmentStored>>& attachments);

// Journals the reply streamed so far and starts a new message for what the agent streams next;
// answers its id. Runs under the record's lock (the journal and index take the change in their
// in-memory books).
std::string split_reply(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// After the agent took the interjection: checks the record is the session's, stamps its
// `updatedAt`, and answers the id of the message the reply continues in (none once the turn
// ended). "interjection: session mismatch (have …, want …)" for another session's record.
std::expected<std::optional<std::string>, std::string> note_interjection(
    SessionRecord& record, const store::ChatMessageStored& message, std::string_view session_id,
    std::string_view turn_id);

// Sends "_zentari/interject" {sessionId, text}; an agent that lacks it gets "zentari/interject".
// Errors are "interject: " and the request's error text.
boost::asio::awaitable<std::expected<void, std::string>> send_interjection(
    AgentHandle agent, std::string agent_session_id, std::string text);

// The whole interjection; answers the session's state payload or the error text.
boost::asio::awaitable<StateResult> interject(App& app, SendRoad& road, InterjectRequest request);

}  // namespace vorrel::session_manager
