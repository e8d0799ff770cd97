/*
 * Closes a streamed turn so that the record, the journal and the page agree on how it ended.
 * `finish_turn` holds off while a prompt, a gate or a tool call is open, then flushes the last
 * delta, checkpoints the reply and either writes a cancelled marker or just clears the lease. The
 * rows after the last user message count as the turn, and they are searched for a closing row
 * before a marker is added. Tool calls still open are ended with the turn and keep their rows. The
 * scratch is reset last, because the earlier steps read it.
 */
#include "session_manager/stream/turn_end.hpp"
#include "core/results/session.hpp"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/registry/tool_ledger_track.hpp"
#include "session_manager/stream/reply.hpp"
#include "session_manager/turn/prepare.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/journal_slice.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager::stream {

// Matching is exact and case-sensitive once the reason is trimmed. An empty reason becomes
// `cancelled`, while an unlisted one such as `max_tokens` passes through unchanged.
std::string canonical_stop_reason(std::string_view reason) {
  const std::string_view t = core::text::trim(reason);
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> kAliases = {
      {"user_stop", {"user", "user_stop", "user_cancel", "cancelled_by_user"}},
      {"cancelled", {"", "stop", "canceled", "cancelled", "turn_cancelled"}},
      {"permission_denied",
       {"denied", "reject", "permission_deny", "permission_denied", "unknown_permission",
        "permission_rejected"}},
      {"error", {"error", "failed", "turn_error"}},
      {"stall", {"stall", "stream_stall", "idle_timeout"}},
      {"agent_exit", {"agent", "agent_exit", "process_exit"}},
      {"provider_route", {"provider_route", "models_aux"}},
      {"host_exit", {"host_exit"}},
      {"cli_upgrade", {"cli_upgrade"}},
      {"app_update", {"app_update"}},
      {"account_auth", {"account_auth"}},
      {"session_data_mode", {"session_data_mode"}},
  };
  for (const auto& [canonical, aliases] : kAliases)
    if (std::find(aliases.begin(), aliases.end(), t) != aliases.end())
      return std::string(canonical);
  // The result is written behind the `|` of the marker's content, so a reason with other
  // characters, such as `a|b` or a whole sentence, is reduced to `cancelled` and cannot add fields
  // or lines there.
  const bool word = std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return word ? std::string(t) : "cancelled";
}

namespace {

// The rows after the last row `is_mark` holds for (every row, `found` false, without one), read
// from the journal's end: a long chat is not read whole at each turn's end.
struct RowsSince {
  std::vector<store::ChatMessageStored> rows;
  bool found = false;
};

// Looks at the last 64 rows, then 256, then 1024, until the mark lies in the window or the window
// covers the whole journal. Each pass loads its window afresh and drops the shorter one.
template <class IsMark>
RowsSince rows_since_last(std::string_view session_id, IsMark is_mark) {
  for (std::uint64_t n = 64;; n *= 4) {
    auto rows = store::load_messages_range(session_id, {.last = n});
    const auto mark = std::find_if(rows.rbegin(), rows.rend(), is_mark);
    // `base()` of a reverse iterator points just past the row it stands on, so the marked row is
    // left out: with the mark at index 2 of 5 rows, rows 3 and 4 are returned.
    if (mark != rows.rend())
      return {{std::make_move_iterator(mark.base()), std::make_move_iterator(rows.end())}, true};
    // Fewer rows than asked for means the journal's start was reached. A journal of exactly 64
    // rows without a mark takes one more pass, which asks for 256 and gets 64.
    if (rows.size() < n) return {std::move(rows), false};
  }
}

// The messages after the last user message (all of them without one).
std::vector<store::ChatMessageStored> since_last_user(std::string_view session_id) {
  return rows_since_last(session_id, [](const auto& m) { return m.role == "user"; }).rows;
}

}  // namespace

// Any one closing row is enough: a marker field, the marker's text in the content, or an assistant
// error. A turn holding only a normal reply, or no rows after the user's message, is still open.
bool journal_turn_closed(std::string_view session_id) {
  for (const auto& m : since_last_user(session_id)) {
    if (m.marker &&
        (*m.marker == "turn_end" || *m.marker == "end_of_turn" || *m.marker == "turn_cancelled"))
      return true;
    if (m.content.starts_with("turn_cancelled") || m.content.starts_with("turn_end|")) return true;
    // A turn that failed ends in its error record (the prompt's error, a provider give-up).
    if (m.role == "assistant" && m.is_error) return true;
  }
  return false;
}

