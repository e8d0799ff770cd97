#pragma once
// Search of the agent CLI's own sessions: the CLI's `sessions search` (JSON, else plain text),
// completed with the listing's rows, and a local filter over the listing when the CLI is
// missing, fails or finds nothing.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "session_api/cli_sessions/listing.hpp"

namespace vorrel::cli_sessions {

inline constexpr std::uint32_t kDefaultSearchLimit = 40;
inline constexpr std::uint64_t kSearchWaitSeconds = 25;

struct CliSearchHit {
  std::string id;
  std::string title;
  std::optional<std::string> first_prompt;
  std::optional<std::string> status;
  std::optional<std::string> updated;
  bool operator==(const CliSearchHit&) const = default;
};

struct SearchRunOutput {
  std::string stdout_text;
  std::string stderr_text;
  bool success = false;
};

// A listing row found by a search, with the search's status of it and its `source` ("cli" or
// "local").
using CliSessionSearchItem = core::records::CliSessionHit;

std::optional<std::vector<CliSearchHit>> parse_search_json(std::string_view text);
std::vector<CliSearchHit> parse_search_lines(std::string_view text);
bool is_unsupported_flag_error(std::string_view text);

// Runs `<cli> sessions search -n <limit> [--json] -- <query>` with VORREL_HOME set; a run past
// the wait is killed with its process group and reaped.
std::expected<SearchRunOutput, std::string> run_sessions_search(
    const std::string& cli, const std::filesystem::path& home, std::string_view query,
    std::uint32_t limit, bool json, std::uint64_t wait_seconds = kSearchWaitSeconds);

std::expected<std::vector<CliSessionSearchItem>, std::string> local_search(
    std::string_view query, std::uint32_t limit, std::string_view session_data_mode);

std::expected<std::vector<CliSessionSearchItem>, std::string> search_cli_sessions(
    std::string_view query, std::optional<std::uint32_t> limit, std::string_view session_data_mode,
    const std::optional<std::string>& cli_path, std::uint64_t wait_seconds = kSearchWaitSeconds);

}  // namespace vorrel::cli_sessions
