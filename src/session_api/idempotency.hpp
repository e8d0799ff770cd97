#pragma once
// `session-api-idempotency.json`: the results of keyed submissions, oldest first, at most 200.
// A key answers only the request it was first used for: the entry keeps the session (in its
// result) and a digest of the prompt, and a request that differs in either is a conflict.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// The entry saved under exactly this key; nothing when there is none or the file is unreadable.
std::optional<IdempotencyEntry> idempotency_lookup(std::string_view key);
// True when the entry was made for this session and prompt.
bool matches_request(const IdempotencyEntry& entry, std::string_view session_id,
                     std::string_view trimmed_prompt);
// Remembers the result under the key (replacing an earlier entry, newest last, the oldest
// evicted past 200). Saves are serialised; a damaged file is set aside first. Silent.
void idempotency_save(std::string_view key, const TurnResult& result,
                      std::string_view trimmed_prompt);

}  // namespace vorrel::session_api
