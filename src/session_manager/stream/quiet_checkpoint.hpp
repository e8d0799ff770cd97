#pragma once
// A streamed reply's checkpoint when its stream goes quiet. A chunk takes the journal checkpoint
// when one is due (`TurnScratch::journal_checkpoint_interval` after the last, or at a paragraph
// break); the text of the chunks in between waits for the next chunk that finds one due. When no
// chunk follows (the agent runs a tool, asks the user, or sends nothing for a while), that text is
// taken here: before the event that quiets the stream is handled, and by the turn's one timer,
// armed by the first chunk whose checkpoint is deferred and let go of by the next checkpoint taken
// (`assistant_snapshot`), so that a steady stream, whose own chunks take every checkpoint, never
// wakes it.
//
// The timer is part of the turn's scratch and, like the rest of it, touched only under the
// session's owner's lock.
#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "session_manager/stream/reply.hpp"

namespace vorrel::session_manager {

class SendRoad;
class SessionOwners;

namespace stream {

// How long after the deferred checkpoint falls due the timer waits: a steady stream's reads come
// one stream window (40 ms) apart, and its next chunk takes the checkpoint first.
inline constexpr std::chrono::milliseconds kQuietCheckpointGrace{80};

// Under the session's owner's lock, once `assistant_snapshot` deferred a checkpoint: arms the
// turn's timer on `executor` unless one is armed. Should no checkpoint be taken meanwhile, the
// timer takes the deferred one when it falls due (and `kQuietCheckpointGrace` after).
void arm_quiet_checkpoint(SendRoad& road, App& app, const std::string& session_id,
                          TurnScratch& scratch, const boost::asio::any_io_executor& executor);
// A checkpoint that grows a row the journal already holds, written here when nothing has to wait
// and otherwise on the blocking pool, without holding anything up: the row keeps its place, and a
// later checkpoint of it that lands first is not undone (the journal keeps the newer copy).
void write_checkpoint(App& app, AssistantSnapshot snapshot);
// The checkpoint the session's chunks deferred, taken and written before an event that quiets the
// stream is handled, so that it lands before what the event writes.
boost::asio::awaitable<void> take_held_checkpoint(std::shared_ptr<SendRoad> road, App& app,
                                                  std::string session_id);
// At exit, before the journals are flushed: every session's deferred checkpoint, taken under its
// owner's lock and written on this thread, then (within `pool_bound`) the checkpoints already
// handed to the blocking pool. A quit before the quiet timer fires keeps the whole reply.
struct HeldAtExit {
  std::size_t written = 0;    // deferred checkpoints written here
  bool pool_drained = false;  // no checkpoint was left on the pool
};
HeldAtExit write_held_checkpoints(SessionOwners& owners, std::chrono::milliseconds pool_bound);
// Whether every checkpoint handed to the blocking pool was written within `bound`.
bool wait_for_pool_checkpoints(std::chrono::milliseconds bound);
// What `try_append_journal_and_meta` left of a checkpoint, done on the blocking pool.
boost::asio::awaitable<void> finish_checkpoint(App& app, AssistantSnapshot snapshot,
                                               CheckpointLeft left);

}  // namespace stream
}  // namespace vorrel::session_manager