// Open tools are ended before the closed check, so they are settled even when the turn already has
// its closing row. The reply's forced checkpoint comes before the marker is written, so that a
// reply not yet in the journal is stored ahead of the marker.
void record_turn_cancelled(SessionRecord& record, TurnScratch& scratch, App& app,
                           std::string_view reason, AfterLock& after) {
  const std::string& sid = record.session_id;
  after.session_id = sid;
  // The turn's open tool calls end with it, in the turn they belong to.
  end_open_tools(record, scratch, app, after);
  // A turn that already ended in a marker or an error row gets no second marker and no second
  // event.
  if (journal_turn_closed(sid)) return;
  if (auto snap = assistant_snapshot(record, scratch, true, false)) append_journal_and_meta(*snap);
  const std::string canonical = canonical_stop_reason(reason);
  // When the agent or the host went away the lease is marked interrupted; for any other reason it
  // is cleared. The flag is only set here and acted on after the lock is released.
  if (canonical == "agent_exit" || canonical == "host_exit")
    after.interrupt_lease = true;
  else
    after.clear_lease = true;
  store::ChatMessageStored marker;
  marker.id = turn::new_id();
  marker.role = "tool";
  marker.content = "turn_cancelled|" + canonical;
  marker.marker = "turn_cancelled";
  marker.created_at = core::clock().now();
  // A stop the user asked for, or a plain cancel, is not an error. Other reasons, such as
  // `permission_denied`, `max_tokens` or `agent_exit`, flag the marker as one.
  marker.is_error = canonical != "user_stop" && canonical != "cancelled";
  if (auto written = store::journal_book::upsert(sid, marker, store::Durability::Soon); !written)
    logging::error(kJournalLogTarget, "turn-cancelled journal append failed: " + written.error(),
                   {{"session", sid}});
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  (void)store::index_book::patch_deferred(sid, touch);
  after.force_journal = true;
  // The event repeats the id and content of the stored row, so what the page adds and what the
  // journal holds are the same message.
  after.emit(app, core::events::kSessionTurnMarker,
             core::records::TurnMarker{.session_id = sid,
                                       .message_id = marker.id,
                                       .marker = "turn_cancelled",
                                       .reason = std::string(canonical),
                                       .content = marker.content});
}

// For `tool_step|running|bash|ls` this gives `running`. The status ends at the next `|` or line
// break, whichever comes first, and runs to the end of the text when there is neither. The result
// views the caller's text and must not outlive it.
std::string_view tool_step_status(std::string_view content) {
  constexpr std::string_view kHead = "tool_step|";
  if (!content.starts_with(kHead)) return {};
  content.remove_prefix(kHead.size());
  return content.substr(0, std::min(content.find('|'), content.find('\n')));
}

namespace {

// "tool_step|status|name|headline" (and further lines) with its status replaced.
std::string step_with_status(std::string step, std::string_view status) {
  // With `cancelled`, `tool_step|running|bash|ls` becomes `tool_step|cancelled|bash|ls`. Text
  // without the head, or with no `|` after its status, has no name to keep, so
  // `tool_step|cancelled|tool|` takes its place; that covers the empty text of a call that never
  // reported.
  constexpr std::string_view kHead = "tool_step|";
  if (!step.starts_with(kHead)) return std::string(kHead) + std::string(status) + "|tool|";
  const auto end = step.find('|', kHead.size());
  if (end == std::string::npos) return std::string(kHead) + std::string(status) + "|tool|";
  return step.replace(kHead.size(), end - kHead.size(), status);
}

// A call ended while open keeps its card in the saved chat, ended: its row, with the text of its
// last report, unless the journal has one already; the page's card of it is told so.
void end_open_tool(const SessionRecord& record, TurnScratch& scratch,
                   const std::string& tool_call_id, App* app, AfterLock* after) {
  const std::string& sid = record.session_id;
  store::ChatMessageStored row;
  row.id = "tool-" + tool_call_id;
  const auto card = scratch.open_tool_cards.find(tool_call_id);
  // Without `app` and `after`, the defaults of `prune_orphan_open_tools`, only the journal row is
  // ended and no card event is queued.
  if (app && after && card != scratch.open_tool_cards.end()) {
    auto ended = std::move(card->second);
    ended.status = kEndedToolStatus;
    after->emit_with_mirror(*app, core::events::kSessionTool, ended);
  }
  const auto step = scratch.open_tool_steps.find(tool_call_id);
  std::string last = step != scratch.open_tool_steps.end() ? std::move(step->second) : "";
  // A row the journal holds of the call already keeps its place; a finished one stays as it is.
  if (auto stored = store::journal_book::find(sid, row.id)) {
    // A final status in the journal outranks the host's ending: a call that finished is not
    // rewritten as cancelled.
    if (events::is_final_tool_status(tool_step_status(stored->content))) return;
    // Taking over the whole stored row keeps its creation time and other fields. Its content is
    // used only when the scratch has no later report, so the name and headline survive either way.
    row = std::move(*stored);
    if (last.empty()) last = std::move(row.content);
  } else {
    row.created_at = core::clock().now();
  }
  row.role = "tool";
  row.content = step_with_status(std::move(last), kEndedToolStatus);
  row.marker = "tool_step";
  // A call cut short by the host is shown as ended, not as failed.
  row.is_error = false;
  if (auto written = store::journal_book::upsert(sid, row, store::Durability::Soon); !written)
    logging::error(kJournalLogTarget, "ended tool journal append failed: " + written.error(),
                   {{"session", sid}, {"tool", tool_call_id}});
}

}  // namespace

