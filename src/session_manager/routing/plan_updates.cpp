/*
 * Merges one plan report into the stored bar within a single edit: a closed bar is checked against
 * the report first, then the parts the report carries replace the stored ones and the bar is shown
 * again.
 */
#include "session_manager/routing/plan_updates.hpp"

#include <string>

#include "core/text.hpp"
#include "session_manager/records/plan_bar.hpp"

namespace vorrel::session_manager::events {

namespace text = core::text;

void update_plan_chrome_from_plan(std::string_view session_id, const nlohmann::json& entries,
                                  std::optional<std::string_view> body,
                                  std::optional<std::uint64_t> gate_id,
                                  std::optional<std::string_view> tool_call_id) {
  if (text::trim_unicode(session_id).empty()) return;
  // Changed on the bar as it is under the file's lock: an answer stored meanwhile stays.
  (void)control::edit_plan_chrome(session_id, [&](control::PlanChromeStored& chrome) {
    const std::string call_id(tool_call_id ? text::trim_unicode(*tool_call_id) : "");
    if (chrome.user_closed) {
      // A gate id, when given, decides alone: with gate 7 closed, gate 8 reopens the bar even
      // under the same tool call. A report with neither id cannot prove it is a new plan, so the
      // bar stays closed.
      const bool same_gate = gate_id && chrome.closed_rpc_id == gate_id;
      const bool same_call = !gate_id && !call_id.empty() && chrome.closed_tool_call_id == call_id;
      const bool anonymous = !gate_id && call_id.empty();
      if (same_gate || same_call || anonymous) return false;
      chrome.user_closed = false;
      chrome.closed_rpc_id.reset();
      chrome.closed_tool_call_id.reset();
    }
    if (body && !text::trim_unicode(*body).empty())
      chrome.body = control::cap_plan_body(text::trim_unicode(*body));
    // An empty or non-array list keeps the entries already stored; a longer one is cut to its
    // first `kMaxPlanEntries`.
    if (entries.is_array() && !entries.empty())
      chrome.entries =
          entries.size() > control::kMaxPlanEntries
              ? nlohmann::json(entries.begin(), entries.begin() + control::kMaxPlanEntries)
              : entries;
    if (gate_id) {
      chrome.rpc_id = gate_id;
      chrome.awaiting_agent_approval = true;
      chrome.gate_stale = false;
      // A plan without a gate leaves a stored gate's flags as they are.
      chrome.waiting = false;
    } else if (!chrome.rpc_id) {
      chrome.waiting = true;
    }
    if (!call_id.empty()) chrome.tool_call_id = call_id;
    chrome.visible = true;
    chrome.bar_dismissed = false;
    chrome.updated_at = control::plan_chrome_now();
    return true;
  });
}

}  // namespace vorrel::session_manager::events
