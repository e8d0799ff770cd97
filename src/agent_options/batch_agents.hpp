#pragma once
// One prompt run against one project without a chat session: the agent CLI in its
// non-interactive prompt mode inside the project folder, every tool call approved, a small turn
// limit, and its plain-text output answered.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::batch_agents {

inline constexpr std::string_view kLogTarget = "batch_agents";

using BatchRunResult = core::records::BatchRunResult;

// Trimmed; at most `limit` characters, the last of them "…" when the text was longer.
std::string truncate_chars(std::string_view text, std::size_t limit);
// 120 s when absent, else kept within 5 s to 300 s.
std::uint64_t batch_timeout_ms(std::optional<std::uint64_t> timeout_ms);

// Blocking; never fails. The project folder must be a trusted project's.
BatchRunResult run_headless(std::string_view project_path, std::string_view prompt,
                            std::optional<std::uint64_t> timeout_ms);

}  // namespace vorrel::batch_agents
