#pragma once
// Installing the newest published agent CLI without a package manager: the version pointer of
// two download mirrors, a streamed download with its SHA-256, a published checksum that must
// match (an unverified install only when the user allowed it), a time-limited probe run, and
// the `~/.vorrel/bin` links replaced atomically.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/diagnostics.hpp"

namespace vorrel::cli_install {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_install";

// Build defaults of the two mirrors; `VORREL_CLI_ARTIFACT_BUCKET_BASE` and
// `VORREL_CLI_DOWNLOAD_SITE_BASE` replace them (local mirrors in tests).
inline constexpr std::string_view ARTIFACT_BUCKET_BASE =
    "https://storage.vorrel.dev/vorrel-releases/cli";
inline constexpr std::string_view DOWNLOAD_SITE_BASE = "https://download.vorrel.dev/cli";
// The manual instructions point at the same site's install script and the CLI's documentation.
inline constexpr std::string_view INSTALL_SCRIPT_URL = "https://download.vorrel.dev/cli/install.sh";
inline constexpr std::string_view CLI_DOCS_URL = "https://docs.vorrel.dev/build/overview";

// The manual install answer: the one-line command, its shell, the documentation page and the
// installer's two build-default mirrors in its order. The same on every call.
core::records::CliInstallCommands install_commands();

// "linux-x86_64" here: the running platform's system and processor.
std::string platform_word();

struct InstallConfig {
  std::vector<std::string> mirrors;  // in order; also the allow-list
  std::string platform;
  std::optional<std::string> ca_file;  // `VORREL_CLI_CA_FILE`: an extra CA for local mirrors
  std::chrono::milliseconds version_pause{400};
  std::chrono::milliseconds download_pause{500};
  std::chrono::seconds probe_limit{15};
  std::string user_agent;
};
InstallConfig default_config();

// Both as the page reads them (core/results/diagnostics.hpp).
using CliInstallProgress = core::records::CliInstallProgress;
using CliInstallResult = core::records::CliInstallResult;

using ProgressSink = std::function<void(const CliInstallProgress&)>;

// Installs and updates of the agent CLI in this process run one after the other: they write the
// same part file, the same links and the same downloads record. Held for the whole of a run; a
// run that falls back to another (an update to the installer) holds it on the same thread.
std::unique_lock<std::recursive_mutex> exclusive_install();

// Blocking (network, file work and the probe run); callers run it on the blocking pool. Waits
// for an install or update already running in this process to end.
std::expected<CliInstallResult, std::string> install_cli_latest(
    const ProgressSink& emit, bool allow_unverified,
    const InstallConfig& config = default_config());

bool is_allowlisted_url(std::string_view url, const std::vector<std::string>& bases);
std::string mirror_host(std::string_view url);
bool env_flag(const char* name);
// "1023 B", "10 KB", "1.0 MB".
std::string format_size(std::uint64_t bytes);
// The checksum for `file` in a checksum file's text, lower-cased.
std::optional<std::string> find_checksum(std::string_view body, std::string_view file);
std::string sha256_file(const std::filesystem::path& path);

// Records a download in the list of verified builds the CLI resolution trusts.
std::expected<void, std::string> record_download(const std::filesystem::path& file,
                                                 const std::string& sha256, bool verified);

// Replaces `link` by a symbolic link to `target` atomically (new link under a temporary name,
// renamed over the old one).
std::expected<void, std::string> replace_symlink(const std::filesystem::path& link,
                                                 const std::filesystem::path& target);

}  // namespace vorrel::cli_install
