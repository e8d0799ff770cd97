#pragma once
// The agent CLI's own sessions as the front end lists them: one row per session folder, its
// title, time and count from `summary.json`, and whether an App session is linked to it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/results/connections.hpp"

namespace vorrel::cli_sessions {

inline constexpr std::size_t kMaxListedSessions = 200;

struct CliSessionSummary {
  std::string title;
  std::string updated_at;
  std::optional<std::string> cwd;
  std::uint32_t num_messages = 0;
};

using CliSessionListItem = core::records::CliSessionRow;

// Agent session id to the App session carrying it (the later index row wins).
using LinkMap = std::map<std::string, std::string>;
LinkMap build_link_map();

// Never fails: an unreadable or partly invalid file (or one outside the sessions `root`) counts
// as all-absent.
CliSessionSummary read_session_summary(const std::filesystem::path& root,
                                       const std::filesystem::path& summary_path,
                                       std::string_view fallback_cwd,
                                       std::string_view agent_session_id);

// Appends the rows of one working-directory folder under the sessions `root`: only folders and
// files inside the root once links are resolved.
void collect_sessions_in_dir(const std::filesystem::path& root, const std::filesystem::path& folder,
                             std::string_view cwd_text, std::string_view home_text,
                             const LinkMap& links, std::vector<CliSessionListItem>& out);

// Newest first, at most 200; an unreadable sessions root is the error.
std::expected<std::vector<CliSessionListItem>, std::string> list_cli_sessions(
    std::string_view session_data_mode);

// The newest session of a working directory: its own folder, else the folder of its key, else
// every folder of the same workspace (and rows whose cwd is). Nothing when there is none.
std::expected<std::optional<CliSessionListItem>, std::string> find_latest_for_cwd(
    std::string_view cwd, std::string_view session_data_mode);

// The object the front end receives (keys in field order; cwd always, the rest when present).
core::json::OrderedJson to_json(const CliSessionListItem& item);

}  // namespace vorrel::cli_sessions
