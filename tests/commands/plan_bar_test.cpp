// The plan bar commands through the command table: argument decoding, the stored record, and the
// snapshot of the agent CLI's own plan files.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "session_manager/cli/session_dir.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_fixture.hpp"
#include "support/plan_bar_edits.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
namespace {

// Runs the `session_plan_chrome_*` and `session_agent_plan_snapshot` commands through a real
// command table against a temporary data root and home. Some tests set and get the stored bar
// record; others write `plan.md` and `plan_mode.json` into an agent session's folder, ask for a
// snapshot, and check both the answer and what the snapshot did to the stored record. The two
// sides meet in that record: a snapshot taken while approval is awaited rewrites it, so the order
// of calls within a test matters.
class PlanBarCommands : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    // The shared agent home is ~/.vorrel: a home of this test's own, not the user's.
    env.set("HOME", (root() / "home").string());
    register_plan_bar_commands(table);
  }
  Result call(std::string name, Json payload) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload));
  }
  // A session row with an agent session whose CLI folder lies under the project's folder name.
  std::filesystem::path agent_session(const std::string& id, const char* agent_id) {
    // The session row leads to the project, whose path gives the folder name, so both must be
    // stored before a snapshot can find the plan files. The project folder itself is not created;
    // only its path is used. The checks are EXPECT because ASSERT needs a function that returns
    // void.
    store::Project project;
    project.id = "p1";
    project.name = "P";
    project.path = (root() / "work").string();
    EXPECT_TRUE(store::save_projects({project}));
    store::SessionMeta row;
    row.id = id;
    row.project_id = "p1";
    row.title = "t";
    row.agent_session_id = agent_id;
    EXPECT_TRUE(store::upsert_session_meta(row));
    // The home is taken from the stored settings, so the files land where the current session data
    // mode points.
    auto dir = store::agent_home_dir(store::load_settings().session_data_mode) / "sessions" /
               session_manager::percent_encode_cwd(project.path) / agent_id;
    std::filesystem::create_directories(dir);
    return dir;
  }
  vorrel::testing::ScopedEnv env;
  // `app` is built from the runtime, states and emitter, so these are declared before it and
  // destroyed after it.
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  CommandTable table;
};

TEST_F(PlanBarCommands, GetAnswersNullThenTheStoredRecord) {
  auto none = call("session_plan_chrome_get", Json{{"sessionId", "s1"}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->is_null());
  // An empty object is a valid record: each field left out takes its default.
  auto set = call("session_plan_chrome_set", Json{{"sessionId", "s1"}, {"chrome", Json::object()}});
  ASSERT_TRUE(set) << set.error();
  EXPECT_TRUE(set->is_null());
  auto got = call("session_plan_chrome_get", Json{{"sessionId", "s1"}});
  ASSERT_TRUE(got);
  std::vector<std::string> keys;
  for (const auto& [k, v] : got->items()) keys.push_back(k);
  // The comparison covers the order of the keys as well as their names, so adding, renaming or
  // moving a field fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{"title", "body", "entries", "waiting", "visible",
                                            "rpcId", "toolCallId", "barDismissed", "userClosed",
                                            "closedToolCallId", "closedRpcId", "gateStale",
                                            "awaitingAgentApproval", "updatedAt"}));
  // The payload carried no `updatedAt`, so the time was filled in on the way to the store.
  EXPECT_FALSE((*got)["updatedAt"].get<std::string>().empty());
}

