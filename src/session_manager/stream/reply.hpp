#pragma once
// The streamed reply (namespace `stream`): the assistant message being streamed as a journal
// snapshot (`AssistantSnapshot`, `assistant_snapshot`), its append to the open journal with the
// row's `updatedAt`, and the flush and emission of the coalesced "session://stream" delta.
//
// Everything here runs while the caller holds the lock of the slot or map that holds the record
// (live slot or background sessions). Nothing here writes a file: journal changes go to the open
// journal's model (store/journal_book.hpp), index changes are deferred field patches, and what
// must be told once the lock is released is collected in `AfterLock` (registry/scratch.hpp).
#include <optional>
#include <string>

#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/scratch.hpp"
#include "store/journal.hpp"

namespace vorrel::session_manager::stream {

// The journal message of the reply being streamed, ready for `append_journal_and_meta`.
struct AssistantSnapshot {
  std::string session_id;
  store::ChatMessageStored message;
};

std::optional<AssistantSnapshot> assistant_snapshot(SessionRecord& record, TurnScratch& scratch,
                                                    bool force, bool paragraph);
// Whether `assistant_snapshot` takes a checkpoint at `now` once the turn has text to keep.
bool journal_checkpoint_due(const TurnScratch& scratch, bool force, bool paragraph, SteadyTime now);
// A checkpoint `assistant_snapshot` deferred (`TurnScratch::checkpoint_owed`), taken now whatever
// the interval: the stream went quiet (the agent runs a tool, asks the user, or sends nothing),
// and what the page was told must not wait for a chunk that may be long in coming.
std::optional<AssistantSnapshot> held_checkpoint(SessionRecord& record, TurnScratch& scratch);
// How long until the deferred checkpoint falls due: the interval after the last one.
SteadyTime::duration held_checkpoint_due_in(const TurnScratch& scratch, SteadyTime now);
// What of a reply's checkpoint is still to be done.
struct CheckpointLeft {
  bool journal = true, meta = true;
  explicit operator bool() const { return journal || meta; }
};
// The checkpoint as far as it goes without waiting for a lock or reading a file (see
// `store::journal_book::try_upsert`), on a thread that must not block; what is left goes to
// `append_journal_and_meta`, off that thread. The snapshot's message is moved into the journal
// when the journal takes it; it stays whole when the journal is left for that call.
CheckpointLeft try_append_journal_and_meta(AssistantSnapshot& snapshot);
// The message into the open journal (coalesced) and the row's `updatedAt` (deferred): the parts
// `left` names.
void append_journal_and_meta(const AssistantSnapshot& snapshot, CheckpointLeft left = {});

// The pending delta of the turn, told by `after` once the lock is released.
void flush_stream_delta(SessionRecord& record, TurnScratch& scratch, App& app, AfterLock& after);
// The "session://stream" record of one delta (its strings moved into it).
core::records::StreamChunk stream_chunk(const std::string& session_id, StreamDelta delta);
// That record's JSON, as a listener that reads payloads gets it.
nlohmann::json stream_delta_payload(const std::string& session_id, const StreamDelta& delta);
// Sends one "session://stream" delta to the windows and the mirror once `after` tells: by its
// text alone, written from its record (`core::EventText`), while every listener takes it so.
void emit_stream_delta(App& app, const std::string& session_id, StreamDelta delta,
                       AfterLock& after);

}  // namespace vorrel::session_manager::stream
