#pragma once
// The agent CLI's own update check (`update --check --json`) and update install (`update` with a
// channel, a version pin or a reinstall), falling back to the installer.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_cli/cli_install.hpp"
#include "core/command_types.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::cli_update {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_update";
inline constexpr std::string_view MIN_APP_VERSION = "0.2.20";

// In the order of `core::records::kCliChannels`, whose words they are.
enum class CliChannel { Stable, Alpha };
std::string_view channel_text(CliChannel c);
// The channel a word names, in any letter case and with white space around it.
std::optional<CliChannel> parse_channel(std::string_view text);
std::string normalize_version(std::string_view text);

using CliUpdateStatus = core::records::CliUpdateStatus;

// Runs the CLI (HOME, augmented PATH, proxy) up to the limit; a run past it is killed with its
// process group and reaped. The output text or the error text. A failed run that printed a JSON
// object is read as its answer (the check reports its errors that way) unless `failure_fails`:
// a failed update is no update, whatever it printed.
std::expected<std::string, std::string> run_cli_deadline(const std::filesystem::path& cli,
                                                         const std::vector<std::string>& args,
                                                         std::uint64_t limit_secs,
                                                         bool failure_fails = false);

std::optional<std::string> json_str_field(const nlohmann::json& value,
                                          const std::vector<std::string>& keys);

// Blocking (up to 45 s).
std::expected<CliUpdateStatus, std::string> check_cli_update();

// Reads the JSON out of `update --check --json` output.
std::expected<CliUpdateStatus, std::string> parse_check_output(std::string_view output);

std::string strip_brand_prefix(std::string_view text);
std::optional<std::string> version_token_from_output(std::string_view output);
bool app_below_floor(std::string_view app_version);

// As `cli_update_install` is called with them; a flag left out is false.
struct UpdateArgs {
  std::optional<std::string> channel;
  std::optional<std::string> version;
  std::optional<bool> force;
  std::optional<bool> acknowledge_app_behind;
  static constexpr auto fields() {
    using A = UpdateArgs;
    return std::tuple{commands::arg("channel", &A::channel), commands::arg("version", &A::version),
                      commands::arg("force", &A::force),
                      commands::arg("acknowledgeAppBehind", &A::acknowledge_app_behind)};
  }
};

// Blocking: the application-behind gate, the CLI's own update (600 s), else the installer.
std::expected<cli_install::CliInstallResult, std::string> cli_update_install(
    const UpdateArgs& args, const cli_install::ProgressSink& emit,
    const cli_install::InstallConfig& install_config = cli_install::default_config());

// Stores the outcome of an install as `lastCliChecksumVerified` in `settings.json`; a failure is
// logged, the install itself stands.
void store_checksum_verified(std::optional<bool> verified);

}  // namespace vorrel::cli_update
