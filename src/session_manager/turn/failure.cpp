/*
 * Handles the ways a turn goes wrong: a message that could not be sent, an error during the turn,
 * a provider that keeps failing, and an agent process that exits. Raw error text is cut down to a
 * short summary, stored as an assistant error row and told to the page with the same id and
 * content. That row also closes the turn for `stream::journal_turn_closed`. `fail_turn` writes it
 * before `end_turn_state` clears the turn's fields, while `settle_record_after_agent_exit` saves
 * the partial reply and leaves a cancelled marker instead.
 */
#include "session_manager/turn/failure.hpp"
#include "core/results/session.hpp"

#include <string.h>

#include <algorithm>

#include <fmt/format.h>

#include "acp_client/errors.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/registry/phase.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/stream/turn_end.hpp"
#include "session_manager/turn/prepare.hpp"
#include "store/journal_book.hpp"
#include "store/journal_slice.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager::process {

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Removes terminal sequences of the form ESC `[` ... letter, so a coloured `ESC[31mred` becomes
// `red`. An ESC not followed by `[` is kept, and a sequence with no closing letter swallows the
// rest of the text.
std::string strip_escape_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() &&
             !((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z')))
        ++j;
      i = j;  // the letter (or the end) closes the sequence
      continue;
    }
    out += text[i];
  }
  return out;
}

// Weighs a text by its length, with a large bonus for a link and a smaller one for several lines.
// A 120-byte text with a link scores 620 and beats a single line of 600 bytes.
std::size_t score(std::string_view text) {
  std::size_t s = text.size();
  if (contains(text, "https://") || contains(text, "http://")) s += 500;
  if (contains(text, "\n")) s += 100;
  return s;
}

}  // namespace

// Everything from `stderr:` on is dropped, so `exit 1; stderr: trace` gives `exit 1`, and a
// message that starts with `stderr:` gives an empty summary. Two known failures are returned as
// fixed codes instead of text.
std::string turn_error_summary(std::string_view message) {
  std::string_view t = core::text::trim_unicode(message);
  if (auto at = t.find("; stderr:"); at != std::string_view::npos)
    t = t.substr(0, at);
  else if (auto at2 = t.find("stderr:"); at2 != std::string_view::npos)
    t = t.substr(0, at2);
  const std::string cleaned = strip_escape_sequences(t);
  // Trimmed a second time, because removing escape sequences can leave blanks at the ends.
  std::string text(core::text::trim_unicode(cleaned));
  const std::string lower = core::text::ascii_lower(text);
  if (contains(lower, "rpc timeout") && contains(lower, "session/prompt")) return "turn_timeout";
  if (contains(lower, "rpc channel closed")) return "agent_disconnected";
  // The limit is in bytes, and the cut falls on a character boundary so that no UTF-8 sequence is
  // split.
  if (text.size() > 160) return core::text::cut_at_char_boundary(std::move(text), 160) + "\u2026";
  return text;
}

std::string turn_error_content(std::string_view code, std::string_view summary) {
  if (summary.empty()) return fmt::format("**{}**", code);
  return fmt::format("**{}**\n\n{}", code, summary);
}

// Serves a failure that came before any turn: it needs no record or scratch, and emits its event
// directly.
void record_send_failure(App& app, const std::string& session_id, std::string_view error) {
  // The code the connect answered with leads its words; a failure without one is the connect's.
  std::string_view code = "CONNECT_FAILED", words = error;
  // `NO_AGENT: not found` gives the code `NO_AGENT` and the words `not found`, while `Spawn: not
  // found` keeps `CONNECT_FAILED` and the whole text. The test for a colon past position 0 matters
  // because `all_of` holds for an empty range.
  if (const auto colon = error.find(':');
      colon != std::string_view::npos && colon > 0 &&
      std::all_of(error.begin(), error.begin() + colon,
                  [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; })) {
    code = error.substr(0, colon);
    words = core::text::trim(error.substr(colon + 1));
  }
  // Under the message it kept (a chat that is gone, or one whose message was not kept, has none).
  const auto last = store::load_messages_range(session_id, {.last = 1});
  if (last.empty() || last.back().role != "user") return;
  store::ChatMessageStored m;
  m.id = turn::new_id();
  m.role = "assistant";
  const std::string summary = turn_error_summary(words);
  m.content = turn_error_content(code, summary);
  m.created_at = core::clock().now();
  m.is_error = true;
  m.marker = std::string(kSendFailureMarker);
  if (auto written = store::journal_book::upsert(session_id, m, store::Durability::Soon);
      !written) {
    logging::error(kProcessLogTarget, "send-failure journal append failed: " + written.error(),
                   {{"session", session_id}});
    // Without a stored row the page is not told either, so it never shows an error that the
    // journal lacks.
    return;
  }
  app.emitter().emit(core::events::kSessionTurnError,
                     core::records::TurnError{.session_id = session_id,
                                              .message_id = m.id,
                                              .code = std::string(code),
                                              .message = summary,
                                              .content = m.content});
}

