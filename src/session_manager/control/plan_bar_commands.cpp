/*
 * Reads and stores the plan bar for the page and builds a snapshot from the agent's plan.md and
 * plan_mode.json. The snapshot is filled step by step and returned early, with what it has so far,
 * when the id is blank or the session or its folder is not found. Taking a snapshot can also
 * write: when the mode file says approval is awaited, the stored bar is updated to match.
 */
#include "session_manager/control/plan_bar_commands.hpp"

#include <fstream>
#include <optional>
#include <sstream>

#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "core/text.hpp"
#include "session_manager/cli/session_dir.hpp"
#include "session_manager/cli/transcript.hpp"

namespace vorrel::session_manager::control {

namespace text = core::text;
using commands::Json;

commands::Answer<std::optional<core::records::PlanChromeStored>> session_plan_chrome_get_command(
    const PlanChromeGetArgs& args) {
  // A session without a stored bar is answered with null, not with an error.
  auto chrome = load_plan_chrome(args.session_id);
  if (!chrome) return std::nullopt;
  return *chrome;
}

namespace {

// The bar as the page sends it back: its texts, and its entries as free JSON, within the record
// limits (the body the agent sends is cut at 200,000 bytes, well below them).
std::expected<void, std::string> check_chrome(const PlanChromeStored& chrome) {
  using namespace core::limits;
  const std::pair<std::string_view, const std::string*> names[] = {
      {"title", &chrome.title}, {"updatedAt", &chrome.updated_at}};
  // The first check that fails ends the function, so an answer names one field at a time.
  for (const auto& [key, text] : names)
    if (auto ok = check_text(key, *text, kMaxNameBytes); !ok) return ok;
  if (auto ok = check_text("toolCallId", chrome.tool_call_id, kMaxNameBytes); !ok) return ok;
  if (auto ok = check_text("closedToolCallId", chrome.closed_tool_call_id, kMaxNameBytes); !ok)
    return ok;
  if (auto ok = check_text("body", chrome.body, kMaxTextBytes); !ok) return ok;
  return core::json::check_value("entries", chrome.entries);
}

}  // namespace

commands::Answer<std::nullptr_t> session_plan_chrome_set_command(const PlanChromeSetArgs& args) {
  // Nothing is saved until both the id and the bar have passed their checks.
  if (auto ok = core::limits::check_text("sessionId", args.session_id, core::limits::kMaxNameBytes);
      !ok)
    return std::unexpected(ok.error());
  if (auto ok = check_chrome(args.chrome); !ok) return std::unexpected(ok.error());
  if (auto saved = save_plan_chrome(args.session_id, args.chrome); !saved)
    return std::unexpected(saved.error());
  return nullptr;
}

namespace {

using Snapshot = core::records::AgentPlanSnapshot;

void refresh_bar_for_approval(const std::string& session_id,
                              const std::optional<std::string>& plan_body) {
  (void)edit_plan_chrome(session_id, [&](PlanChromeStored& chrome) {
    // The plan file only fills a blank bar; text the bar already holds is kept.
    if (plan_body && text::trim_unicode(chrome.body).empty()) chrome.body = *plan_body;
    chrome.awaiting_agent_approval = true;
    // Must come before the reset on the next line: it asks whether an rpc id was stored, and after
    // the reset the answer would be the same each time.
    chrome.gate_stale = !chrome.rpc_id;
    chrome.rpc_id.reset();
    // A bar the user closed stays hidden even while approval is awaited.
    chrome.visible = !chrome.user_closed && (!text::trim_unicode(chrome.body).empty() || plan_body);
    chrome.waiting = false;
    chrome.updated_at = plan_chrome_now();
    return true;
  });
}

}  // namespace

commands::Answer<core::records::AgentPlanSnapshot> session_agent_plan_snapshot_command(
    const AgentPlanSnapshotArgs& args) {
  Snapshot snap;
  const std::string id(text::trim_unicode(args.session_id));
  // A blank id gives the default snapshot and no error.
  if (id.empty()) return snap;
  const auto place = cli_sessions::agent_session_place(id);
  if (!place) return snap;
  snap.agent_session_id = place->row.agent_session_id;
  auto folder =
      find_cli_session_dir(*place->row.agent_session_id,
                           place->cwd ? std::optional<std::string_view>(*place->cwd) : std::nullopt,
                           place->session_data_mode);
  if (!folder) return snap;
  // From here the folder exists, but plan.md may not: path is set either way, while body needs a
  // readable, non-blank file.
  snap.found = true;
  const auto plan_path = *folder / "plan.md";
  snap.path = plan_path.string();
  // A file of the folder that is a link out of the sessions root reads as none.
  const auto root = cli_sessions::cli_sessions_root(place->session_data_mode);
  // Whitespace alone leaves body unset, so the refresh below does not take it for a plan.
  if (auto plan = cli_sessions::read_session_file(root, plan_path);
      plan && !text::trim_unicode(*plan).empty())
    snap.body = cap_plan_body(text::trim_unicode(*plan));
  // A file that is missing, does not parse or is not an object leaves state and awaiting at their
  // defaults.
  if (auto mode = cli_sessions::read_session_file(root, *folder / "plan_mode.json")) {
    if (auto parsed = core::json::parse(*mode); parsed && parsed->is_object()) {
      if (auto s = parsed->find("state"); s != parsed->end() && s->is_string())
        snap.state = s->get<std::string>();
      auto flag = parsed->find("awaiting_plan_approval");
      // Only a JSON true counts; 1 or "true" reads as not awaiting.
      snap.awaiting = flag != parsed->end() && flag->is_boolean() && flag->get<bool>();
    }
  }
  // Without a plan body the bar is still marked as awaiting approval, but its text stays as it
  // was.
  if (snap.awaiting) refresh_bar_for_approval(id, snap.body);
  return snap;
}

}  // namespace vorrel::session_manager::control
