#pragma once
// One self-contained question to the agent CLI in its print mode, answered as JSON that follows
// a schema (the evidence search, the wallpaper sources); and the background-wait arguments
// every spawner of the CLI shares (the version texts come from `cli_probe::cached_cli_version`).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "settings/record.hpp"

namespace vorrel::cli_print {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::wallpaper_source";

// "--no-wait-for-background", or "--background-wait-timeout" and 1..3600 seconds, for a CLI of
// 0.2.117 or later; nothing for the default policy or an older or unknown CLI.
std::vector<std::string> background_wait_args(const settings::AppSettings& settings,
                                              const std::optional<std::string>& version);

// The exact argument list of a print-mode run (after the CLI path). A run over untrusted input
// (posts of other people) goes without "--always-approve".
std::vector<std::string> print_mode_args(const std::string& prompt, const std::string& schema,
                                         std::uint32_t max_turns,
                                         const std::vector<std::string>& wait_args,
                                         bool always_approve = true);

// Runs the CLI once; both pipes are drained while it runs, and a run past `timeout_secs` is
// killed with its group and reaped. Answers what it printed on standard output, or "timeout",
// "empty" (no output, status 0), "search_failed" (no output, failing status) or
// "cli spawn: …" / "cli wait: …".
std::expected<std::string, std::string> run_agent_cli_json(
    const std::filesystem::path& cli, const std::string& prompt, const std::string& schema,
    std::uint32_t max_turns, std::uint64_t timeout_secs,
    const std::optional<std::filesystem::path>& cwd, bool always_approve = true);

}  // namespace vorrel::cli_print
