#pragma once
// The evidence store: posts of the Agora network that an agent search collected as citable
// evidence, one row each in `agora-evidence/evidence.db` (SQLite) under the data root; the
// search that fills it, the listing, the counters and the Markdown quote packs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

struct sqlite3;

namespace vorrel::agora_evidence {

using EvidenceItem = core::records::EvidenceItem;

using Db = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
// Creates the folder, the file, the table and its indexes when missing.
std::expected<Db, std::string> open_db();
std::filesystem::path packs_dir();

// The numeric id of a post in a link (".../status/<8+ digits>") or a bare id of 8+ digits.
std::optional<std::string> status_id_from(std::string_view text);
// "ev-" and the first 6 bytes of the key's SHA-256 in hex.
std::string evidence_id(std::string_view identity_key);

// Inserts new items; a known one only takes the new like count (when given) and fetch time.
// Answers the count of new rows.
std::expected<std::size_t, std::string> store_items(sqlite3* db,
                                                    const std::vector<EvidenceItem>& items);
// The stored items of the (trimmed) ids in their order; unknown and blank ids are skipped.
std::expected<std::vector<EvidenceItem>, std::string> get_by_ids(
    const std::vector<std::string>& ids);

struct EvidenceFilter {
  std::optional<std::uint32_t> limit;  // 100; 0 is 1, at most 500
  std::optional<std::string> query_contains, session_tag, author;
};
// Newest first; every filter text is bound as a parameter.
std::expected<std::vector<EvidenceItem>, std::string> list_items(const EvidenceFilter& filter);
std::expected<core::records::EvidenceStats, std::string> stats();
// The pack "pack-%Y%m%d-%H%M%S.md" in the packs folder.
std::expected<core::records::EvidenceQuotePack, std::string> quote_pack(
    const std::vector<std::string>& ids, const std::optional<std::string>& title);

// The first balanced JSON object of a text, when it parses.
std::optional<nlohmann::json> first_json_object(std::string_view text);

// The agent run of a search: prompt and schema in, the CLI's standard output or an error code
// ("timeout", "empty", "search_failed", "cli spawn: …") out.
using AgentRun = std::function<std::expected<std::string, std::string>(
    const std::filesystem::path& cli, const std::string& prompt, const std::string& schema)>;
// The CLI's path, or "cli_missing" / "auth_required".
std::expected<std::filesystem::path, std::string> agent_cli_preflight();
std::string search_prompt(std::string_view query, std::uint32_t limit);
std::string search_schema();
// Never fails: a failure is an answer with its error code.
core::records::EvidenceSearch run_search(std::string_view query, std::optional<std::uint32_t> limit,
                                         const std::optional<std::string>& session_tag,
                                         const AgentRun& run);

// ---------------------------------------------------------------- front-end commands

struct IdsArgs {
  std::vector<std::string> ids;
  static constexpr auto fields() { return std::tuple{commands::arg("ids", &IdsArgs::ids)}; }
};
commands::Answer<std::vector<EvidenceItem>> evidence_get_command(IdsArgs args);

struct ListArgs {
  std::optional<commands::Json> filter;
  static constexpr auto fields() { return std::tuple{commands::arg("filter", &ListArgs::filter)}; }
};
// The filter object's four optional members; "invalid args `filter` …" for any other shape.
std::expected<EvidenceFilter, std::string> decode_filter(
    const std::optional<commands::Json>& filter);
commands::Answer<std::vector<EvidenceItem>> evidence_list_command(ListArgs args);
commands::Answer<core::records::EvidenceStats> evidence_stats_command();

struct SearchArgs {
  std::string query;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> session_tag;
  static constexpr auto fields() {
    return std::tuple{commands::arg("query", &SearchArgs::query),
                      commands::arg("limit", &SearchArgs::limit),
                      commands::arg("sessionTag", &SearchArgs::session_tag)};
  }
};
commands::Answer<core::records::EvidenceSearch> evidence_search_command(SearchArgs args);

struct QuotePackArgs {
  std::vector<std::string> ids;
  std::optional<std::string> title;
  static constexpr auto fields() {
    return std::tuple{commands::arg("ids", &QuotePackArgs::ids),
                      commands::arg("title", &QuotePackArgs::title)};
  }
};
commands::Answer<core::records::EvidenceQuotePack> quote_pack_command(QuotePackArgs args);

}  // namespace vorrel::agora_evidence
