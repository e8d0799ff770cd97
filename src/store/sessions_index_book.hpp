#pragma once
// The sessions index kept in memory in step with `sessions_index.json`. Readers get the model
// (the file is read again only when someone else replaced it); writers change it under the
// index's store lock and write it whole, reusing the text of every unchanged row. Patches that
// may wait (the `updatedAt` stamp of a streaming reply) change the model at once and reach the
// file with the next forced write: `flush`, any other index update, or the journals' `flush_all`
// at turn end and shutdown.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "store/sessions_index_patch.hpp"

namespace vorrel::store {

struct IndexWriteStats {
  std::uint64_t writes = 0, bytes = 0;
};

namespace index_book {

// False when no row has this id.
bool patch_deferred(std::string_view session_id, const SessionMetaPatch& patch);
// Writes waiting patches now.
std::expected<void, std::string> flush();
bool has_waiting_patches();

IndexWriteStats stats();
void reset_stats();

}  // namespace index_book

}  // namespace vorrel::store
