#pragma once
// `session-api-idempotency.json`: the results of keyed submissions, oldest first, at most 200;
// saves since its last replacement are appended to a tail beside it.
// A key answers only the request it was first used for: the entry keeps the session (in its
// result) and a digest of the prompt, and a request that differs in either is a conflict.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session_api/turn_result.hpp"

namespace vorrel::session_api {

inline constexpr std::size_t kMaxIdempotencyEntries = 200;

struct IdempotencyEntry {
  std::string key;
  TurnResult result;
  // SHA-256 of the trimmed prompt; nothing for an entry written without it.
  std::optional<std::string> prompt_sha256;
};

std::filesystem::path idempotency_file_path();
// `session-api-idempotency.tail.jsonl`: the entries saved since the file was last replaced, one
// line each after a header line naming the file they continue.
std::filesystem::path idempotency_tail_path();
// What the files hold now (the file, then its tail, then the keys of the items the send queue's
// log took), read afresh: what a restart would find.
std::vector<IdempotencyEntry> idempotency_entries_on_disk();

// The entry saved under exactly this key, else the queued answer of the queued item that carries
// it (send_queue.hpp); nothing when there is neither.
std::optional<IdempotencyEntry> idempotency_lookup(std::string_view key);
// True when the entry was made for this session and prompt.
bool matches_request(const IdempotencyEntry& entry, std::string_view session_id,
                     std::string_view trimmed_prompt);
// Remembers the result under the key (replacing an earlier entry, newest last, the oldest
// evicted past 200). Saves are serialised; a damaged file is set aside first. Silent.
void idempotency_save(std::string_view key, const TurnResult& result,
                      std::string_view trimmed_prompt);
// The entry `idempotency_save` stores for these.
IdempotencyEntry idempotency_entry(std::string_view key, const TurnResult& result,
                                   std::string_view trimmed_prompt);
// Saves the entries in one group, in order; true once they are on disk, false when the write
// failed.
bool idempotency_save_all(std::vector<IdempotencyEntry> entries);

}  // namespace vorrel::session_api
