#include "session_manager/stream/reply.hpp"
#include "core/results/session.hpp"

#include <charconv>
#include <iterator>
#include <string_view>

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
  if (force)
    scratch.last_journal_checkpoint_at.reset();
  else
    scratch.last_journal_checkpoint_at = now;
  scratch.checkpoint_owed = false;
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
  if (!scratch.checkpoint_owed || !holds_reply(scratch)) return std::nullopt;
  return take_snapshot(record, scratch, false, core::clock().steady_now());
}

SteadyTime::duration held_checkpoint_due_in(const TurnScratch& scratch, SteadyTime now) {
  if (!scratch.last_journal_checkpoint_at) return SteadyTime::duration::zero();
  const auto due = *scratch.last_journal_checkpoint_at + scratch.journal_checkpoint_interval;
  return due > now ? due - now : SteadyTime::duration::zero();
}

bool journal_checkpoint_due(const TurnScratch& scratch, bool force, bool paragraph,
                            SteadyTime now) {
  if (force || paragraph || !scratch.last_journal_checkpoint_at) return true;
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
      return;
    }
  }
  if (left.meta) (void)store::index_book::patch_deferred(snapshot.session_id, touch_patch());
}

nlohmann::json stream_delta_payload(const std::string& session_id, const StreamDelta& delta) {
  // Members put in place: an initializer list builds every pair as an array first (twice the
  // time, once per streamed event).
  nlohmann::json payload(nlohmann::json::value_t::object);
  auto& members = payload.get_ref<nlohmann::json::object_t&>();
  members.emplace("sessionId", session_id);
  members.emplace("messageId", delta.message_id);
  members.emplace("text", delta.text);
  members.emplace("done", delta.done);
  members.emplace("kind", delta.is_thought ? "thought" : "assistant");
  members.emplace("thoughtPhase", delta.phase);
  if (delta.at) members.emplace("at", *delta.at);
  return payload;
}

std::string stream_delta_text(const std::string& session_id, const StreamDelta& delta) {
  using namespace std::string_view_literals;  // the pieces' lengths known where they are written
  // The members in the order `compact` writes the payload's (sorted by key).
  std::string out;
  out.reserve(128 + session_id.size() + delta.message_id.size() + delta.text.size() +
              delta.phase.size());
  out += '{';
  if (delta.at) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), *delta.at).ptr;
    out += R"("at":)"sv;
    out.append(digits, end);
    out += ',';
  }
  out += delta.done ? R"("done":true)"sv : R"("done":false)"sv;
  out += delta.is_thought ? R"(,"kind":"thought")"sv : R"(,"kind":"assistant")"sv;
  out += R"(,"messageId":)"sv;
  core::json::append_string(out, delta.message_id);
  out += R"(,"sessionId":)"sv;
  core::json::append_string(out, session_id);
  out += R"(,"text":)"sv;
  core::json::append_string(out, delta.text);
  out += R"(,"thoughtPhase":)"sv;
  core::json::append_string(out, delta.phase);
  out += '}';
  return out;
}

namespace {

std::optional<StreamDelta> take_delta(TurnScratch& scratch) {
  auto delta = std::move(scratch.pending_delta);
  scratch.pending_delta.reset();
  if (!delta || (delta->text.empty() && !delta->done)) return std::nullopt;
  return delta;
}

}  // namespace

void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after) {
  if (auto delta = take_delta(scratch)) emit_stream_delta(app, record.session_id, *delta, after);
}

void emit_stream_delta(App& app, const std::string& session_id, const StreamDelta& delta,
                       AfterLock& after) {
  after.publish_text(app, core::events::kSessionStream, stream_delta_text(session_id, delta), true,
                     [&] { return stream_delta_payload(session_id, delta); });
}

}  // namespace vorrel::session_manager::stream
