// The application's own commands (the updater's status, the manual install instructions, the
// stop before an update) and the fetch of a session's waiting permission request or question.
#include <gtest/gtest.h>

#include "agent_cli/cli_upkeep.hpp"
#include "commands/app_update_commands.hpp"
#include "commands/command_fixture.hpp"
#include "mirror/host.hpp"
#include "projects/project_list.hpp"
#include "remote_im/state.hpp"
#include "session_manager/gates/answers.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::commands::app_command_tests {
namespace {

namespace gates = session_manager::gates;
using session_manager::SessionRecord;

// Adds four groups of commands to the fixture's table; a test that calls a command from some other
// group needs that group registered here as well. The base set-up runs first, so the registration
// works on a ready fixture.
class AppCommandsTest : public testing::CommandTest {
 protected:
  void SetUp() override {
    CommandTest::SetUp();
    register_app_commands(table);
    register_cli_commands(table);
    register_session_gate_commands(table);
    register_session_resilience_commands(table);
  }
};

TEST_F(AppCommandsTest, InstallInstructionsAndUpdaterStatusAreFixedAnswers) {
  const auto first = ok("cli_install_commands");
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(first.dump(),
            R"({"primary":"curl -fsSL https://download.vorrel.dev/cli/install.sh | bash",)"
            R"("shell":"bash","docsUrl":"https://docs.vorrel.dev/build/overview",)"
            R"("mirrors":["https://storage.vorrel.dev/vorrel-releases/cli",)"
            R"("https://download.vorrel.dev/cli"]})");
  // An argument the command does not know is ignored, not refused.
  EXPECT_EQ(ok("cli_install_commands", {{"ignored", 1}}), first);

  EXPECT_EQ(updater_status_json("https://feed/latest.json").dump(),
            R"({"platformSupported":true,"pluginEnabled":true,"channel":"silent",)"
            R"("endpoint":"https://feed/latest.json"})");
  // The endpoint the command itself reports is not spelled out here; the test only asks that two
  // calls agree. The exact form is checked above with a given address.
  EXPECT_EQ(ok("updater_status"), ok("updater_status"));
}

TEST_F(AppCommandsTest, PreparingForAnUpdateNeedsItsStatesAndRunsOnce) {
  // None of the three hosts is managed yet, so the command must fail, and its error must name the
  // command.
  auto missing = call("prepare_for_app_update");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("prepare_for_app_update"), std::string::npos) << missing.error();

  states.manage(MirrorHost::from_env());
  states.manage(VoiceHost::create());
  states.manage(RemoteImState::create());
  // A live session gives the stop something to act on.
  manager->set_live_record(SessionRecord::for_row(session_row("live")));
  EXPECT_EQ(ok("prepare_for_app_update"), nullptr);
  // A second call finds the work already done and must answer the same null, not an error.
  EXPECT_EQ(ok("prepare_for_app_update"), nullptr);
}

// A waiting request lives in the session's record (its gate id) and beside it (its details).
void open_requests(SessionManager& manager, std::string_view id, std::uint64_t rpc) {
  // Fills in the details of both kinds of request for one session. The question's id is one above
  // the permission's, so 7 gives 8 and 20 gives 21; the gate ids set on the record must follow the
  // same rule to match.
  gates::with_gate_extras(manager, id, [&](gates::GateExtras& x) {
    x.pending_permission = session_manager::events::PendingPermission{.rpc_id = rpc,
                                                                      .session_id = std::string(id),
                                                                      .tool_call_id = "t1",
                                                                      .tool_name = "Bash",
                                                                      .title = "run",
                                                                      .preview = "ls",
                                                                      .scope_key = "bash",
                                                                      .options = Json::array()};
    x.pending_ask_user = session_manager::events::PendingAskUser{
        .rpc_id = rpc + 1,
        .session_id = std::string(id),
        .tool_call_id = std::nullopt,
        .questions = {{.id = "q", .question = "Which?", .options = {{"a", "A", std::nullopt}}}}};
  });
}

TEST_F(AppCommandsTest, PendingRequestsAreCopiedFromTheLiveOrABackgroundSessionElseNull) {
  EXPECT_EQ(ok("session_pending_permission"), nullptr);  // no live session: null, not an error
  EXPECT_EQ(ok("session_pending_ask_user", {{"sessionId", ""}}), nullptr);

  auto live = SessionRecord::for_row(session_row("live"));
  // These ids are the gates that say which stored request is waiting. They must equal the ids
  // open_requests stores below, 7 and 8.
  live.pending_permission_request = 7;
  live.pending_question_request = 8;
  manager->set_live_record(std::move(live));
  open_requests(*manager, "live", 7);
  auto bg = SessionRecord::for_row(session_row("bg"));
  // The question's details, with id 21, are stored below all the same, but with no gate id on the
  // record the answer for it must be null.
  bg.pending_permission_request = 20;  // the question gate of this one is closed
  (void)manager->put_background(bg);
  open_requests(*manager, "bg", 20);

  const auto permission = ok("session_pending_permission");
  // The gate's request, and beside it every open one (here that one alone).
  const std::string gate =
      R"({"rpcId":7,"sessionId":"live","toolCallId":"t1","toolName":"Bash","title":"run",)"
      R"("preview":"ls","scopeKey":"bash","options":[])";
  // The gate text stops before its closing brace so that it can be used twice. After the second
  // copy, the first brace closes the inner request, the bracket the list, and the last brace the
  // whole answer.
  EXPECT_EQ(permission.dump(), gate + R"(,"openRequests":[)" + gate + "}]}");
  // An empty id, and the null one below, mean the live session, just like leaving the argument
  // out.
  EXPECT_EQ(ok("session_pending_permission", {{"sessionId", ""}}), permission);
  const auto question = ok("session_pending_ask_user", {{"sessionId", nullptr}});
  EXPECT_EQ(question["rpcId"], 8);
  EXPECT_EQ(question["toolCallId"], nullptr);
  EXPECT_EQ(question["questions"][0]["options"][0]["label"], "A");

  EXPECT_EQ(ok("session_pending_permission", {{"sessionId", "bg"}})["rpcId"], 20);
  EXPECT_EQ(ok("session_pending_ask_user", {{"sessionId", "bg"}}), nullptr);
  // An unknown id and one shaped like a path both answer null, as if nothing were waiting; only an
  // id of the wrong type, the number below, is an error.
  EXPECT_EQ(ok("session_pending_permission", {{"sessionId", "nobody"}}), nullptr);
  EXPECT_EQ(ok("session_pending_permission", {{"sessionId", "../live"}}), nullptr);
  EXPECT_FALSE(call("session_pending_permission", {{"sessionId", 3}}));
}

TEST_F(AppCommandsTest, AShellWithoutDialogsAnswersItsReasonAndChangesNothing) {
  // An error from the picker differs from a cancelled dialog: it must reach the caller word for
  // word, while cancelling gives null.
  cli_upkeep::set_file_picker([](const cli_upkeep::FileDialog&) -> cli_upkeep::PickAnswer {
    return std::unexpected(std::string("dialog unavailable"));
  });
  // The project dialog takes its picker from the managed states, not from the process-wide one set
  // above, so both have to be replaced.
  states.manage(std::make_shared<projects::FolderPicker>(
      projects::FolderPicker{.pick = []() -> cli_upkeep::PickAnswer {
        return std::unexpected(std::string("dialog unavailable"));
      }}));
  for (const char* command : {"pick_cli_binary", "pick_agent_profile", "project_add_dialog"}) {
    SCOPED_TRACE(command);
    // One set of arguments serves all three commands.
    auto got = call(command, {{"trust", false}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "dialog unavailable");
  }
  // The picker belongs to the process, not the fixture, so it is taken out again before the next
  // checks and tests.
  cli_upkeep::set_file_picker(nullptr);
  EXPECT_TRUE(store::load_projects().empty());
  EXPECT_EQ(ok("pick_cli_binary"), nullptr);  // no picker installed: cancelled
}

}  // namespace
}  // namespace vorrel::commands::app_command_tests
