#pragma once
// Full-text search over the application's own session journals: one hit per session whose user
// or assistant messages contain the query (case-insensitively), with a short snippet around the
// first match and the number of matching messages. Reads store files only; writes nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/session.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_content_search {

using commands::arg;
using commands::Json;
using commands::Result;

inline constexpr std::uint32_t kDefaultHits = 20;
inline constexpr std::uint32_t kMaxHits = 50;
inline constexpr std::size_t kIndexEntriesExamined = 200;
inline constexpr std::uintmax_t kMaxJournalBytes = 2097152;
inline constexpr std::size_t kCharsBefore = 48;
inline constexpr std::size_t kCharsAfter = 64;
inline constexpr std::size_t kSnippetChars = 120;

using SessionSearchHit = core::records::SessionSearchHit;

// Unicode lower case of the whole text, with the final-sigma rule.
std::string lower_full(std::string_view text);
// The snippet around the match at [start, end) (byte offsets into the lower-cased text, applied
// to `content` as stored).
std::string snippet_around(std::string_view content, std::size_t start, std::size_t end);

// Blocking: reads the journals. Never fails.
std::vector<SessionSearchHit> search_sessions(std::string_view query, std::uint32_t limit);

}  // namespace vorrel::session_content_search

namespace vorrel::session_content_search {

struct SessionsSearchArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() {
    return std::tuple{arg("query", &SessionsSearchArgs::query),
                      arg("limit", &SessionsSearchArgs::limit)};
  }
};
commands::Answer<std::vector<SessionSearchHit>> sessions_search_command(SessionsSearchArgs args);

}  // namespace vorrel::session_content_search
