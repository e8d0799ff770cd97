/*
 * Carries one agent turn through its record, scratch state and journal: it builds the prompt,
 * opens the turn, streams and checkpoints the reply, and closes the turn as finished or cancelled.
 * `prepare_turn` opens it, snapshots and deltas follow, and `finish_turn` or
 * `record_turn_cancelled` books the end. Lease writes, the forced commits and most events are only
 * noted in an `AfterLock`, whose `run` the caller makes once the session's lock is released. The
 * steps share `TurnScratch`, so whatever must be kept from it is taken before it is reset.
 */
#include "session_manager/turn/turn_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "session_manager/turn/lease.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager {

namespace {

SteadyTime steady_now() {
  return core::clock().steady_now();
}

// Goes in front of the whole prompt, the earlier transcript included, and only when
// `wants_host_hint` accepts the text the user sent.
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

// Head and tail enclose the chat's own transcript when `needs_history_bootstrap` is set, so that
// the agent can tell old turns from the message it has to answer.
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
  // Windows are counted in characters and cut in bytes, so both offsets of a window come from this
  // table and no multi-byte character is split.
  std::vector<std::size_t> starts;  // byte offset of every character
  for (std::size_t i = 0; i < t.size();) {
    starts.push_back(i);
    std::size_t len = 1;
    core::text::decode_utf8_at(t, i, len);
    // At least one byte is passed each round, so a decode that reports length zero cannot hold the
    // loop in place.
    i += std::max<std::size_t>(len, 1);
  }
  // The end offset closes the last window: a text of exactly 36 characters gives 37 entries, and c
  // = 0 is then still examined.
  starts.push_back(t.size());
  bool found = false;
  for (std::size_t c = 0; c + 36 < starts.size(); ++c) {
    const std::size_t bytes = starts[c + 36] - starts[c];
    // 36 characters in 36 bytes means that each is a single byte; a window with a wider character
    // is passed over and the search moves on by one character.
    if (bytes == 36 && session_attach::is_uuid_shaped(t.substr(starts[c], 36))) {
      found = true;
      break;
    }
  }
  if (!found) return false;
  // An id alone is not enough: one of these words must stand somewhere in the text too. Lowering
  // touches ASCII only, so "Session" matches while the Chinese words are compared as they are.
  const std::string lower = core::text::ascii_lower(t);
  for (std::string_view word : {"会话", "session", "上下文", "继续", "resume", "复述", "历史"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

// Puts a block for each attached chat in front of the user's text. A reference that gives no block
// is dropped silently as long as there is text to send; an error comes back only when the text is
// empty, references were given and none of them produced a block.
std::expected<std::string, std::string> attached_context(const turn::TurnRequest& request,
                                                         const std::string& session_id) {
  std::vector<std::string> blocks;
  bool missing = false;
  // Skipped references use up the three places as well: with the chat itself first, a malformed id
  // second and two good ones after, only the third is attached.
  const std::size_t examined = std::min<std::size_t>(request.chat_refs.size(), 3);
  for (std::size_t i = 0; i < examined; ++i) {
    const auto& ref = request.chat_refs[i];
    // A chat is not attached to itself, and a malformed id is passed over before any journal is
    // looked up. Neither counts as missing, so alone and without text they give "no transcript".
    if (ref.id == session_id || !session_attach::is_uuid_shaped(ref.id)) continue;
    if (!session_attach::journal_is_readable(ref.id)) {
      missing = true;
      continue;
    }
    auto messages = store::load_messages(ref.id);
    // Filtered before the expansion, so the limits passed there apply to the user's messages
    // alone.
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

// Clears the per-turn fields but not `state` or `prompt_submitted`, which the caller has to settle
// itself.
void reset_turn_fields(SessionRecord& record, TurnScratch& scratch) {
  record.prompt_in_flight = false;
  record.turn_id.reset();
  record.streaming_message_id.reset();
  record.pending_stop_reason.reset();
  record.open_tool_ids.clear();
  scratch.reset();
}

}  // namespace

// Starts the scratch state afresh but carries over the checkpoint interval and the latest 64
// message ids, by which `from_earlier_turn` knows an older turn's message. With 60 remembered ids
// and 10 from the turn just ended, the 6 oldest are dropped.
void TurnScratch::reset() {
  constexpr std::size_t kRemembered = 64;
  const auto interval = journal_checkpoint_interval;
  std::vector<std::string> earlier = std::move(earlier_message_ids);
  for (auto& id : turn_message_ids) earlier.push_back(std::move(id));
  if (earlier.size() > kRemembered)
    earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(kRemembered));
  *this = TurnScratch{};
  journal_checkpoint_interval = interval;
  earlier_message_ids = std::move(earlier);
}

// An id is noted once however many chunks of the message arrive, so repeats do not push older ids
// out of the remembered 64.
void TurnScratch::note_message_id(const std::string& id) {
  if (std::find(turn_message_ids.begin(), turn_message_ids.end(), id) == turn_message_ids.end())
    turn_message_ids.push_back(id);
}

// An id seen in both turns counts as the current one's, and a missing id is not taken for an
// earlier turn's.
bool TurnScratch::from_earlier_turn(const std::optional<std::string>& id) const {
  return id &&
         std::find(turn_message_ids.begin(), turn_message_ids.end(), *id) ==
             turn_message_ids.end() &&
         std::find(earlier_message_ids.begin(), earlier_message_ids.end(), *id) !=
             earlier_message_ids.end();
}

// Nothing is sent here: the event waits for `tell`. The emitter is kept as a plain pointer, so the
// application has to outlive this object.
void AfterLock::emit(App& app, std::string name, nlohmann::json payload) {
  emitter = &app.emitter();
  events.push_back({std::move(name), std::move(payload), std::nullopt, false, nullptr});
}

void AfterLock::emit_with_mirror(App& app, std::string name, nlohmann::json payload) {
  emitter = &app.emitter();
  events.push_back({std::move(name), std::move(payload), std::nullopt, true, nullptr});
}

void AfterLock::emit_state(App& app, std::string name, const nlohmann::json& payload) {
  emitter = &app.emitter();
  events.push_back(state_event(std::move(name), in_state_order(payload)));
}

// A lease or journal flag counts only with a session id beside it, so code that sets a flag must
// set `session_id` as well.
bool AfterLock::has_file_work() const {
  return !session_id.empty() && (begin_lease || interrupt_lease || clear_lease || force_journal);
}

void AfterLock::tell() const {
  // The list is emptied before the first event is published, so a second `tell` does not send the
  // same events again.
  auto told = std::move(events);
  events.clear();
  if (!emitter) return;
  for (const auto& e : told) emitter->publish(e);
}

void AfterLock::run() const {
  // The destructor sends the events after the file work, and also when one of the steps throws, so
  // listeners hear of a change only once its writes have been tried.
  struct TellAtEnd {
    const AfterLock& after;
    ~TellAtEnd() { after.tell(); }
  } tell_at_end{*this};
  // The order matters when several flags are set: a lease begun and cleared in the same batch ends
  // up cleared.
  if (begin_lease) turn_lease::begin(session_id, begin_lease->first, begin_lease->second);
  if (interrupt_lease) (void)turn_lease::mark_interrupted(session_id);
  if (clear_lease) turn_lease::clear(session_id);
  if (force_journal) {
    // A failed journal commit is logged and the index is still committed; `run` reports neither
    // failure to its caller.
    if (auto written = store::journal_book::commit(session_id); !written)
      logging::error(kJournalLogTarget, "journal write at turn end failed: " + written.error(),
                     {{"session", session_id}});
    if (auto written = store::index_book::commit(); !written)
      logging::warn(kJournalLogTarget, "index write at turn end failed: " + written.error(),
                    {{"session", session_id}});
  }
}

namespace turn {

std::string new_id() {
  auto id = store::new_uuid_v4();
  if (!id) throw std::runtime_error(id.error());  // no random source: nothing can go on
  return *id;
}

// Opens a turn on the record and returns what the sending needs. The refusals come first and leave
// the record as it was; once `begin_stream` has succeeded, a failing journal write has to undo the
// turn's fields itself.
std::expected<PreparedTurn, std::string> prepare_turn(const TurnRequest& request,
                                                      SessionRecord& record, TurnScratch& scratch,
                                                      AfterLock& after) {
  const std::string& sid = record.session_id;
  // A caller that names a chat is refused when the record it was handed belongs to another, so the
  // message cannot land in the wrong conversation.
  if (request.expected_session_id && *request.expected_session_id != sid)
    return std::unexpected(fmt::format("CONNECT_FAILED: chat {} lost focus before send — retry",
                                       *request.expected_session_id));
  if (record.prompt_in_flight)
    return std::unexpected(
        fmt::format("CONNECT_FAILED: chat {} is still running its previous turn", sid));
  // Built before `begin_stream`, so an attachment that cannot be used refuses the send without a
  // turn having been opened.
  auto prompt = attached_context(request, sid);
  if (!prompt) return std::unexpected(prompt.error());
  if (auto began = record.begin_stream(); !began) return std::unexpected(began.error());
  record.prompt_in_flight = true;
  record.prompt_submitted = true;
  record.last_active_at = steady_now();
  record.turn_id = new_id();
  after.session_id = sid;
  // Only noted here; the lease is written by `AfterLock::run`, and the failure path below can
  // still withdraw it.
  after.begin_lease.emplace(record.meta.agent_session_id, *record.turn_id);

  // Moves the previous turn's message ids to the remembered ones, so a late chunk of that turn can
  // be told from this one's.
  scratch.reset();
  // Has to follow the reset. `prune_orphan_open_tools` measures a tool without a start time from
  // here.
  scratch.last_progress_at = record.last_active_at;
  record.streaming_message_id = new_id();
  record.pending_stop_reason.reset();
  record.open_tool_ids.clear();

  std::string prompt_text = std::move(*prompt);
  // An agent command ("/compact", …) must reach the agent as typed: the earlier conversation
  // goes with the next ordinary prompt instead.
  const bool agent_command = prompt_text.starts_with('/');
  if (record.needs_history_bootstrap && !agent_command) {
    // The journal is read before the new message is written to it below, so the transcript does
    // not repeat the message the agent is about to answer.
    auto transcript =
        session_attach::expand_chat_references(store::load_messages(sid), {16, 2000, 14000, true});
    if (transcript) {
      const std::string preamble =
          std::string(kPriorContextHead) + *transcript + std::string(kPriorContextTail);
      prompt_text = preamble + "\n" + prompt_text;
      logging::info(kTurnLogTarget,
                    fmt::format("history bootstrap attached ({} chars) for session {}",
                                preamble.size(), sid));
    }
    // Cleared even when no transcript came out, so an empty history is not tried again with each
    // prompt. An agent command skips this block and leaves the flag set for the next ordinary
    // prompt.
    record.needs_history_bootstrap = false;
  }
  // Judged by the request's text, not the assembled prompt, because the ids and words in attached
  // blocks would set it off. The final order is hint, prior context, attached chats, the user's
  // text.
  if (wants_host_hint(request.text)) prompt_text = std::string(kHostHint) + "\n" + prompt_text;

  store::ChatMessageStored user;
  user.id = new_id();
  user.role = "user";
  // The journal gets the display text, not the prompt, so hints and transcripts added above do not
  // turn up again in a later bootstrap.
  user.content = request.display_text;
  user.attachments = request.attachments;
  user.created_at = core::clock().now();
  // Written before the prepared turn is handed back for sending: a message the journal refuses is
  // not prompted, and the turn is taken back.
  if (auto written = store::journal_book::upsert(sid, user, store::Durability::Soon); !written) {
    if (record.state == TurnState::Streaming || record.state == TurnState::AwaitingPermission)
      record.state = TurnState::Ready;
    record.prompt_submitted = false;
    reset_turn_fields(record, scratch);
    // The noted lease is replaced by a clear, so `run` leaves none behind for a turn that did not
    // start.
    after.begin_lease.reset();
    after.clear_lease = true;
    return std::unexpected("JOURNAL_WRITE_FAILED: " + written.error());
  }

  // Copies of the ids and the agent handle, so the sending does not depend on the record, which
  // may change in the meantime.
  PreparedTurn prepared;
  prepared.backend = record.backend;
  prepared.session_id = sid;
  prepared.prompt_text = std::move(prompt_text);
  prepared.turn_id = *record.turn_id;
  prepared.stream_message_id = *record.streaming_message_id;
  prepared.agent_session_id = record.meta.agent_session_id;
  prepared.agent = record.agent;
  prepared.user_message = std::move(user);
  return prepared;
}

}  // namespace turn

namespace stream {

// Gives the reply so far as one whole message, or nothing when no text, thought or attachment is
// pending or the last checkpoint is too recent. The id stays the same through the turn, so each
// upsert replaces the previous version instead of adding a message.
std::optional<AssistantSnapshot> assistant_snapshot(SessionRecord& record, TurnScratch& scratch,
                                                    bool force, bool paragraph) {
  if (scratch.pending_text.empty() && scratch.pending_thought.empty() &&
      scratch.pending_attachments.empty())
    return std::nullopt;
  const SteadyTime now = steady_now();
  if (!force && !paragraph && scratch.last_journal_checkpoint_at) {
    // A clock reading at or before the last checkpoint counts as no time passed. With an interval
    // of 5 s, a checkpoint at 10 s and a call at 12 s, 2 s have passed and the call returns
    // nothing.
    const auto since = now > *scratch.last_journal_checkpoint_at
                           ? now - *scratch.last_journal_checkpoint_at
                           : SteadyTime::duration::zero();
    if (since < scratch.journal_checkpoint_interval) return std::nullopt;
  }
  if (!record.streaming_message_id) record.streaming_message_id = turn::new_id();
  AssistantSnapshot snap;
  snap.session_id = record.session_id;
  auto& m = snap.message;
  m.id = *record.streaming_message_id;
  m.role = "assistant";
  m.content = scratch.pending_text;
  if (!scratch.pending_thought.empty()) m.thought = scratch.pending_thought;
  if (!scratch.pending_attachments.empty()) m.attachments = scratch.pending_attachments;
  m.created_at = core::clock().now();
  record.meta.updated_at = m.created_at;
  // A forced snapshot forgets the checkpoint time, so the next unforced one is not held back; one
  // taken at a paragraph's end restarts the interval.
  if (force)
    scratch.last_journal_checkpoint_at.reset();
  else
    scratch.last_journal_checkpoint_at = now;
  return snap;
}

// The index is touched only after the journal took the message, so a chat is not marked as updated
// for text that was not stored.
void append_journal_and_meta(const AssistantSnapshot& snapshot) {
  if (auto written = store::journal_book::upsert(snapshot.session_id, snapshot.message,
                                                 store::Durability::Coalesced);
      !written) {
    logging::error(kJournalLogTarget, "stream journal append failed: " + written.error(),
                   {{"session", snapshot.session_id}});
    return;
  }
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  (void)store::index_book::patch_deferred(snapshot.session_id, touch);
}

namespace {

nlohmann::json stream_delta_payload(const std::string& session_id, const StreamDelta& delta) {
  return {{"sessionId", session_id},
          {"messageId", delta.message_id},
          {"text", delta.text},
          {"done", delta.done},
          {"kind", delta.is_thought ? "thought" : "assistant"},
          {"thoughtPhase", delta.phase}};
}

// Empties the pending slot in any case. A delta without text is dropped unless it is marked done,
// since that mark has to reach the listener even with nothing left to show.
std::optional<StreamDelta> take_delta(TurnScratch& scratch) {
  auto delta = std::move(scratch.pending_delta);
  scratch.pending_delta.reset();
  if (!delta || (delta->text.empty() && !delta->done)) return std::nullopt;
  return delta;
}

}  // namespace

// Publishes at once; the overload with an `AfterLock` queues the delta behind the events already
// noted there, for use while the session's lock is held.
void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app) {
  if (auto delta = take_delta(scratch)) emit_stream_delta(app, record.session_id, *delta);
}

void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  if (auto delta = take_delta(scratch)) emit_stream_delta(app, record.session_id, *delta, after);
}

void emit_stream_delta(App& app, const std::string& session_id, const StreamDelta& delta,
                       AfterLock& after) {
  after.emit_with_mirror(app, "session://stream", stream_delta_payload(session_id, delta));
}

void emit_stream_delta(App& app, const std::string& session_id, const StreamDelta& delta) {
  app.emitter().emit_with_mirror("session://stream", stream_delta_payload(session_id, delta));
}

// Brings the many spellings of a stop reason to one word. "denied" gives "permission_denied" and
// an empty reason "cancelled"; an unlisted word such as "rate_limit" passes as it is, while "bad
// gateway" becomes "cancelled" because of its space. The comparison is case-sensitive.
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
  // Only letters, digits and underscores pass, so the reason cannot bring a second "|" into the
  // "turn_cancelled|reason" content built from it.
  const bool word = std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  return word ? std::string(t) : "cancelled";
}

namespace {

// The messages after the last user message (all of them without one).
std::vector<store::ChatMessageStored> since_last_user(std::vector<store::ChatMessageStored> all) {
  auto last =
      std::find_if(all.rbegin(), all.rend(), [](const auto& m) { return m.role == "user"; });
  if (last == all.rend()) return all;
  // `base()` of a reverse iterator points one past the element found, so the user message itself
  // is left out: user, assistant, user, tool gives just the tool message.
  return {last.base(), all.end()};
}

}  // namespace

// Only messages after the last user message count, so the end marker of an earlier turn does not
// close the present one. The content prefix is accepted for entries that carry no marker field.
bool journal_turn_closed(std::string_view session_id) {
  for (const auto& m : since_last_user(store::load_messages(session_id))) {
    if (m.marker &&
        (*m.marker == "turn_end" || *m.marker == "end_of_turn" || *m.marker == "turn_cancelled"))
      return true;
    if (m.content.starts_with("turn_cancelled") || m.content.starts_with("turn_end|")) return true;
  }
  return false;
}

// Books the end of a turn as cancelled: the text so far, then a marker, then the event. A turn
// whose end is already in the journal gets no second marker or event. It must run before the
// scratch state is reset, which would take the unsaved text with it.
void record_turn_cancelled(SessionRecord& record, TurnScratch& scratch, App& app,
                           std::string_view reason, AfterLock& after) {
  const std::string& sid = record.session_id;
  after.session_id = sid;
  if (journal_turn_closed(sid)) return;
  // Saved ahead of the marker, so the partial reply stands before the turn's end in the journal.
  if (auto snap = assistant_snapshot(record, scratch, true, false)) append_journal_and_meta(*snap);
  const std::string canonical = canonical_stop_reason(reason);
  // When the agent or the host went away the lease is kept and marked interrupted; for other
  // reasons the turn is over and its lease is removed.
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
  marker.is_error = canonical != "user_stop" && canonical != "cancelled";
  // A failed write is logged only; the event still goes out, so the interface does not go on
  // showing a running turn.
  if (auto written = store::journal_book::upsert(sid, marker, store::Durability::Soon); !written)
    logging::error(kJournalLogTarget, "turn-cancelled journal append failed: " + written.error(),
                   {{"session", sid}});
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  (void)store::index_book::patch_deferred(sid, touch);
  after.force_journal = true;
  after.emit(app, "session://turn_marker",
             {{"sessionId", sid},
              {"messageId", marker.id},
              {"marker", "turn_cancelled"},
              {"reason", canonical},
              {"content", marker.content}});
}

// Drops open tools that would keep `finish_turn` waiting: those whose journal entry shows a final
// status, and those open for 90 seconds or more.
void prune_orphan_open_tools(SessionRecord& record, TurnScratch& scratch, SteadyTime now) {
  if (record.open_tool_ids.empty()) return;
  std::set<std::string> closed;
  for (const auto& m : store::load_messages(record.session_id)) {
    if (m.role != "tool" || !m.id.starts_with("tool-") || !m.content.starts_with("tool_step|"))
      continue;
    // Ten characters are the length of "tool_step|". An entry "tool-abc" with the content
    // "tool_step|Completed|ls" gives the status "completed" and so closes the tool "abc".
    const std::string_view rest = std::string_view(m.content).substr(10);
    const std::string status = core::text::ascii_lower(rest.substr(0, rest.find('|')));
    for (std::string_view s :
         {"error", "failed", "complete", "completed", "canceled", "cancelled", "rejected"})
      if (status == s) closed.insert(m.id.substr(5));
  }
  for (auto it = record.open_tool_ids.begin(); it != record.open_tool_ids.end();) {
    // A copy, because the id is still used after the erase below has destroyed the set's own
    // string.
    const std::string id = *it;
    auto started = scratch.tool_started_at.find(id);
    // A tool without a noted start is aged from the turn's last progress.
    const SteadyTime since =
        started != scratch.tool_started_at.end() ? started->second : scratch.last_progress_at;
    // The first comparison guards the subtraction: a start later than `now` counts as recent, not
    // old.
    const bool old = now >= since && now - since >= std::chrono::seconds(90);
    if (!closed.contains(id) && !old) {
      ++it;
      continue;
    }
    // Only a tool the journal shows as closed is remembered as finished; one dropped for its age
    // is not, since its outcome is unknown.
    if (closed.contains(id)) scratch.finished_tool_ids.insert(id);
    scratch.tool_started_at.erase(id);
    it = record.open_tool_ids.erase(it);
    logging::info(kJournalLogTarget, "pruned orphan open_tool_id (stall heal)",
                  {{"session", record.session_id}, {"tool", id}});
  }
}

namespace {

// Reports a turn that ended with no tool call, no text and no other model output. Mode "ask", a
// turn whose error was already reported and the stops "stop" and "cancelled" are left out; a
// record without a mode counts as "agent".
std::optional<EmptyRun> empty_run_check(const SessionRecord& record, const TurnScratch& scratch,
                                        const std::string& stop) {
  const std::string mode = record.mode.value_or("agent");
  const bool candidate = scratch.tool_event_count == 0 &&
                         core::text::trim_unicode(scratch.pending_text).empty() &&
                         !scratch.saw_model_output && mode != "ask" &&
                         !scratch.turn_error_reported && stop != "stop" && stop != "cancelled";
  if (!candidate) return std::nullopt;
  const auto all = store::load_messages(record.session_id);
  // Blank user messages are passed over, so the search for a reply starts from the last one with
  // real content.
  auto last_user = std::find_if(all.rbegin(), all.rend(), [](const auto& m) {
    return m.role == "user" && !core::text::trim_unicode(m.content).empty();
  });
  if (last_user != all.rend()) {
    for (auto it = last_user.base(); it != all.end(); ++it) {
      // The reply may be in the journal though the scratch text is empty, so a stored answer that
      // is not an error overrules the signal.
      if (it->role == "assistant" && !it->is_error &&
          !core::text::trim_unicode(it->content).empty()) {
        logging::debug(kJournalLogTarget,
                       "empty-run suppressed: journal already has assistant after last user",
                       {{"session", record.session_id}});
        return std::nullopt;
      }
    }
  }
  return EmptyRun{record.session_id, stop, mode};
}

}  // namespace

// Closes the turn once its stop reason is known and nothing holds it open. It can be called
// repeatedly: while the prompt is in flight, a gate is open or a tool still runs, it returns an
// empty result and keeps the stop reason for the next call.
FinishResult finish_turn(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  if (!record.pending_stop_reason) return {};
  if (record.prompt_in_flight) return {};
  // With no turn id and the state at ready there is no turn left to close, so the stop reason is a
  // leftover and is dropped.
  if (!record.turn_id && record.state == TurnState::Ready) {
    record.pending_stop_reason.reset();
    return {};
  }
  // Must come before the check below, where a tool that will not report its end would otherwise
  // hold the turn open.
  prune_orphan_open_tools(record, scratch, steady_now());
  if (record.state == TurnState::AwaitingPermission || record.pending_plan_request ||
      record.pending_question_request || !record.open_tool_ids.empty())
    return {};
  const std::string stop = *record.pending_stop_reason;
  // Taken now because the check reads the scratch text and counters, which the reset at the end
  // wipes.
  FinishResult result{true, empty_run_check(record, scratch, stop)};

  record.pending_stop_reason.reset();
  // The last delta carries the end mark; it is queued first, so listeners get the remaining text
  // before any cancel marker.
  if (scratch.pending_delta) scratch.pending_delta->done = true;
  flush_stream_delta(record, scratch, app, after);
  if (auto snap = assistant_snapshot(record, scratch, true, false)) append_journal_and_meta(*snap);

  after.session_id = record.session_id;
  after.force_journal = true;
  const std::string lowered = core::text::ascii_lower(core::text::trim(stop));
  if (lowered == "stop" || lowered == "canceled" || lowered == "cancelled") {
    std::string reason = "cancelled";
    // A cancel that follows a failed permission request is booked as "permission_denied", which
    // also makes its marker an error, unlike a plain "cancelled".
    for (const auto& m : since_last_user(store::load_messages(record.session_id))) {
      const std::string content = core::text::ascii_lower(m.content);
      if (content.find("unknown permission option") != std::string::npos ||
          content.find("failed to request permission") != std::string::npos ||
          content.find("permission_rejected") != std::string::npos)
        reason = "permission_denied";
    }
    // This takes a forced snapshot again. The streaming id is still set, so the same message is
    // rewritten rather than doubled; that is why the id is cleared only further down.
    record_turn_cancelled(record, scratch, app, reason, after);
  } else {
    after.clear_lease = true;
  }

  if (record.state == TurnState::Streaming || record.state == TurnState::AwaitingPermission)
    record.state = TurnState::Ready;
  record.streaming_message_id.reset();
  record.turn_id.reset();
  record.open_tool_ids.clear();
  logging::info(kJournalLogTarget, "acp turn finished after deferred prompt_complete stop=" + stop);
  scratch.reset();
  return result;
}

// Takes the report `finish_turn` returned, which holds copies, so neither record nor scratch state
// is needed here. The tool count is a fixed 0 because a run with any tool event gives no report.
void emit_turn_empty_run(App& app, const std::optional<EmptyRun>& report) {
  if (!report) return;
  logging::info(
      kJournalLogTarget,
      "turn ended with no assistant body and zero tool calls (soft empty-run signal)",
      {{"session", report->session_id}, {"stop", report->stop_reason}, {"mode", report->mode}});
  app.emitter().emit("session://turn_empty_run", {{"sessionId", report->session_id},
                                                  {"stopReason", report->stop_reason},
                                                  {"mode", report->mode},
                                                  {"toolCount", 0}});
}

}  // namespace stream

}  // namespace vorrel::session_manager
