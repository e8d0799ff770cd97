#pragma once
// The record of the running host process (`logs/host_runtime.json`) and the detection of a
// previous process that did not shut down cleanly.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vorrel::host_runtime {

struct HostRuntime {
  std::uint32_t schema = 1;
  std::uint32_t pid = 0;
  std::string started_at;
  std::string heartbeat_at;
  bool shutdown = false;
  std::string app_version;
  std::string os;
};

inline constexpr const char* kAppVersion = VORREL_APP_VERSION;
// The operating system this build runs on, as the record names it.
std::string current_os();

std::filesystem::path record_path();
std::filesystem::path unclean_log_path();

// Nothing when the file is missing, unreadable or not a valid record.
std::optional<HostRuntime> load();
// Writes through `host_runtime.json.tmp` and a rename; the first failure is returned.
std::expected<void, std::string> save(const HostRuntime& record);
// Sessions whose `turn_lease.json` loads with status "active", in listing order.
std::vector<std::string> dirty_lease_session_ids();

// Start-up: report an unclean previous exit (warning and a line in `unclean-restart.log`), then
// write this process's record. Never fails; problems become warnings.
void record_startup();
// Maintenance tick: refresh `heartbeatAt` of an existing record (nothing when missing).
void touch_heartbeat();
// Orderly exit: set `shutdown` and `heartbeatAt`.
void mark_shutdown();

}  // namespace vorrel::host_runtime
