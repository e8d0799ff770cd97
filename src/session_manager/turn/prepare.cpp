/*
 * Turns a send request into a PreparedTurn and moves the session record into its running state.
 * The checks and the attached chats come first, since they can refuse the request before the
 * record is touched. Then the record gets its new ids, the prompt is put together, and the user
 * message is written to the journal. If that write fails, the turn's fields are cleared again.
 * Lease changes are only noted in `after` for the caller to carry out.
 */
#include "session_manager/turn/prepare.hpp"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/turn/failure.hpp"
#include "store/journal_book.hpp"

namespace vorrel::session_manager {

namespace {

constexpr std::string_view kHostHint =
    "[Host hint \u2014 session lookup]\n"
    "This looks like a request to read a **Vorrel App / agent session** by UUID.\n"
    "Do **not** scan the whole home directory or assume Claude/Codex/Cursor storage first.\n"
    "Prefer, in order:\n"
    "1. Vorrel App journal: `~/Library/Application "
    "Support/zuz.urorazadi.vorrel-app/sessions/<id>/messages.json` (and `sessions_index.json` "
    "for meta).\n"
    "2. Vorrel agent-home: `\u2026/zuz.urorazadi.vorrel-app/agent-home/sessions/<encoded-cwd>/"
    "<agentSessionId>/` (chat_history.jsonl, updates.jsonl) \u2014 map app session id via "
    "sessions_index.agentSessionId.\n"
    "3. Only if missing there, try Claude/Codex/Cursor resume paths with a **narrow** query.\n"
    "Avoid unbounded `find ~` / multi-GB scans; use index files and known roots.\n"
    "[/Host hint]\n";

constexpr std::string_view kPriorContextHead =
    "[Prior conversation context \u2014 this chat continues an existing Vorrel App session. The "
    "agent process was restarted; use the following transcript for continuity ONLY. Rules: do "
    "NOT re-greet; do NOT restate, quote, or re-answer prior assistant turns; do NOT reprint the "
    "transcript in your reply; answer ONLY the new user message below.]\n\n";
constexpr std::string_view kPriorContextTail =
    "---\n\n[End of prior context. Continue with the user's new message below.]\n";

// The first 36-character window of the trimmed text that is all single bytes decides.
bool wants_host_hint(std::string_view request_text) {
  const std::string_view t = core::text::trim_unicode(request_text);
  // UTF-8 characters differ in length, so the window is moved by character through these offsets.
  // The text's size is added as a last entry to give the final window an end.
  std::vector<std::size_t> starts;  // byte offset of every character
  for (std::size_t i = 0; i < t.size();) {
    starts.push_back(i);
    std::size_t len = 1;
    core::text::decode_utf8_at(t, i, len);
    i += std::max<std::size_t>(len, 1);
  }
  starts.push_back(t.size());
  bool found = false;
  // A text of exactly 36 characters has 37 offsets, so c = 0 is its one window. With fewer
  // characters the loop does not run.
  for (std::size_t c = 0; c + 36 < starts.size(); ++c) {
    const std::size_t bytes = starts[c + 36] - starts[c];
    if (bytes == 36 && session_attach::is_uuid_shaped(t.substr(starts[c], 36))) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // A UUID alone is not enough; the text must also hold one of these words. Lowering it first lets
  // "Resume" match "resume".
  const std::string lower = core::text::ascii_lower(t);
  for (std::string_view word : {"会话", "session", "上下文", "继续", "resume", "复述", "历史"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Puts the transcripts of attached chats before the request's text. A chat that cannot be used is
// passed over, and the send goes on with the text alone if none is left. It becomes an error only
// when there is no text either.
std::expected<std::string, std::string> attached_context(const turn::TurnRequest& request,
                                                         const std::string& session_id) {
  std::vector<std::string> blocks;
  bool missing = false;
  // Skipped references use up a place too: if the first three are unusable, a fourth is not tried.
  const std::size_t examined = std::min<std::size_t>(request.chat_refs.size(), 3);
  for (std::size_t i = 0; i < examined; ++i) {
    const auto& ref = request.chat_refs[i];
    // The session's own chat is left out, since it would be attached to itself.
    if (ref.id == session_id || !session_attach::is_uuid_shaped(ref.id)) continue;
    if (!session_attach::journal_is_readable(ref.id)) {
      missing = true;
      continue;
    }
    auto messages = store::load_messages(ref.id);
    // Filtering before the expansion keeps the agent's messages from taking up room under the
    // limits below.
    if (ref.variant == session_attach::ChatRefVariant::UserOnly)
      std::erase_if(messages, [](const auto& m) { return m.role != "user"; });
    const std::size_t max = ref.variant == session_attach::ChatRefVariant::Full ? 40 : 16;
    auto transcript = session_attach::expand_chat_references(messages, {max, 2000, 14000, false});
    if (!transcript) continue;
    const std::string title = session_attach::attached_session_title(ref.id);
    blocks.push_back(fmt::format(
        "[Attached conversation \u2014 \"{}\" ({}). Context only.\nRules: do NOT re-greet; do "
        "NOT quote or reprint this transcript; do NOT re-answer prior turns; use it only as "
        "background for the user's new message below.]\n\n{}---\n[End of attached conversation "
        "\"{}\".]\n",
        title, ref.id, *transcript, title));
  }
  if (blocks.empty()) {
    if (request.text.empty() && !request.chat_refs.empty())
      return std::unexpected(missing ? "attached chat not found" : "no transcript");
    return request.text;
  }
  std::string joined;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i != 0) joined += "\n";
    joined += blocks[i];
  }
  std::string prompt = request.text.empty()
                           ? joined + "\nThe user attached the conversation(s) above as context."
                           : joined + "\n" + request.text;
  if (prompt.size() > request.text.size())
    logging::info(
        kTurnLogTarget,
        fmt::format("attached chat context ({} chars, {} id(s)) for session {}",
                    prompt.size() - request.text.size(), request.chat_refs.size(), session_id));
  return prompt;
}

// Clears what prepare_turn set for the turn. The record's state and prompt_submitted are not
// touched here, so the caller has to set them back itself.
void reset_turn_fields(SessionRecord& record, TurnScratch& scratch) {
  record.prompt_in_flight = false;
  record.turn_id.reset();
  record.streaming_message_id.reset();
  record.pending_stop_reason.reset();
  record.open_tool_ids.clear();
  scratch.reset();
}

}  // namespace

namespace turn {

std::string new_id() {
  auto id = store::new_uuid_v4();
  if (!id) throw std::runtime_error(id.error());  // no random source: nothing can go on
  return *id;
}

std::expected<PreparedTurn, std::string> prepare_turn(const TurnRequest& request,
                                                      SessionRecord& record, TurnScratch& scratch,
                                                      AfterLock& after) {
  const std::string& sid = record.session_id;
  if (request.expected_session_id && *request.expected_session_id != sid)
    return std::unexpected(fmt::format("CONNECT_FAILED: chat {} lost focus before send — retry",
                                       *request.expected_session_id));
  // Either sign is enough to refuse: a prompt already on its way or a phase that still holds the
  // turn. Going on would overwrite the running turn's ids.
  if (record.prompt_in_flight || TurnPhase::of(record).held())
    return std::unexpected(
        fmt::format("CONNECT_FAILED: chat {} is still running its previous turn", sid));
  // Done before begin_stream, so an unusable attachment leaves the record unchanged.
  auto prompt = attached_context(request, sid);
  if (!prompt) return std::unexpected(prompt.error());
  if (auto began = record.begin_stream(); !began) return std::unexpected(began.error());
  record.prompt_in_flight = true;
  record.prompt_submitted = true;
  record.last_active_at = core::clock().steady_now();
  record.turn_id = new_id();
  after.session_id = sid;
  after.begin_lease.emplace(record.meta.agent_session_id, *record.turn_id);

  scratch.reset();
  scratch.last_progress_at = record.last_active_at;
  record.streaming_message_id = new_id();
  record.pending_stop_reason.reset();
  record.open_tool_ids.clear();
  record.waiting_on_tool.reset();

  std::string prompt_text = std::move(*prompt);
  // An agent command ("/compact", …) must reach the agent as typed: the earlier conversation
  // goes with the next ordinary prompt instead.
  const bool agent_command = prompt_text.starts_with('/');
  if (record.needs_history_bootstrap && !agent_command) {
    // Loaded before the new message is written further down; otherwise that message would also
    // show up in the transcript of the earlier conversation.
    auto history = store::load_messages(sid);
    // The kept message is the new message, not the earlier conversation, and so are the failures
    // of its earlier sends.
    if (request.kept_message_id) {
      while (!history.empty() && process::send_failure_row(history.back())) history.pop_back();
      // The failure rows have to go first to bring the kept message to the end: u1, a1, u2 and a
      // failure row, with u2 kept, leave u1 and a1.
      if (!history.empty() && history.back().id == *request.kept_message_id) history.pop_back();
    }
    auto transcript = session_attach::expand_chat_references(history, {16, 2000, 14000, true});
    if (transcript) {
      const std::string preamble =
          std::string(kPriorContextHead) + *transcript + std::string(kPriorContextTail);
      prompt_text = preamble + "\n" + prompt_text;
      logging::info(kTurnLogTarget,
                    fmt::format("history bootstrap attached ({} chars) for session {}",
                                preamble.size(), sid));
    }
    // Cleared even when there was no transcript to attach, so this is tried once. A command skips
    // the whole block and leaves the flag set for the next prompt.
    record.needs_history_bootstrap = false;
  }
  // Tests the user's own text, not the built prompt, whose attached blocks carry session ids
  // themselves. Being added last, the hint stands in front of the history, the attached chats and
  // the text.
  if (wants_host_hint(request.text)) prompt_text = std::string(kHostHint) + "\n" + prompt_text;

  store::ChatMessageStored user;
  // Reusing the kept message's id makes the upsert below address that message again instead of
  // adding a second one.
  user.id =
      request.kept_message_id ? *request.kept_message_id : request.message_id.value_or(new_id());
  user.role = "user";
  // The journal gets the display text; the history, attached chats and hint added for the agent
  // stay out of it.
  user.content = request.display_text;
  user.attachments = request.attachments;
  user.created_at = core::clock().now();
  if (auto written = store::journal_book::upsert(sid, user, store::Durability::Soon); !written) {
    // Only the two running states go back to Ready; another state is left as it is.
    if (record.state == TurnState::Streaming || record.state == TurnState::AwaitingPermission)
      record.state = TurnState::Ready;
    record.prompt_submitted = false;
    reset_turn_fields(record, scratch);
    // The begun lease is withdrawn and clearing is asked for instead, so that no lease is left for
    // a turn that did not start.
    after.begin_lease.reset();
    after.clear_lease = true;
    return std::unexpected("JOURNAL_WRITE_FAILED: " + written.error());
  }

  PreparedTurn prepared;
  prepared.backend = record.backend;
  prepared.session_id = sid;
  prepared.prompt_text = std::move(prompt_text);
  // Both ids were set above and are reset only on the failure path, which has already returned, so
  // they hold values here.
  prepared.turn_id = *record.turn_id;
  prepared.stream_message_id = *record.streaming_message_id;
  prepared.agent_session_id = record.meta.agent_session_id;
  prepared.agent = record.agent;
  prepared.user_message = std::move(user);
  return prepared;
}

}  // namespace turn

}  // namespace vorrel::session_manager
