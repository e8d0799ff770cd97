/*
 * Puts one question to the agent CLI and returns its standard output as text, leaving the JSON to
 * the caller. The wait arguments come from the settings and the CLI's cached version, and
 * print_mode_args appends them to those of the call. The finished run is judged in a fixed order:
 * timeout, then output, then exit status.
 */
#include "agent_cli/cli_print.hpp"

#include <algorithm>
#include <chrono>

#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_version.hpp"
#include "agent_cli/search_path.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "settings/file.hpp"
#include "settings/normalize.hpp"

namespace vorrel::cli_print {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxOutputBytes = 8 * 1024 * 1024;
constexpr cli_probe::VersionTriple kBackgroundWaitVersion{0, 2, 117};

// One invalid byte discards the whole text, so such standard output is treated below as no output.
std::string valid_or_empty(std::string text) {
  return core::text::is_valid_utf8(text) ? text : std::string();
}

}  // namespace

std::vector<std::string> background_wait_args(const settings::AppSettings& s,
                                              const std::optional<std::string>& version) {
  std::vector<std::string> args;
  switch (settings::parse_background_wait_mode(s.background_wait_policy)) {
    case settings::BackgroundWaitMode::Wait:
      return {};
    case settings::BackgroundWaitMode::NoWait:
      args = {"--no-wait-for-background"};
      break;
    case settings::BackgroundWaitMode::Timeout:
      // The clamp turns a setting of 0 into 1 second and 5000 into 3600.
      args = {"--background-wait-timeout",
              std::to_string(std::clamp<std::uint32_t>(s.background_wait_timeout_sec, 1, 3600))};
      break;
  }
  if (!version) return {};
  auto token = cli_probe::first_version_token(*version);
  auto triple = token ? cli_probe::parse_semver(*token) : std::nullopt;
  // A version that cannot be read is treated like an old one: 0.2.116 gets no arguments, 0.2.117
  // does.
  if (!triple || *triple < kBackgroundWaitVersion) return {};
  return args;
}

std::vector<std::string> print_mode_args(const std::string& prompt, const std::string& schema,
                                         std::uint32_t max_turns,
                                         const std::vector<std::string>& wait_args,
                                         bool always_approve) {
  std::vector<std::string> args{"-p", prompt};
  if (always_approve) args.emplace_back("--always-approve");
  args.insert(args.end(), {"--max-turns", std::to_string(max_turns), "--effort", "low",
                           "--json-schema", schema, "--output-format", "json"});
  args.insert(args.end(), wait_args.begin(), wait_args.end());
  return args;
}

std::expected<std::string, std::string> run_agent_cli_json(
    const fs::path& cli, const std::string& prompt, const std::string& schema,
    std::uint32_t max_turns, std::uint64_t timeout_secs, const std::optional<fs::path>& cwd,
    bool always_approve) {
  core::process::Command cmd{
      .program = cli.string(),
      .args = print_mode_args(
          prompt, schema, max_turns,
          background_wait_args(store::load_settings(), cli_probe::cached_cli_version(cli)),
          always_approve),
      .cwd = cwd};
  cli_probe::apply_augmented_path(cmd);
  proxy::apply_proxy_env(cmd);
  auto ran = core::process::run(
      cmd, {.deadline = std::chrono::seconds(timeout_secs), .max_output_bytes = kMaxOutputBytes});
  if (!ran) return std::unexpected("cli spawn: " + ran.error());
  // Checked before the output, so whatever a timed-out run had printed is not returned.
  if (ran->timed_out) return std::unexpected("timeout");
  auto out = valid_or_empty(std::move(ran->out));
  auto err = valid_or_empty(std::move(ran->err));
  // Output counts for more than the exit status: text that is not blank is returned, untrimmed,
  // even from a failed run.
  if (!core::text::trim_unicode(out).empty()) return out;
  if (ran->success()) {
    logging::warn(kLogTarget, "wallpaper source empty stdout: " + err);
    return std::unexpected("empty");
  }
  // The CLI's error text goes to the log only; the caller gets a short fixed word to compare.
  logging::warn(kLogTarget, "wallpaper source cli failed: " + err);
  return std::unexpected("search_failed");
}

}  // namespace vorrel::cli_print
