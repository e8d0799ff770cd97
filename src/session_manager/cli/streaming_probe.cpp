#include "session_manager/cli/streaming_probe.hpp"

#include <cstdlib>
#include <filesystem>

#include "agent_cli/cli_probe.hpp"
#include "agent_cli/cli_version.hpp"
#include "core/clock.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/temp_area.hpp"
#include "core/text.hpp"
#include "platform/proxy.hpp"
#include "settings/file.hpp"

namespace vorrel::streaming_messages_json {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::streaming_messages_json";
constexpr std::chrono::seconds kSoftTimeout{90};
// A probe that hangs is stopped here, its process group killed, and judged on what it printed.
constexpr std::chrono::seconds kHardTimeout{300};

std::uint64_t millis_since(std::chrono::steady_clock::time_point start) {
  const auto now = core::clock().steady_now();
  if (now < start) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

std::uint64_t unix_millis() {
  const auto since = core::clock().now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint32_t non_blank_lines(std::string_view text) {
  std::uint32_t count = 0;
  for (auto line : core::text::split_lines(text))
    if (!core::text::trim_unicode(line).empty()) ++count;
  return count;
}

}  // namespace

std::optional<bool> version_too_old(std::string_view version_text) {
  const auto text = core::text::trim_unicode(version_text);
  const auto token = text.substr(0, text.find_first_of(" \t\r\n"));
  auto version = cli_probe::parse_semver(token);
  if (!version) return std::nullopt;
  return *version < cli_probe::VersionTriple{0, 2, 117};
}

std::pair<std::string, bool> kept_output(std::string output) {
  const bool truncated = output.size() > kKeptOutputBytes;
  std::pair<std::string, bool> kept{
      core::text::cut_at_char_boundary(std::move(output), kKeptOutputBytes), truncated};
  return kept;
}

SmjProbeResult run_probe(bool include_partial) {
  const auto start = core::clock().steady_now();
  SmjProbeResult result;
  result.include_partial = include_partial;
  auto finish = [&](std::string reason) {
    result.reason = std::move(reason);
    result.ok = result.reason == "ok";
    result.duration_ms = millis_since(start);
    return result;
  };

  const auto settings = store::load_settings();
  const auto cli = cli_probe::resolve_cli(settings.manual_cli_path);
  if (!cli.found || !cli.path) return finish("cli_missing");
  result.cli_path = cli.path;
  result.cli_version = cli.version;

  std::optional<bool> too_old;
  if (cli.version) too_old = version_too_old(*cli.version);
  if (too_old && *too_old) {
    logging::info(kLogTarget, "streaming-messages-json probe soft-fail: cli_too_old",
                  {{"version", cli.version.value_or("?")}, {"min", std::string(kMinVersion)}});
    result.version_supported = false;
    return finish("cli_too_old");
  }
  if (too_old) result.version_supported = true;

  const auto area = core::temp_area::area();
  if (!area) {
    logging::warn(kLogTarget, "failed to create probe temp dir", {{"error", area.error()}});
    return finish("spawn_failed");
  }
  const fs::path folder = *area / "vorrel-app-smj-probe";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    logging::warn(kLogTarget, "failed to create probe temp dir", {{"error", ec.message()}});
    return finish("spawn_failed");
  }
  const fs::path output_file = folder / ("probe-" + std::to_string(unix_millis()) + ".ndjson");

  core::process::Command command;
  command.program = *cli.path;
  command.args = {"-p",
                  "Reply with exactly: SMJ_PROBE_OK",
                  "--always-approve",
                  "--max-turns",
                  "1",
                  "--effort",
                  "low",
                  "--output-format",
                  "streaming-messages-json"};
  if (include_partial) command.args.push_back("--include-partial-messages");
  command.cwd = *area;
  cli_probe::apply_augmented_path(command);
  proxy::apply_proxy_env(command);

  const auto run_start = core::clock().steady_now();
  auto ran = core::process::run(
      command, {.deadline = std::chrono::duration_cast<std::chrono::milliseconds>(kHardTimeout)});
  if (ran && ran->timed_out)
    logging::warn(kLogTarget, "streaming-messages-json probe stopped at its time limit",
                  {logging::field("seconds", kHardTimeout.count())});
  if (!ran) {
    logging::warn(kLogTarget, "streaming-messages-json probe spawn failed",
                  {{"error", ran.error()}});
    return finish("spawn_failed");
  }
  if (const auto ms = millis_since(run_start);
      ms > static_cast<std::uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(kSoftTimeout).count()))
    logging::info(kLogTarget, "streaming-messages-json probe exceeded soft timeout",
                  {logging::field("ms", ms)});
  std::string out = core::text::lossy_utf8(ran->out);
  const bool blank = core::text::trim_unicode(out).empty();
  if (!ran->success() && blank) {
    logging::info(
        kLogTarget, "streaming-messages-json probe empty after non-zero exit",
        {logging::field("success", false), logging::field("stderr_empty", ran->err.empty())});
    return finish("spawn_failed");
  }
  result.version_supported = true;
  if (blank) return finish("empty");

  auto [kept, truncated] = kept_output(std::move(out));
  result.truncated = truncated;
  result.line_count = non_blank_lines(kept);
  if (auto written = core::fs::atomic_write(output_file, kept); !written)
    logging::warn(kLogTarget, "failed to write probe temp file",
                  {{"error", core::fs::error_text(written.error().code)}});
  else
    result.output_path = output_file.string();
  result.raw_ndjson = std::move(kept);
  result.duration_ms = millis_since(start);
  logging::info(kLogTarget, "streaming-messages-json probe ok",
                {logging::field("line_count", result.line_count),
                 logging::field("duration_ms", result.duration_ms),
                 logging::field("truncated", result.truncated),
                 logging::field("include_partial", include_partial)});
  return finish("ok");
}

}  // namespace vorrel::streaming_messages_json