// The flush comes first, while the pending delta and the turn's ids still exist. `record.state` is
// not changed here, so setting it is left to the caller.
void end_turn_state(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  stream::flush_stream_delta(record, scratch, app, after);
  record.prompt_in_flight = false;
  record.turn_id.reset();
  record.streaming_message_id.reset();
  record.pending_stop_reason.reset();
  record.pending_plan_request.reset();
  record.pending_question_request.reset();
  record.open_tool_ids.clear();
  scratch.reset();
}

void fail_turn(SessionRecord& record, TurnScratch& scratch, App& app, const SessionError& error,
               AfterLock& after) {
  const std::string& sid = record.session_id;
  // The error takes the id of the message being streamed when there is one, so the upsert lands on
  // the reply's own row instead of adding a second. The id is copied because `end_turn_state`
  // resets the field before the event is built.
  const std::string message_id = record.streaming_message_id.value_or(turn::new_id());
  const std::string summary = turn_error_summary(error.message);
  const std::string content = turn_error_content(error.code_text(), summary);

  store::ChatMessageStored m;
  m.id = message_id;
  m.role = "assistant";
  m.content = content;
  m.created_at = core::clock().now();
  m.is_error = true;
  if (auto written = store::journal_book::upsert(sid, m, store::Durability::Soon); !written)
    logging::error(kProcessLogTarget, "turn-error journal append failed: " + written.error(),
                   {{"session", sid}});
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  // A missing index row is only a warning; the turn is still failed and the page still told.
  if (!store::index_book::patch_deferred(sid, touch))
    logging::warn(kProcessLogTarget, "turn-error metadata update failed: session not found",
                  {{"session", sid}});
  record.meta.updated_at = m.created_at;
  after.session_id = sid;
  after.force_journal = true;

  // Runs before the error event is queued, so the last delta reaches `after` ahead of the error.
  end_turn_state(record, scratch, app, after);
  after.emit(app, core::events::kSessionTurnError,
             core::records::TurnError{.session_id = sid,
                                      .message_id = message_id,
                                      .code = std::string(error.code_text()),
                                      .message = summary,
                                      .content = content});
}

// Chooses between two texts for the same thing, where `|tool` marks one that carries only the
// generic tool name. A first text with that mark gives way to a second that lacks it, whatever
// their lengths, and the reverse swap is refused. Other pairs are decided by `score`, and a tie
// keeps the first.
bool prefer_second_text(std::string_view first, std::string_view second) {
  if (first == second) return false;
  const bool first_has_tool = contains(first, "|tool");
  const bool second_tool_line = contains(second, "|tool\n");
  const bool second_ends_tool = second.ends_with("|tool");
  // Here the second text has the generic name on a line with more text below it. It can win only
  // over a first text that is generic too, and then only by score.
  if (second_tool_line) {
    if (!first_has_tool) return false;
  } else {
    if (first_has_tool && !second_ends_tool) return true;
    if (!first_has_tool && second_ends_tool) return false;
  }
  return score(first) < score(second);
}

}  // namespace vorrel::session_manager::process

namespace vorrel::session_manager::events {

namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// A timeout counts only when the text ties it to connecting or sending: `connect timed out` is a
// network failure, `tool timed out` is not.
bool network_failure(std::string_view reason) {
  if (reason.empty()) return false;
  const std::string r = core::text::ascii_lower(reason);
  for (std::string_view marker :
       {"error sending request", "connection reset", "connection refused", "network is unreachable",
        "name or service not known", "dns error", "failed to lookup address", "no route to host"})
    if (has(r, marker)) return true;
  if (has(r, "timed out") && (has(r, "connect") || has(r, "sending request"))) return true;
  return has(r, "timeout") && has(r, "connect");
}

}  // namespace

// Keeps the budget between 1 and the host's cap, so a reported 0 still allows one attempt.
std::uint32_t effective_retry_budget(std::uint32_t max_retries) {
  if (max_retries == 0) return 1;
  return std::min(max_retries, kProviderHostCap);
}

// The tests run from the firmest sign to the weakest: a status that says the provider gave up, an
// exhausted quota, a network failure from the third attempt on, and last the attempt count against
// the budget.
bool retry_should_give_up(std::uint32_t attempt, std::uint32_t max_retries, std::string_view status,
                          std::string_view reason) {
  // The markers are ASCII: ASCII lower-casing finds them wherever full case folding would.
  const std::string s = core::text::ascii_lower(status);
  for (std::string_view marker : {"exhaust", "gave_up", "give_up", "abort"})
    if (has(s, marker)) return true;
  if (acp_client::is_quota_exhausted(reason)) return true;
  if (network_failure(reason) && attempt >= 3) return true;
  std::uint32_t cap = effective_retry_budget(max_retries);
  // A status that reports failure shortens the budget to two thirds, rounded down: a cap of 6
  // becomes 4. A cap of 1 would become 0, which the lower bound lifts back to 1.
  if (has(s, "fail") || s == "error") cap = std::max<std::uint32_t>(1, 2 * cap / 3);
  return attempt >= cap;
}

