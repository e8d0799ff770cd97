#pragma once
// The journal of one session as the front end reads it, and its rewind points: the user prompts
// a rewind or a fork can go back to, each with its index and a one-line preview.
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/session.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager {
class SessionManager;
}

namespace vorrel::session_manager::records {

using commands::arg;
using commands::Json;
using commands::Result;
using commands::state;
using ManagerPtr = std::shared_ptr<session_manager::SessionManager>;

inline constexpr std::size_t kPreviewChars = 80;

using RewindPoint = core::records::RewindPoint;

// The prompt text on one line: white-space runs become one space, ends trimmed, at most 80
// characters ("…" closing a cut text, "…" alone for an empty one).
std::string prompt_preview(std::string_view content);
// One point per user message that is not an interjection, counted from 0.
std::vector<RewindPoint> rewind_points(const std::vector<store::ChatMessageStored>& messages);

// With `reconcile` the agent's own transcript is first folded into the journal by the manager's
// services.
// Without `fromId` and `last` the answer is the whole journal. With `fromId` it starts at the
// message of that id (included, so the reader can tell a tail from a whole journal: a journal
// that no longer holds the id is answered whole). With `last` only that many messages from the
// end are answered.
struct SessionMessagesArgs {
  std::string id;
  std::optional<bool> reconcile;
  std::optional<std::string> from_id;
  std::optional<std::uint64_t> last;
  ManagerPtr mgr;  // the live reply of a streaming turn is answered as far as it has come
  static constexpr auto fields() {
    return std::tuple{
        arg("id", &SessionMessagesArgs::id), arg("reconcile", &SessionMessagesArgs::reconcile),
        arg("fromId", &SessionMessagesArgs::from_id), arg("last", &SessionMessagesArgs::last),
        state("mgr", &SessionMessagesArgs::mgr)};
  }
};

// A page of the journal by the places of its rows: `count` rows (200 when absent, at most 500)
// from `start` (counted from the end when negative; the last page when absent), answered with the
// number of rows the journal holds and where the page starts: `{ total, start, rows }`. With
// `messageId` of a row the journal holds, the page of `count` rows that holds that row (pages
// counted from the journal's start) in place of `start`: a link to a message opens on its rows
// without the journal read whole to find them.
struct SessionMessagesPageArgs {
  std::string id;
  std::optional<std::int64_t> start;
  std::optional<std::uint64_t> count;
  std::optional<std::string> message_id;
  ManagerPtr mgr;
  static constexpr auto fields() {
    return std::tuple{arg("id", &SessionMessagesPageArgs::id),
                      arg("start", &SessionMessagesPageArgs::start),
                      arg("count", &SessionMessagesPageArgs::count),
                      arg("messageId", &SessionMessagesPageArgs::message_id),
                      state("mgr", &SessionMessagesPageArgs::mgr)};
  }
};

struct SessionRewindPointsArgs {
  ManagerPtr mgr;
  std::optional<std::string> session_id;
  static constexpr auto fields() {
    return std::tuple{state("mgr", &SessionRewindPointsArgs::mgr),
                      arg("sessionId", &SessionRewindPointsArgs::session_id)};
  }
};

// A journal row as the page reads it: every key the journal writes, with their values.
core::records::ChatMessage chat_message_record(const store::ChatMessageStored& message);

commands::Answer<std::vector<core::records::ChatMessage>> session_messages_command(
    SessionMessagesArgs args);
commands::Answer<core::records::ChatMessagesPage> session_messages_page_command(
    SessionMessagesPageArgs args);
commands::Answer<std::vector<RewindPoint>> session_rewind_points_command(
    SessionRewindPointsArgs args);

}  // namespace vorrel::session_manager::records
