/*
 * Turns a streaming reply into journal checkpoints and page chunks. `assistant_snapshot` either
 * takes the whole reply so far or marks a checkpoint as owed, which `held_checkpoint` can take
 * later; both go through `take_snapshot`, which settles the debt. Writing has two stages:
 * `try_append_journal_and_meta` does what it can at once, and `append_journal_and_meta` finishes
 * what it reports as left. Chunks for the page take a separate way, through `AfterLock`.
 */
#include "session_manager/stream/reply.hpp"
#include "core/results/session.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "session_manager/turn/prepare.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index_book.hpp"

namespace vorrel::session_manager::stream {

namespace {

// The reply as it stands, as the checkpoint taken at `now`; a deferred one is owed no more.
AssistantSnapshot take_snapshot(SessionRecord& record, TurnScratch& scratch, bool force,
                                SteadyTime now) {
  // Made by the first checkpoint and kept in the record, so that later ones update the same row
  // and do not add another.
  if (!record.streaming_message_id) record.streaming_message_id = turn::new_id();
  AssistantSnapshot snap;
  snap.session_id = record.session_id;
  auto& m = snap.message;
  m.id = *record.streaming_message_id;
  m.role = "assistant";
  // The full text so far, not the part since the last checkpoint: each copy replaces the row's
  // content.
  m.content = scratch.pending_text;
  if (!scratch.pending_thought.empty()) m.thought = scratch.pending_thought;
  if (!scratch.pending_attachments.empty()) m.attachments = scratch.pending_attachments;
  m.created_at = core::clock().now();
  record.meta.updated_at = m.created_at;
  // With no time kept, the next checkpoint is due at once, whatever the interval.
  if (force)
    scratch.last_journal_checkpoint_at.reset();
  else
    scratch.last_journal_checkpoint_at = now;
  scratch.checkpoint_owed = false;
  // Frees the slot: `arm_quiet_checkpoint` does nothing while a timer is set, so a later deferral
  // could not arm its own.
  scratch.checkpoint_timer.reset();
  return snap;
}

bool holds_reply(const TurnScratch& scratch) {
  return !scratch.pending_text.empty() || !scratch.pending_thought.empty() ||
         !scratch.pending_attachments.empty();
}

}  // namespace

std::optional<AssistantSnapshot> assistant_snapshot(SessionRecord& record, TurnScratch& scratch,
                                                    bool force, bool paragraph) {
  if (!holds_reply(scratch)) return std::nullopt;
  const SteadyTime now = core::clock().steady_now();
  if (!journal_checkpoint_due(scratch, force, paragraph, now)) {
    scratch.checkpoint_owed = true;
    return std::nullopt;
  }
  return take_snapshot(record, scratch, force, now);
}

std::optional<AssistantSnapshot> held_checkpoint(SessionRecord& record, TurnScratch& scratch) {
  // Both tests are needed: a debt may still be marked when the pending reply has been emptied, and
  // that must not write a blank row.
  if (!scratch.checkpoint_owed || !holds_reply(scratch)) return std::nullopt;
  return take_snapshot(record, scratch, false, core::clock().steady_now());
}

// With the last checkpoint at 1000 ms and an interval of 500 ms, a call at 1200 ms gives 300 ms,
// and one at 1600 ms gives zero, never a negative wait.
SteadyTime::duration held_checkpoint_due_in(const TurnScratch& scratch, SteadyTime now) {
  if (!scratch.last_journal_checkpoint_at) return SteadyTime::duration::zero();
  const auto due = *scratch.last_journal_checkpoint_at + scratch.journal_checkpoint_interval;
  return due > now ? due - now : SteadyTime::duration::zero();
}

bool journal_checkpoint_due(const TurnScratch& scratch, bool force, bool paragraph,
                            SteadyTime now) {
  if (force || paragraph || !scratch.last_journal_checkpoint_at) return true;
  // A `now` at or before the last checkpoint counts as no time passed, so the difference cannot go
  // negative.
  const auto since = now > *scratch.last_journal_checkpoint_at
                         ? now - *scratch.last_journal_checkpoint_at
                         : SteadyTime::duration::zero();
  return since >= scratch.journal_checkpoint_interval;
}

namespace {

void log_append_failure(const AssistantSnapshot& snapshot, const std::string& error) {
  logging::error(kJournalLogTarget, "stream journal append failed: " + error,
                 {{"session", snapshot.session_id}});
}

store::SessionMetaPatch touch_patch() {
  store::SessionMetaPatch touch;
  touch.touch_updated_at = true;
  return touch;
}

}  // namespace

// An error is logged and leaves nothing to do, so it is not retried. When the journal could not be
// written at once, the second stage reads `snapshot.message` again, so this relies on `try_upsert`
// leaving its argument whole when it answers false.
CheckpointLeft try_append_journal_and_meta(AssistantSnapshot& snapshot) {
  auto written = store::journal_book::try_upsert(snapshot.session_id, std::move(snapshot.message));
  if (!written) {
    log_append_failure(snapshot, written.error());
    return {.journal = false, .meta = false};
  }
  if (!*written) return {};
  return {.journal = false,
          .meta = !store::index_book::try_patch_deferred(snapshot.session_id, touch_patch())};
}

void append_journal_and_meta(const AssistantSnapshot& snapshot, CheckpointLeft left) {
  if (left.journal) {
    if (auto written = store::journal_book::upsert(snapshot.session_id, snapshot.message,
                                                   store::Durability::Coalesced);
        !written) {
      log_append_failure(snapshot, written.error());
      // Returns before the index is touched, so a session's update time does not move for a row
      // that was not written.
      return;
    }
  }
  if (left.meta) (void)store::index_book::patch_deferred(snapshot.session_id, touch_patch());
}

core::records::StreamChunk stream_chunk(const std::string& session_id, StreamDelta delta) {
  return {.session_id = session_id,
          .message_id = std::move(delta.message_id),
          .text = std::move(delta.text),
          .done = delta.done,
          .kind = delta.is_thought ? "thought" : "assistant",
          .thought_phase = std::move(delta.phase),
          .at = delta.at ? std::optional<std::uint64_t>(*delta.at) : std::nullopt};
}

nlohmann::json stream_delta_payload(const std::string& session_id, const StreamDelta& delta) {
  return core::records::to_json<nlohmann::json>(stream_chunk(session_id, delta));
}

namespace {

std::optional<StreamDelta> take_delta(TurnScratch& scratch) {
  auto delta = std::move(scratch.pending_delta);
  // Moving out of an optional leaves it engaged; without the reset the next flush would find a
  // hollow delta.
  scratch.pending_delta.reset();
  // An empty delta is worth sending only when it is the last one, as its `done` tells the page
  // that the reply has ended.
  if (!delta || (delta->text.empty() && !delta->done)) return std::nullopt;
  return delta;
}

}  // namespace

void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  if (auto delta = take_delta(scratch))
    emit_stream_delta(app, record.session_id, std::move(*delta), after);
}

// Only queues the chunk: it goes out when `after` is run, so callers may use this while they hold
// the record.
void emit_stream_delta(App& app, const std::string& session_id, StreamDelta delta,
                       AfterLock& after) {
  after.publish_text(app, core::events::kSessionStream, stream_chunk(session_id, std::move(delta)),
                     true);
}

}  // namespace vorrel::session_manager::stream
