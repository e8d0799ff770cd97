#pragma once
// The trace an answered plan review leaves in its chat: a journal row that keeps the plan as the
// user approved it or sent it back, and the event that shows the row at once.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/app.hpp"
#include "session_manager/registry/permission_options.hpp"

namespace vorrel::session_manager::gates {

inline constexpr std::string_view kPlanDecisionMarker = "plan_decision";

// The row's text: "plan_decision|<decision>", then the plan (its text, else its steps as a list)
// on the lines after it.
std::string plan_decision_content(std::string_view decision,
                                  const events::PendingPlanReview& review);

// Appends the row to the chat's journal (on the blocking pool) and tells the windows and the
// mirror; a failed write is logged, the answer to the agent stands. Made before the answer goes
// to the agent, so that the row comes before what the agent writes after it. Answers the row's id.
boost::asio::awaitable<std::string> record_plan_decision(App& app, std::string session_id,
                                                         std::string decision,
                                                         events::PendingPlanReview review);

// Takes the row out of the journal again when the answer could not be sent.
boost::asio::awaitable<void> forget_plan_decision(App& app, std::string session_id,
                                                  std::string row_id);

}  // namespace vorrel::session_manager::gates
