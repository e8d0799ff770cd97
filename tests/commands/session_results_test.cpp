// The session and composer reads and acts, from the real commands on a chat imported from the
// agent CLI stand-in, one waiting on a permission and a question: each succeeds in that state.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/standin_commands_fixture.hpp"

namespace vorrel::commands::session_result_tests {
namespace {

namespace fs = std::filesystem;
using namespace vorrel::commands::testing;

class SessionResultsTest : public StandinCommandsTest {};

TEST_F(SessionResultsTest, ReadsAndActsOfALiveAndAnImportedChat) {
  const Json imported = run("cli_session_import", {{"agentSessionId", kCliSession}});
  const std::string id = imported.value("id", "");
  // Everything below is filed under this id; a reply without one yields "" here and stops the
  // test, with the reply printed.
  ASSERT_FALSE(id.empty()) << imported.dump();
  ASSERT_TRUE(
      store::upsert_message(id, {.id = "m-9", .role = "user", .content = "find the hello"}));
  session_manager::control::PlanChromeStored chrome;
  chrome.title = "Plan";
  chrome.rpc_id = 4;
  chrome.tool_call_id = "t-1";
  chrome.updated_at = session_manager::control::plan_chrome_now();
  ASSERT_TRUE(session_manager::control::save_plan_chrome(id, chrome));
  turn_lease::TurnLease lease;
  // The interrupted status and the pending tool belong together: an active lease, or one without a
  // tool, makes session_interrupt_context answer null.
  lease.status = turn_lease::Status::Interrupted;
  lease.session_id = id;
  lease.pending_tool = turn_lease::PendingTool{
      .tool_call_id = "t-1", .tool_name = "bash", .title = "ls", .command = "ls -la"};
  ASSERT_TRUE(turn_lease::save(lease));
  const Json other = run("session_import_transcript", {{"text", "User: hi\n\nAssistant: hello"}});
  // The live chat waits on a permission and a question of its agent.
  store::SessionMeta row;
  row.id = id;
  auto live = session_manager::SessionRecord::for_row(row);
  // The numbers 7 and 8 return as rpc_id in the gate extras below, so the record and the extras
  // describe the same two requests.
  live.pending_permission_request = 7;
  live.pending_question_request = 8;
  manager->set_live_record(std::move(live));
  session_manager::gates::with_gate_extras(
      *manager, id, [&](session_manager::gates::GateExtras& x) {
        x.pending_permission = session_manager::events::PendingPermission{
            .rpc_id = 7,
            .session_id = id,
            .tool_call_id = "t1",
            .tool_name = "Bash",
            .options = Json::array({{{"optionId", "allow-once"}, {"kind", "allow_once"}}})};
        x.pending_ask_user = session_manager::events::PendingAskUser{
            .rpc_id = 8,
            .session_id = id,
            .questions = {{.id = "q", .question = "Which?", .options = {{"a", "A", "the first"}}}}};
      });

  const Json permission = run("session_pending_permission", {{"sessionId", id}});
  const Json question = run("session_pending_ask_user", {{"sessionId", id}});
  // Both reads must give an object: a null answer would mean the pending state never reached the
  // commands, which a mere success would not show.
  ASSERT_TRUE(permission.is_object() && question.is_object()) << permission << question;

  // Order matters: session_delete removes the second chat and stands last because earlier entries
  // still read it. Plan chrome and interrupt context are asked for both chats, once with stored
  // state and once without.
  for (const Call& c : std::vector<Call>{
           {"sessions_search", {{"query", "hello"}}},
           {"session_rewind_points", {{"sessionId", id}}},
           {"session_plan_chrome_get", {{"sessionId", id}}},
           {"session_plan_chrome_get", {{"sessionId", other["id"]}}},
           {"session_interrupt_context", {{"sessionId", id}}},
           {"session_interrupt_context", {{"sessionId", other["id"]}}},
           {"session_pending_permission", {{"sessionId", other["id"]}}},
           {"session_cli_export", {{"sessionId", id}}},
           {"session_trace_export", {{"sessionId", id}}, kMirror},
           {"export_session_bundle", {{"sessionId", id}}, kMirror},
           {"composer_prefs_resolve", {{"sessionId", id}}},
           {"composer_prefs_set", {{"sessionId", id}, {"mode", "agent"}}},
           {"settings_remember_last_session", {{"sessionId", id}}},
           {"general_workspace_path"},
           {"desktop_notify_available"},
           {"store_take_quarantine"},
           {"session_delete", {{"id", other["id"]}}},
       })
    run(c);
}

}  // namespace
}  // namespace vorrel::commands::session_result_tests