TEST_F(PlanBarCommands, SetRefusesWrongTypesAndStoresNothing) {
  // One case for each kind of mismatch: null for a text, a negative and a fractional gate id, a
  // number for a text, a text for a boolean, and a record that is no object at all.
  const Json bad[] = {Json{{"title", nullptr}}, Json{{"rpcId", -1}},     Json{{"closedRpcId", 2.5}},
                      Json{{"toolCallId", 3}},  Json{{"waiting", "no"}}, Json("text")};
  for (const auto& chrome : bad) {
    auto r = call("session_plan_chrome_set", Json{{"sessionId", "s1"}, {"chrome", chrome}});
    ASSERT_FALSE(r) << chrome.dump();
    EXPECT_TRUE(
        r.error().starts_with("invalid args `chrome` for command `session_plan_chrome_set`: "))
        << r.error();
  }
  EXPECT_FALSE(std::filesystem::exists(root() / "sessions" / "s1" / "plan_chrome.json"));
  // The record is valid here, so the refusal can only come from the blank id, and it has its own
  // message without the "invalid args" prefix.
  auto blank =
      call("session_plan_chrome_set", Json{{"sessionId", " "}, {"chrome", Json::object()}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "empty session id");
}

TEST_F(PlanBarCommands, SnapshotWithoutAnAgentFolder) {
  const Json absent = Json::parse(
      R"({"found":false,"awaitingPlanApproval":false,"planModeState":null,"planBody":null,)"
      R"("planPath":null,"agentSessionId":null})");
  EXPECT_EQ(*call("session_agent_plan_snapshot", Json{{"sessionId", "  "}}), absent);
  EXPECT_EQ(*call("session_agent_plan_snapshot", Json{{"sessionId", "nope"}}), absent);
  store::SessionMeta row;
  row.id = "s2";
  row.title = "t";
  row.agent_session_id = "gone";
  ASSERT_TRUE(store::upsert_session_meta(row));
  // The session row is known but its agent folder does not exist: nothing is found, yet the answer
  // still names the agent session.
  auto gone = *call("session_agent_plan_snapshot", Json{{"sessionId", "s2"}});
  EXPECT_EQ(gone["found"], false);
  EXPECT_EQ(gone["agentSessionId"], "gone");
}

TEST_F(PlanBarCommands, SnapshotRefreshesTheBarOnlyWhileApprovalIsAwaited) {
  const auto dir = agent_session("s1", "a1");
  write_file(dir / "plan.md", "  # Plan\n  ");
  // The flag is the text "true", not the boolean, and so does not count as awaiting approval.
  write_file(dir / "plan_mode.json", R"({"state":"planning","awaiting_plan_approval":"true"})");
  auto snap = *call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}});
  EXPECT_EQ(snap["found"], true);
  EXPECT_EQ(snap["awaitingPlanApproval"], false);
  EXPECT_EQ(snap["planModeState"], "planning");
  EXPECT_EQ(snap["planBody"], "# Plan");
  EXPECT_EQ(snap["planPath"], (dir / "plan.md").string());
  EXPECT_FALSE(session_manager::control::load_plan_chrome("s1"));  // nothing written

  write_file(dir / "plan_mode.json", R"({"state":"review","awaiting_plan_approval":true})");
  // The bar starts with gate id 5. The snapshot clears that id but leaves `gate_stale` false,
  // because an id was there when it ran.
  session_manager::control::PlanChromeStored held;
  held.rpc_id = 5;
  ASSERT_TRUE(session_manager::control::save_plan_chrome("s1", held));
  snap = *call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}});
  EXPECT_EQ(snap["awaitingPlanApproval"], true);
  auto bar = *session_manager::control::load_plan_chrome("s1");
  EXPECT_EQ(bar.body, "# Plan");
  EXPECT_TRUE(bar.awaiting_agent_approval);
  EXPECT_FALSE(bar.gate_stale);  // it had a gate id
  EXPECT_EQ(bar.rpc_id, std::nullopt);
  EXPECT_TRUE(bar.visible);

  // The same call again now meets a bar without a gate id, left so by the call before, and
  // therefore marks the gate stale.
  call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}});
  bar = *session_manager::control::load_plan_chrome("s1");
  EXPECT_TRUE(bar.gate_stale);  // no gate id any more

  // A bar the user closed stays hidden, even though approval is still awaited and the snapshot
  // refreshes the record.
  bar.user_closed = true;
  ASSERT_TRUE(session_manager::control::save_plan_chrome("s1", bar));
  call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}});
  EXPECT_FALSE(session_manager::control::load_plan_chrome("s1")->visible);
}

TEST_F(PlanBarCommands, SnapshotBodyIsTrimmedAndCapped) {
  const auto dir = agent_session("s1", "a1");
  // A body of nothing but whitespace is empty once trimmed and is answered as null, not as an
  // empty text.
  write_file(dir / "plan.md", " \n\t ");
  EXPECT_TRUE(
      (*call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}}))["planBody"].is_null());
  write_file(dir / "plan.md", std::string(300000, 'p'));
  auto body = (*call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}}))["planBody"]
                  .get<std::string>();
  // Of 300000 letters the first 200000 are kept; the ellipsis that marks the cut comes on top of
  // that cap.
  EXPECT_EQ(body, std::string(200000, 'p') + "\u2026");
}

// The refresh of an awaited approval changes the bar as it is under its lock: a change stored
// meanwhile (here, counts in the title) is kept.
TEST_F(PlanBarCommands, SnapshotRefreshKeepsBarChangesMadeMeanwhile) {
  const auto dir = agent_session("s1", "a1");
  write_file(dir / "plan.md", "# Plan");
  // Approval must be awaited here: otherwise the snapshot writes nothing to the bar and could not
  // collide with the raises.
  write_file(dir / "plan_mode.json", R"({"state":"review","awaiting_plan_approval":true})");
  const auto [stored, raised] = vorrel::testing::plan_bar_raises_beside("s1", [&] {
    (void)call("session_agent_plan_snapshot", Json{{"sessionId", "s1"}});
  });
  // Equal counts mean no raise was lost. A snapshot that wrote back a bar it had read before a
  // raise would leave `stored` behind `raised`.
  EXPECT_EQ(stored, raised);
}

}  // namespace
}  // namespace vorrel::commands
