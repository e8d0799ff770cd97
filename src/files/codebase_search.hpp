#pragma once
// Searching a project folder by file name and by file content. Content search prefers the `rg`
// program and falls back to a bounded breadth-first walk of the folder when `rg` cannot be run.
// Bad input never fails a search: a missing, unusable or untrusted folder and an empty query
// answer a result that carries a soft-failure code and no hits.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/results/workspace.hpp"

namespace vorrel::project_codebase_search {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::project_codebase_search";

inline constexpr std::size_t kDefaultLimit = 50;
inline constexpr std::size_t kMaxLimit = 100;
// The walk examines at most this many files per search.
inline constexpr std::size_t kMaxWalkFiles = 8000;
// Content matching in the walk: files up to this size, one read of at most kMaxReadBytes.
inline constexpr std::uint64_t kMaxWalkFileBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxReadBytes = 512 * 1024;
// An `rg` run still going after this long is killed with its process group; the search then
// falls back to the walk.
inline constexpr std::chrono::seconds kRipgrepDeadline{20};

using core::records::CodebaseSearchHit;
using core::records::CodebaseSearchResult;

enum class Kind { Name, Content, All };

// "filename", "name", "path" → Name; "content", "body", "text" → Content; anything else (after
// trimming; case matters) or nothing → All.
Kind normalize_mode(const std::optional<std::string>& mode);
std::string_view kind_text(Kind kind);
// 50 when absent, 0 becomes 1, at most 100.
std::size_t normalize_limit(std::optional<std::uint64_t> limit);

// The whole search: normalising, the gates, then `rg` and/or the walk. Never fails. Blocks
// (metadata reads, a child process, a directory walk): call it on the blocking pool.
CodebaseSearchResult run_search(std::string_view project_path, std::string_view query,
                                const std::optional<std::string>& mode,
                                std::optional<std::uint64_t> limit);

// The entry point of the front-end command: the result of `run_search`, or an error text.
std::expected<CodebaseSearchResult, std::string> search(std::string_view project_path,
                                                        std::string_view query,
                                                        const std::optional<std::string>& mode,
                                                        std::optional<std::uint64_t> limit);

struct HitList {
  std::vector<CodebaseSearchHit> hits;
  bool truncated = false;
  std::size_t files_examined = 0;  // the walk's count; 0 for `rg`
};

// Content search through `rg` in the canonical project folder. Nothing when `rg` is not on the
// search path, cannot be started, or does not end with status 0 or 1.
// The ripgrep arguments of a content search for `query`, run in the project folder.
std::vector<std::string> ripgrep_arguments(std::string_view query);

std::optional<HitList> ripgrep_search(const std::filesystem::path& project, std::string_view query,
                                      std::size_t limit);

// Breadth-first walk of the canonical project folder, matching by name and/or content.
HitList walk_search(const std::filesystem::path& project, std::string_view query, Kind kind,
                    std::size_t limit, bool match_name, bool match_content);

// True when the canonical folder is, lies inside or contains the data root or the shared agent
// home (the data root holds the other agent homes): such a folder is never a project of a search.
bool holds_application_files(const std::filesystem::path& canonical_project);

CodebaseSearchResult soft_fail_result(std::string code, std::string project_path, bool exists,
                                      bool is_dir, std::string query, Kind kind, std::size_t limit);

// The one-line excerpt around a match: `offset` is the match's byte offset in `text` (valid
// UTF-8), `query_chars` the query's length in characters.
std::string match_snippet(std::string_view text, std::size_t offset, std::size_t query_chars);

// Content hits first, then by ASCII-lowered relative path; stable.
void sort_hits(std::vector<CodebaseSearchHit>& hits);

}  // namespace vorrel::project_codebase_search
