/*
 * Runs one workflow through the agent CLI and turns the way the process ended into a result
 * record. run_headless checks the name, then the folder, then the CLI, and spawns only after all
 * three; the mode and name it settles at the start feed the prompt, the arguments and the progress
 * events. Output takes two ways: line by line to the page through emit_run_progress while the
 * process runs, and as a whole through build_output_log once it has ended. Both mask the text
 * before they cut it.
 */
#include "agent_options/workflow_run.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "agent_cli/cli_probe.hpp"
#include "agent_options/headless_run.hpp"
#include "agent_options/memory_store.hpp"
#include "agent_options/workflows.hpp"
#include "core/json.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"

namespace vorrel::agent_workflows {

namespace fs = std::filesystem;
using commands::Json;

namespace {

constexpr std::size_t kLogChars = 4000;
constexpr std::size_t kLineChars = 500;
// Bounds for a time-out the caller gives. The two defaults in run_timeout_ms lie inside them and
// skip the clamp.
constexpr std::uint64_t kMinTimeoutMs = 5000;
constexpr std::uint64_t kMaxTimeoutMs = 300000;

}  // namespace

// No mode and an unknown word both end as "validate", so a mistyped mode gives the smoke check and
// not a real launch. " Start " gives "launch".
std::string normalize_run_mode(const std::optional<std::string>& mode) {
  const auto m = core::text::ascii_lower(core::text::trim_unicode(mode.value_or("")));
  return m == "run" || m == "start" || m == "launch" ? "launch" : "validate";
}

// Expects a mode from normalize_run_mode: a raw "run" would get the 90 s default. A given 0
// becomes 5000 ms and 999999 becomes 300000 ms.
std::uint64_t run_timeout_ms(std::string_view mode, std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms) return mode == "launch" ? 180000 : 90000;
  return std::clamp(*timeout_ms, kMinTimeoutMs, kMaxTimeoutMs);
}

// The name goes between the quotes as it is. run_headless passes a name that
// is_valid_workflow_slug accepted, so it holds no quote or line break that could end the parameter
// early.
std::string run_prompt(std::string_view mode, std::string_view name) {
  const std::string n(name);
  std::vector<std::string> lines{
      "Call the workflow tool exactly once with these parameters, then stop:",
      "- name: \"" + n + "\""};
  if (mode == "launch") {
    lines.insert(lines.end(), {"- agent_budget: 8",
                               "Do not invent script or script_path. Do not call other tools "
                               "first."});
  } else {
    lines.insert(lines.end(),
                 {"- validate_only: true", "- agent_budget: 1",
                  "Do not invent script or script_path. Do not call other tools first.",
                  "This is a path-specific smoke check only \xE2\x80\x94 not a live multi-agent "
                  "run."});
  }
  lines.push_back(
      "After the tool returns, reply with only a short summary of success or error (no "
      "secrets, no full script).");
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out += '\n';
    out += l;
  }
  return out;
}

std::vector<std::string> run_arguments(std::string_view mode, std::string_view name) {
  // The prompt, line breaks included, is one element and must stay right after "-p". The turn
  // limit sits above the one tool call asked for, since the agent still has to write its summary.
  return {"-p",
          run_prompt(mode, name),
          "--always-approve",
          "--max-turns",
          mode == "launch" ? "8" : "4",
          "--effort",
          "low",
          "--output-format",
          "plain"};
}

OutputLog build_output_log(std::string_view out_raw, std::string_view err_raw) {
  // The lines as the readers keep them: joined by "\n", a "\r" before a line break dropped.
  auto joined = [](std::string_view raw) {
    std::string text;
    bool first = true;
    for (auto line : core::text::split_lines(raw)) {
      if (!first) text += '\n';
      first = false;
      text += line;
    }
    return std::string(core::text::trim_unicode(text));
  };
  const auto out = joined(out_raw);
  const auto err = joined(err_raw);
  // No text on either stream gives no log at all, which run_headless reports in its own way, and
  // not an empty string.
  if (out.empty() && err.empty()) return {};
  std::string text = out;
  if (!err.empty()) {
    // The separator stands only between two texts: "a" and "b" give "a", the separator line, "b",
    // while error output alone comes without it.
    if (!text.empty()) text += "\n--- stderr ---\n";
    text += err;
  }
  // Masked before the cut: a secret lying across the 4000th character would otherwise be halved,
  // and the masking might not recognise the rest.
  std::string masked(core::text::trim_unicode(agent_memory::redact_memory_text(text)));
  if (masked.empty()) return {};
  // Measured before the cut, so 4000 characters count as complete and 4001 as truncated.
  const bool cut = core::text::char_count(masked) > kLogChars;
  return {core::text::truncate_with_ellipsis(masked, kLogChars), cut};
}

