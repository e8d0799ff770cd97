#pragma once
// Each plan the agent reports (and each plan submitted for approval) refreshes the session's
// stored plan bar, unless the user closed the bar for that very plan.
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::session_manager::events {

void update_plan_chrome_from_plan(std::string_view session_id, const nlohmann::json& entries,
                                  std::optional<std::string_view> body,
                                  std::optional<std::uint64_t> gate_id,
                                  std::optional<std::string_view> tool_call_id);

}  // namespace vorrel::session_manager::events
