#pragma once
// What the agent reports of a session, as the agent client reads it into its events: the page's
// records of these events (session.hpp) are these with the session beside them, so that a
// report goes from the agent's line to the page without being copied member by member.
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"

namespace vorrel::core::records {

// The token use and cost the agent reported ("session://usage").
struct UsageSnapshot {
  std::optional<std::uint64_t> total_tokens, input_tokens, output_tokens, system_tokens,
      tools_tokens, history_tokens, cache_read_tokens, cache_creation_tokens, reasoning_tokens,
      cost_usd_ticks, model_calls, api_duration_ms, context_window, context_usage_pct;
  std::string source;
  std::optional<bool> cost_is_partial, usage_is_incomplete;
  bool operator==(const UsageSnapshot&) const = default;
};

// The agent's goal and its deliverables ("session://goal"); `raw` is the update as it came.
struct GoalStatus {
  std::optional<std::string> goal_id, current_subagent_role, current_deliverable_title,
      last_classifier_verdict;
  std::optional<std::uint32_t> completed_deliverables, total_deliverables;
  Unknown raw;
  std::optional<bool> verifying_completion;
};

// An agent hook that ran ("session://hook"); `update` is the update as it came.
struct AgentHook {
  std::string kind, event_name, message;
  std::optional<std::string> tool_name;  // none when empty
  std::optional<bool> ok;                // whether the hook let the action through, when told
  Unknown update;
};

// The agent retries its model provider ("session://retry"); what an update leaves out reads as
// these defaults.
struct RetryState {
  std::string reason, status = "retrying";
  std::uint32_t attempt = 0, max_retries = 15;
};

}  // namespace vorrel::core::records
