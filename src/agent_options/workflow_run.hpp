#pragma once
// A headless run of one workflow: the agent CLI is told, in its non-interactive prompt mode, to
// call its workflow tool once for the named workflow (a smoke check, or a real launch), its
// output lines stream to the page as "workflows://run-progress" events, and the run answers a
// summary with the masked, capped output.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agent_workflows {

inline constexpr std::string_view kRunProgressEvent = core::events::kWorkflowRunProgress.name;

using WorkflowRunResult = core::records::WorkflowRunResult;

// "launch" for "run", "start" and "launch" (trimmed, any case); else "validate".
std::string normalize_run_mode(const std::optional<std::string>& mode);
// The mode's time-out, or the given one kept within 5 s to 300 s.
std::uint64_t run_timeout_ms(std::string_view mode, std::optional<std::uint64_t> timeout_ms);
std::string run_prompt(std::string_view mode, std::string_view name);
std::vector<std::string> run_arguments(std::string_view mode, std::string_view name);

struct OutputLog {
  std::optional<std::string> log;
  bool truncated = false;
};
// Standard output, then standard error after a separator; masked, at most 4000 characters.
OutputLog build_output_log(std::string_view out, std::string_view err);

void emit_run_progress(App& app, std::string_view name, std::string_view mode,
                       std::string_view kind, std::string_view line, std::uint64_t elapsed_ms);

// Blocking. The run needs the folder of a trusted project: every tool call of it is approved.
WorkflowRunResult run_headless(App& app, std::string_view name,
                               const std::optional<std::string>& project_path,
                               const std::optional<std::string>& mode,
                               std::optional<std::uint64_t> timeout_ms);

}  // namespace vorrel::agent_workflows
