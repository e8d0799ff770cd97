#pragma once
// The schedules keep-alive: a systemd user service that starts the application in the tray at
// login and restarts it after a crash (never after a quit), a one-shot script for timers of the
// user's own, and LIMITS.txt telling what neither does. All are generated in the helper folder
// `helpers/schedules-launch-agent` under the data root; the service is copied into
// `$XDG_CONFIG_HOME/systemd/user/` and enabled through `systemctl --user`.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/agent_setup.hpp"

namespace vorrel::automation {

inline constexpr std::string_view kKeepAliveLabel = "raz.ididerova.dirived.schedules-keepalive";
inline constexpr std::string_view kKeepAliveUnit =
    "raz.ididerova.dirived.schedules-keepalive.service";
inline constexpr std::string_view kStartScript = "open-vorrel-for-schedules.sh";
inline constexpr std::string_view kOneshotScript = "fire-due-schedules.sh";

std::filesystem::path helper_dir();
// `$XDG_CONFIG_HOME/systemd/user` (or `~/.config/...`); nothing without a home folder.
std::optional<std::filesystem::path> user_unit_dir();

// The running executable, or the application bundle that holds it.
std::expected<std::filesystem::path, std::string> current_app_path();

// The generated texts.
std::string start_script_text(const std::filesystem::path& app);
std::string oneshot_script_text(const std::filesystem::path& app);
std::string unit_text(const std::filesystem::path& helper);
std::string limits_text(const std::filesystem::path& app, const std::filesystem::path& helper,
                        const std::optional<std::filesystem::path>& installed_unit);

// Writes the two scripts (0755), the unit and LIMITS.txt; the helper folder's path.
std::expected<std::filesystem::path, std::string> write_schedules_helpers();
// Status keys in order: supported, enabled, helperDir, installedPlist, installed, appPath,
// honesty.
using KeepAliveStatus = core::records::KeepAliveStatus;
KeepAliveStatus launch_agent_status(bool setting);
// Each `systemctl --user` call may take this long before it is killed.
inline constexpr std::chrono::seconds kSystemctlLimit{15};
std::expected<KeepAliveStatus, std::string> install_schedules_launch_agent(
    std::chrono::milliseconds systemctl_limit = kSystemctlLimit);
KeepAliveStatus remove_schedules_launch_agent();
// Writes the helper files when the folder is missing, shows it in the file manager; its path.
std::expected<std::string, std::string> reveal_schedules_helper();

// The setting's follow-up and the switch command.
std::expected<void, std::string> apply_schedules_launch_agent(bool install);
std::expected<KeepAliveStatus, std::string> set_schedules_launch_agent(bool enabled);

}  // namespace vorrel::automation