// An exhausted quota gets its own code and detail, because further attempts do not help there.
// Other reasons are reported as `NETWORK_PROVIDER`, with the reason appended unless it is blank.
SessionError provider_failure_error(std::uint32_t attempt, std::uint32_t budget,
                                    std::string_view reason) {
  if (acp_client::is_quota_exhausted(reason))
    return {SessionErrorCode::QUOTA_EXCEEDED, acp_client::extract_quota_detail(reason)};
  const SessionErrorCode code = SessionErrorCode::NETWORK_PROVIDER;
  if (core::text::trim_unicode(reason).empty())
    return {code,
            fmt::format("Provider request failed after {} attempts (budget {})", attempt, budget)};
  return {code, fmt::format("Provider request failed after {} attempts (budget {}): {}", attempt,
                            budget, reason)};
}

std::string retries_exhausted_text(std::string_view reason) {
  if (acp_client::is_quota_exhausted(reason))
    return fmt::format("included usage exhausted: {}", acp_client::extract_quota_detail(reason));
  return fmt::format("provider retries exhausted (host cap {})", kProviderHostCap);
}

// `where` is put directly before the cause, so it must bring its own separator: `connect, ` with
// code 1 gives `Agent process exited (connect, code 1)`. An exit code wins over a signal when both
// are given.
std::string agent_exit_text(std::optional<std::int32_t> code, std::optional<std::int32_t> signal,
                            std::string_view where) {
  if (code) return fmt::format("Agent process exited ({}code {})", where, *code);
  if (signal) {
    // Gives the name without its prefix, `KILL` for signal 9, hence the `SIG` in the format. It is
    // null for a number with no known name, and then the number is printed.
    const char* abbrev = ::sigabbrev_np(*signal);
    return abbrev ? fmt::format("Agent process exited ({}signal SIG{})", where, abbrev)
                  : fmt::format("Agent process exited ({}signal {})", where, *signal);
  }
  return fmt::format("Agent process exited ({}EOF/unknown status)", where);
}

void fail_with_agent_crashed(SessionRecord& record, std::string message) {
  (void)record.fail_with({SessionErrorCode::AGENT_CRASHED, std::move(message)});
}

// Forces the checkpoint, so the text streamed so far is saved whatever the interval; nothing is
// written when there is no snapshot.
void commit_pending_assistant(SessionRecord& record, TurnScratch& scratch) {
  if (auto snap = stream::assistant_snapshot(record, scratch, true, false))
    stream::append_journal_and_meta(*snap);
}

// Saves what the agent had sent before clearing the turn: flush, checkpoint, marker, then the
// gates. Returns whether a turn was running, which only the state on entry can tell.
bool settle_record_after_agent_exit(SessionRecord& r, SessionOwner& owner, App& app,
                                    AfterLock& after,
                                    std::vector<core::records::OpenGates>& notices) {
  TurnScratch& s = owner.turn;
  stream::flush_stream_delta(r, s, app, after);
  commit_pending_assistant(r, s);
  // A connect that ended with its agent started no turn: it leaves no turn marker, and its
  // error names what refused it.
  const bool mid_turn = TurnPhase::of(r).running();
  // Must precede the clearing below, since it ends the open tool calls from the record's ids and
  // the scratch, and marks the lease interrupted.
  if (mid_turn) stream::record_turn_cancelled(r, s, app, "agent_exit", after);
  // Gates that were open are closed along with the plan bar, and their notice is handed to the
  // caller through `notices`.
  if (auto gate = take_open_gates(r, owner.gates)) {
    control::settle_plan_chrome(r.session_id);
    notices.push_back(std::move(*gate));
  }
  r.agent.reset();
  r.open_tool_ids.clear();
  s.finished_tool_ids.clear();
  s.tool_started_at.clear();
  r.pending_stop_reason.reset();
  r.streaming_message_id.reset();
  r.turn_id.reset();
  r.prompt_in_flight = false;
  return mid_turn;
}

std::optional<core::records::OpenGates> take_open_gates(SessionRecord& record,
                                                        gates::GateExtras& gates) {
  // The requests of an agent that is gone are void, also those no gate shows any more; the next
  // agent numbers its own from the start.
  gates.open_permissions.clear();
  gates.waiting_permissions.clear();
  gates.waiting_questions.clear();
  gates.waiting_plans.clear();
  // Built while the pending requests are still in the record, because it describes them. Null
  // means no gate was showing, although the waiting requests above are dropped in either case.
  auto entry = control::permissions_invalidated_payload(record);
  if (!entry) return std::nullopt;
  record.pending_permission_request.reset();
  record.pending_plan_request.reset();
  record.pending_question_request.reset();
  gates.pending_permission.reset();
  gates.pending_permission_raw.reset();
  gates.pending_permission_tool_name.reset();
  gates.pending_ask_user.reset();
  return entry;
}

// Several parked entries may share one process key, and all of them are removed together.
void remove_all_for_key(ParkedAgents& parked, std::string_view key) {
  std::erase_if(parked.entries, [&](const auto& entry) { return entry.second.process_key == key; });
}

}  // namespace vorrel::session_manager::events