void emit_run_progress(App& app, std::string_view name, std::string_view mode,
                       std::string_view kind, std::string_view line, std::uint64_t elapsed_ms) {
  const auto kept = core::text::truncate_chars(agent_memory::redact_memory_text(line), kLineChars);
  // Blank output lines are dropped to spare the page, but a "status" event is sent whatever its
  // text, since it marks a step of the run.
  if (kind != "status" && core::text::trim_unicode(kept).empty()) return;
  app.emitter().emit(core::events::kWorkflowRunProgress, {.workflow_name = std::string(name),
                                                          .mode = std::string(mode),
                                                          .kind = std::string(kind),
                                                          .line = kept,
                                                          .elapsed_ms = elapsed_ms});
}

WorkflowRunResult run_headless(App& app, std::string_view name_arg,
                               const std::optional<std::string>& project_path,
                               const std::optional<std::string>& mode_arg,
                               std::optional<std::uint64_t> timeout_arg) {
  // A steady clock, so a change of the system time cannot distort the durations. Progress events
  // and duration_ms count from this same point.
  const auto start = std::chrono::steady_clock::now();
  WorkflowRunResult r;
  r.mode = normalize_run_mode(mode_arg);
  r.workflow_name = std::string(core::text::trim_unicode(name_arg));
  r.timeout_ms = run_timeout_ms(r.mode, timeout_arg);
  // Returns a copy of r with what was filled in so far, so a late failure still tells the mode,
  // the name and the CLI version.
  auto fail = [&](std::string reason) {
    r.ok = false;
    r.reason = std::move(reason);
    r.duration_ms = headless_run::elapsed_ms(start);
    return r;
  };
  if (!is_valid_workflow_slug(r.workflow_name)) return fail("invalid_name");

  // The agent approves every tool call of this run: only in a folder the user trusts.
  const auto cwd = headless_run::trusted_run_folder(project_path.value_or(""));
  if (!cwd) return fail(cwd.error());

  const auto settings = store::load_settings();
  const auto probe = cli_probe::resolve_cli(settings.manual_cli_path);
  r.cli_version = probe.version;
  if (!probe.found || !probe.path) return fail("cli_missing");
  r.cli_path = probe.path;

  // Copies for the line callback, which holds them by value; app is held by reference and must
  // outlive the run.
  const auto name = r.workflow_name;
  const auto mode = r.mode;
  emit_run_progress(app, name, mode, "status", "starting headless workflow tool\xE2\x80\xA6", 0);
  auto command = headless_run::agent_command(*probe.path, run_arguments(mode, name), *cwd,
                                             settings.session_data_mode);
  auto outcome = headless_run::run(
      command, std::chrono::milliseconds(r.timeout_ms),
      [&app, name, mode, start](std::string_view stream, const std::string& line) {
        emit_run_progress(app, name, mode, stream, line, headless_run::elapsed_ms(start));
      });
  if (!outcome) {
    logging::warn(kLogTarget, "workflow run spawn failed",
                  {logging::field("error", outcome.error()), logging::field("name", name)});
    return fail("spawn_failed");
  }
  r.duration_ms = headless_run::elapsed_ms(start);
  auto log = build_output_log(outcome->out, outcome->err);
  // Stored before the switch, so a run that timed out still hands back the output it had produced.
  r.log = std::move(log.log);
  r.truncated = log.truncated;
  switch (outcome->end) {
    case headless_run::End::TimedOut:
      emit_run_progress(app, name, mode, "status", "timeout \xE2\x80\x94 killed headless process",
                        r.duration_ms);
      r.reason = "timeout";
      return r;
    case headless_run::End::WaitFailed:
      r.reason = "spawn_failed";
      return r;
    case headless_run::End::Exited:
      break;
  }
  emit_run_progress(app, name, mode, "status",
                    outcome->success ? "finished ok" : "finished with non-zero exit",
                    r.duration_ms);
  // An exit without output is not counted as success: a clean exit gives "empty", another one
  // "spawn_failed", and "finished ok" may already have gone to the page.
  if (!r.log) {
    r.reason = outcome->success ? "empty" : "spawn_failed";
    r.truncated = false;
    return r;
  }
  r.ok = outcome->success;
  r.reason = outcome->success ? "ok" : "nonzero_exit";
  return r;
}

}  // namespace vorrel::agent_workflows
