#pragma once
// Local usage without any server: a heatmap of the last 371 UTC days and the most recent
// sessions, gathered from the agent's session folders (`signals.json`, `updates.jsonl`).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "core/results/connections.hpp"

namespace vorrel::account {

using HeatmapDay = core::records::HeatmapDay;

using CallLog = core::records::CallLog;

struct LocalUsage {
  std::vector<HeatmapDay> heatmap;
  std::vector<CallLog> call_logs;
};

nlohmann::ordered_json heatmap_day_to_json(const HeatmapDay& day);
nlohmann::ordered_json call_log_to_json(const CallLog& log);

inline constexpr std::size_t kHeatmapDays = 371;
inline constexpr std::size_t kMaxCallLogs = 40;

std::vector<HeatmapDay> blank_heatmap();

struct ScanState {
  std::vector<std::pair<std::int64_t, CallLog>> logs;  // with the sort key (mtime seconds)
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> day_totals;  // date -> (n, tokens)
  std::set<std::string> seen;
  std::int64_t cutoff = 0;
};

// Each reads only what lies inside the sessions `root` once links are resolved (the finder's
// rule), opened with no link followed.
void scan_session_dirs(const std::filesystem::path& root, const std::filesystem::path& dir,
                       int depth, ScanState& state);
void read_session_usage(const std::filesystem::path& root, const std::filesystem::path& session_dir,
                        const std::filesystem::path& signals, ScanState& state);
// Tokens of the completed turns in `updates.jsonl`; nothing when no line counted.
std::optional<std::uint64_t> usage_from_updates(const std::filesystem::path& root,
                                                const std::filesystem::path& updates);
// The folder name of a project, URL-decoded when it holds "%".
std::string decode_project_name(const std::string& name);

LocalUsage collect_local_usage();

}  // namespace vorrel::account
