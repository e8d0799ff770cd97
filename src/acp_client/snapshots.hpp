#pragma once
// Goal progress and context compaction reports, normalised into their records.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"

namespace vorrel::acp_client {

std::optional<GoalStatus> parse_goal_status(const nlohmann::json& update);
std::optional<CompactionSnapshot> parse_compaction_snapshot(std::string_view kind,
                                                            const nlohmann::json& update);

}  // namespace vorrel::acp_client
