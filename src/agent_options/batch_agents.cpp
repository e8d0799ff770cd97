#include "agent_options/batch_agents.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "agent_cli/cli_probe.hpp"
#include "agent_options/headless_run.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"

namespace vorrel::batch_agents {

namespace fs = std::filesystem;
using commands::Json;

std::string truncate_chars(std::string_view text, std::size_t limit) {
  return core::text::truncate_with_ellipsis(core::text::trim_unicode(text), limit);
}

std::uint64_t batch_timeout_ms(std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return 120000;
  return std::clamp<std::uint64_t>(*timeout_ms, 5000, 300000);
}

BatchRunResult run_headless(std::string_view project_text, std::string_view prompt_text,
                            std::optional<std::uint64_t> timeout_arg) {
  const auto start = std::chrono::steady_clock::now();
  BatchRunResult r;
  auto fail = [&](std::string reason) {
    r.ok = false;
    r.reason = std::move(reason);
    r.duration_ms = headless_run::elapsed_ms(start);
    return r;
  };
  const std::string prompt(core::text::trim_unicode(prompt_text));
  if (prompt.empty()) return fail("empty_prompt");
  // Every tool call of the run is approved: only in a folder the user trusts.
  const auto project = headless_run::trusted_run_folder(project_text);
  if (!project) return fail(project.error());

  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  r.cli_version = probe.version;
  if (!probe.found || !probe.path) return fail("cli_missing");
  r.cli_path = probe.path;

  auto command = headless_run::agent_command(
      *probe.path,
      {"-p", prompt, "--always-approve", "--max-turns", "8", "--output-format", "plain"}, *project,
      settings.session_data_mode);
  auto outcome =
      headless_run::run(command, std::chrono::milliseconds(batch_timeout_ms(timeout_arg)), {});
  if (!outcome) {
    logging::warn(kLogTarget, "batch headless output failed",
                  {logging::field("error", outcome.error())});
    return fail("spawn_failed");
  }
  if (outcome->end == headless_run::End::TimedOut) return fail("timeout");
  if (outcome->end == headless_run::End::WaitFailed) return fail("spawn_failed");
  const auto text = truncate_chars(outcome->out, 8000);
  if (!text.empty()) {
    r.ok = true;
    r.text = text;
    if (!outcome->success) r.reason = "nonzero_exit";
    r.duration_ms = headless_run::elapsed_ms(start);
    return r;
  }
  const auto err = truncate_chars(outcome->err, 200);
  if (!err.empty()) r.text = err;
  return fail(outcome->success ? "empty" : "spawn_failed");
}

}  // namespace vorrel::batch_agents
