#pragma once
// The sessions index kept in memory in step with `sessions_index.json`. Readers get the model
// (the file is read again only when someone else replaced it); writers change it under the
// index's store lock and write it whole, reusing the text of every unchanged row. Patches that
// may wait (the `updatedAt` stamp of a streaming reply) change the model at once, reach the tail
// at the turn's end (`commit`) and the file with the next forced write: `flush`, any other index
// update, or the journals' `flush_all` at shutdown.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/commit_log.hpp"
#include "store/sessions_index_patch.hpp"

namespace vorrel::store {

struct IndexWriteStats {
  std::uint64_t writes = 0, bytes = 0;
};

namespace index_book {

// False when no row has this id.
bool patch_deferred(std::string_view session_id, const SessionMetaPatch& patch);
// The same done only when it can be done at once: the model's lock free and the model in step
// with the index and its tail (a look at their identities, no read). Nothing when it would have
// to wait or read (nothing changed then: `patch_deferred` does it, off a thread that must not
// block).
std::optional<bool> try_patch_deferred(std::string_view session_id, const SessionMetaPatch& patch);
// Writes waiting patches and the rows only the tail holds now (the whole index, the tail gone).
std::expected<void, std::string> flush();
// What a turn's end needs: the rows of the waiting patches appended to
// `sessions_index.tail.jsonl` and synced; the index itself is rewritten only when it is missing
// or the tail holds twice its bytes. The next start replays the tail onto the index it continues.
std::expected<void, std::string> commit();
// The same, written and recorded in the commit log but not waited for: the ticket to wait for
// (0 when nothing was written or the index was written whole).
std::expected<commit_log::Ticket, std::string> stage_commit();
bool has_waiting_patches();

// Forgets the model without writing anything: what a crash leaves (tests).
void discard();

IndexWriteStats stats();
void reset_stats();

}  // namespace index_book

}  // namespace vorrel::store