// Works from the journal alone, with no record or scratch, and looks only at the rows after the
// last user message. Rows that are already final are skipped, and a failed write is logged without
// stopping the rows after it.
void end_stored_open_tools(std::string_view session_id) {
  for (auto& row : since_last_user(session_id)) {
    if (row.role != "tool" || !row.content.starts_with("tool_step|") ||
        events::is_final_tool_status(tool_step_status(row.content)))
      continue;
    row.content = step_with_status(std::move(row.content), kEndedToolStatus);
    row.is_error = false;
    if (auto written = store::upsert_message(session_id, row); !written)
      logging::error(kJournalLogTarget, "ended tool journal update failed: " + written.error(),
                     {{"session", std::string(session_id)}, {"tool", row.id}});
  }
}

// The ids are walked first and the containers cleared afterwards, because `end_open_tool` takes
// each call's card and last text from the scratch.
void end_open_tools(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  for (const auto& id : record.open_tool_ids) end_open_tool(record, scratch, id, &app, &after);
  record.open_tool_ids.clear();
  scratch.open_tool_steps.clear();
  scratch.open_tool_cards.clear();
  scratch.tool_started_at.clear();
}

// A call leaves the open set for one of two reasons: the journal shows it finished, or it has been
// open for 90 seconds. A call started 89 seconds ago with no final row stays, and keeps
// `finish_turn` waiting.
void prune_orphan_open_tools(SessionRecord& record, TurnScratch& scratch, SteadyTime now, App* app,
                             AfterLock* after) {
  // The journal is read whole below, so a turn without open calls returns before that cost.
  if (record.open_tool_ids.empty()) return;
  std::set<std::string> closed;
  for (const auto& m : store::load_messages(record.session_id)) {
    if (m.role != "tool" || !m.id.starts_with("tool-") || !m.content.starts_with("tool_step|"))
      continue;
    // Row ids are the call id behind `tool-`, so dropping five characters turns `tool-abc` back
    // into `abc`, the form used in `open_tool_ids`.
    if (events::is_final_tool_status(tool_step_status(m.content))) closed.insert(m.id.substr(5));
  }
  for (auto it = record.open_tool_ids.begin(); it != record.open_tool_ids.end();) {
    // This has to be a copy: the erase below destroys the element, and the id is still needed for
    // the log line.
    const std::string id = *it;
    auto started = scratch.tool_started_at.find(id);
    // A call with no recorded start is aged from the turn's last progress instead, so it too can
    // reach the limit.
    const SteadyTime since =
        started != scratch.tool_started_at.end() ? started->second : scratch.last_progress_at;
    const bool old = now >= since && now - since >= std::chrono::seconds(90);
    if (!closed.contains(id) && !old) {
      ++it;
      continue;
    }
    // A call the journal already shows finished needs no new row and is only remembered as
    // finished. One that is merely old is ended with a cancelled row.
    if (closed.contains(id))
      scratch.finished_tool_ids.insert(id);
    else
      end_open_tool(record, scratch, id, app, after);
    scratch.tool_started_at.erase(id);
    scratch.open_tool_cards.erase(id);
    it = record.open_tool_ids.erase(it);
    logging::info(kJournalLogTarget, "pruned orphan open_tool_id (stall heal)",
                  {{"session", record.session_id}, {"tool", id}});
  }
}

