#pragma once
// Asks the agent CLI to pack its own trace of a session into a .tar.gz archive and hands the
// archive to the export's save step (a save dialog in the application).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::session_manager::trace {

inline constexpr std::chrono::seconds kTraceLimitLocal{90};
inline constexpr std::chrono::seconds kTraceLimitUpload{180};

struct SaveRequest {
  std::filesystem::path archive;
  std::string title;         // "Save session trace"
  std::string default_name;  // "vorrel-trace-<short id>.tar.gz"
  std::string filter_name;   // "Trace archive"
  std::vector<std::string> extensions;
};
using SaveExport = std::function<std::expected<nlohmann::json, std::string>(const SaveRequest&)>;

bool trace_json_indicates_upload(const std::optional<nlohmann::json>& trace);
std::optional<std::string> trace_json_local_path(const std::optional<nlohmann::json>& trace);

// The export of one App session's agent trace; the error texts are the ones shown to the user.
// The CLI writes into a private folder of its own under the system temporary folder and is
// stopped (and reaped) when its time limit runs out.
std::expected<nlohmann::json, std::string> run_session_trace_export(
    std::string_view session_id, bool local_only,
    const std::optional<std::string>& agent_session_hint, const SaveExport& save,
    std::optional<std::chrono::seconds> time_limit = std::nullopt);

// The agent session id a runtime snapshot names ("agentSessionId", trimmed, not blank).
std::optional<std::string> snapshot_agent_session(const std::optional<nlohmann::json>& snapshot);

}  // namespace vorrel::session_manager::trace
