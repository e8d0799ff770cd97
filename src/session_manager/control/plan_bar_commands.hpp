#pragma once
// The front end's plan bar commands: read and write the stored bar, and take a snapshot of the
// agent CLI's own plan files (which refreshes the bar while the agent waits for approval).
#include <string>
#include <tuple>

#include "core/command_types.hpp"
#include "core/results/session.hpp"
#include "session_manager/records/plan_bar.hpp"

namespace vorrel::session_manager::control {

struct PlanChromeGetArgs {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &PlanChromeGetArgs::session_id)};
  }
};
commands::Answer<std::optional<core::records::PlanChromeStored>> session_plan_chrome_get_command(
    const PlanChromeGetArgs& args);

struct PlanChromeSetArgs {
  std::string session_id;
  PlanChromeStored chrome;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &PlanChromeSetArgs::session_id),
                      commands::arg("chrome", &PlanChromeSetArgs::chrome)};
  }
};
commands::Answer<std::nullptr_t> session_plan_chrome_set_command(const PlanChromeSetArgs& args);

struct AgentPlanSnapshotArgs {
  std::string session_id;
  static constexpr auto fields() {
    return std::tuple{commands::arg("sessionId", &AgentPlanSnapshotArgs::session_id)};
  }
};
commands::Answer<core::records::AgentPlanSnapshot> session_agent_plan_snapshot_command(
    const AgentPlanSnapshotArgs& args);

}  // namespace vorrel::session_manager::control