namespace {

// Suspects an empty run when the scratch saw no tool event, no text, no model output and no
// reported error, and the stop was not a cancel. `ask` mode is never reported. The journal is then
// consulted, since a reply may have been stored there already.
std::optional<EmptyRun> empty_run_check(const SessionRecord& record, const TurnScratch& scratch,
                                        const std::string& stop) {
  const std::string mode = record.mode.value_or("agent");
  const bool candidate = scratch.tool_event_count == 0 &&
                         core::text::trim_unicode(scratch.pending_text).empty() &&
                         !scratch.saw_model_output && mode != "ask" &&
                         !scratch.turn_error_reported && stop != "stop" && stop != "cancelled";
  if (!candidate) return std::nullopt;
  // User rows with blank content do not count as the start of the turn here, unlike in
  // `since_last_user`. Without any user text there is nothing to compare against, and the run is
  // reported on the scratch's word alone.
  const auto since = rows_since_last(record.session_id, [](const auto& m) {
    return m.role == "user" && !core::text::trim_unicode(m.content).empty();
  });
  if (since.found) {
    for (const auto& m : since.rows) {
      if (m.role == "assistant" && !m.is_error && !core::text::trim_unicode(m.content).empty()) {
        logging::debug(kJournalLogTarget,
                       "empty-run suppressed: journal already has assistant after last user",
                       {{"session", record.session_id}});
        return std::nullopt;
      }
    }
  }
  return EmptyRun{.session_id = record.session_id, .stop_reason = stop, .mode = mode};
}

}  // namespace

// Can be called repeatedly: while something still holds the turn open it returns with `finished`
// false and leaves the stop reason pending, so a later call can complete the turn.
FinishResult finish_turn(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  if (!record.pending_stop_reason) return {};
  if (record.prompt_in_flight) return {};
  // With no turn id and a record already `Ready` there is no turn to end. The leftover reason is
  // dropped so that it cannot end the next turn.
  if (!record.turn_id && record.state == TurnState::Ready) {
    record.pending_stop_reason.reset();
    return {};
  }
  // Pruning comes before the check for open tools, so a call whose end was never reported delays
  // the turn only until it is 90 seconds old.
  prune_orphan_open_tools(record, scratch, core::clock().steady_now(), &app, &after);
  if (record.state == TurnState::AwaitingPermission || record.pending_plan_request ||
      record.pending_question_request || !record.open_tool_ids.empty())
    return {};
  // Copied because the pending reason is reset below, while the copy is still needed for the
  // marker and the log.
  const std::string stop = *record.pending_stop_reason;
  // The empty-run check has to precede the flush, the checkpoint and the reset, since it judges by
  // the pending text and counters of the scratch as the turn left them.
  FinishResult result{true, empty_run_check(record, scratch, stop)};

  record.pending_stop_reason.reset();
  // Set before the flush, so that the last delta sent carries the end of the stream.
  if (scratch.pending_delta) scratch.pending_delta->done = true;
  flush_stream_delta(record, scratch, app, after);
  if (auto snap = assistant_snapshot(record, scratch, true, false)) append_journal_and_meta(*snap);

  after.session_id = record.session_id;
  after.force_journal = true;
  const std::string lowered = core::text::ascii_lower(core::text::trim(stop));
  if (lowered == "stop" || lowered == "canceled" || lowered == "cancelled") {
    // A cancel may really be a refused permission. The turn's rows are searched for the phrases
    // that tell so, and one match is enough to record `permission_denied` in place of `cancelled`.
    std::string reason = "cancelled";
    for (const auto& m : since_last_user(record.session_id)) {
      const std::string content = core::text::ascii_lower(m.content);
      if (content.find("unknown permission option") != std::string::npos ||
          content.find("failed to request permission") != std::string::npos ||
          content.find("permission_rejected") != std::string::npos)
        reason = "permission_denied";
    }
    record_turn_cancelled(record, scratch, app, reason, after);
  } else if (lowered == "max_tokens" || lowered == "max_turn_requests" || lowered == "refusal") {
    // The agent ended the reply on its own for a reason the reader must be told: the model's
    // output limit, its limit of requests in one turn, or a refusal. The chat goes on as after
    // any end, with the reason marked under the reply.
    record_turn_cancelled(record, scratch, app, lowered, after);
  } else {
    // An ordinary end writes no marker; the reply itself closes the turn for the reader.
    after.clear_lease = true;
  }

  if (record.state == TurnState::Streaming || record.state == TurnState::AwaitingPermission)
    record.state = TurnState::Ready;
  record.streaming_message_id.reset();
  record.turn_id.reset();
  record.open_tool_ids.clear();
  logging::info(kJournalLogTarget, "acp turn finished after deferred prompt_complete stop=" + stop);
  // Comes after the steps above that read the scratch; from here nothing of the ended turn is
  // carried into the next one.
  scratch.reset();
  return result;
}

// Does nothing without a report. The event goes out at once through the emitter, not through
// `AfterLock`.
void emit_turn_empty_run(App& app, const std::optional<EmptyRun>& report) {
  if (!report) return;
  logging::info(
      kJournalLogTarget,
      "turn ended with no assistant body and zero tool calls (soft empty-run signal)",
      {{"session", report->session_id}, {"stop", report->stop_reason}, {"mode", report->mode}});
  app.emitter().emit(core::events::kSessionTurnEmptyRun, *report);
}

}  // namespace vorrel::session_manager::stream
