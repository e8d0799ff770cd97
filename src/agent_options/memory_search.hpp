#pragma once
// Keyword search over the memory files that the workspace listing returns: names and paths, and
// the start of each text file, with a short masked snippet around the first content match.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agent_memory {

inline constexpr std::uint64_t kMaxSearchHits = 50;
inline constexpr std::size_t kSearchReadBytes = 262144;

// Never fails; answers the search result record as JSON.
core::records::MemorySearchResult search_memory(std::string_view query,
                                                const std::optional<std::string>& cwd,
                                                std::optional<std::uint64_t> limit,
                                                std::string_view mode);

// The snippet around the match at byte `at` (of a query `query_bytes` long) in the text.
std::string make_snippet(std::string_view text, std::size_t at, std::size_t query_bytes);

}  // namespace vorrel::agent_memory
