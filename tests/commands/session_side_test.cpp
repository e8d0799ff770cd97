// The session side commands called by name: the model and policy reaching the live agent and
// only the chosen session's row, the two title steps, and the interrupted turn's context.
#include "session_manager/cli/session_title.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/side_fixture.hpp"
#include "settings/file.hpp"

namespace vorrel::commands {
namespace {

using namespace std::chrono_literals;
using session_manager::SessionRecord;
using session_manager::testing_support::eventually;

class SessionSideTest : public session_manager::testing_support::SideFixture {
 protected:
  void use_scope(std::string scope) {
    // Loads before saving so that only the scope changes and the other settings stay as they were.
    auto settings = store::load_settings();
    settings.composer_prefs_scope = std::move(scope);
    ASSERT_TRUE(store::save_settings(settings));
  }
};

TEST_F(SessionSideTest, AModelChangeIsStoredAndReachesTheLiveAgent) {
  use_scope("session");
  auto agent = spawn_agent();
  manager->set_live_record(stored_record("s1", agent, "k1"));
  auto got = call("session_set_model", {{"modelId", "  vorrel-4.6-mini "}});
  ASSERT_TRUE(got) << got.error();
  std::vector<std::string> keys;
  for (auto& [k, v] : got->items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"modelId", "effort", "mode", "permissionPolicy",
                                            "scope", "source"}));
  auto asked = received("session/set_model");
  ASSERT_EQ(asked.size(), 1u);
  // The agent is addressed by its own session id, "agent-s1", while the row and the record go by
  // "s1".
  EXPECT_EQ(asked[0]["params"]["sessionId"], "agent-s1");
  EXPECT_EQ(asked[0]["params"]["modelId"], "vorrel-4.6-mini");
  EXPECT_EQ(row_of("s1")->model_id, "vorrel-4.6-mini");
  // The live record has to follow the row, or the two would disagree about the model until the
  // record is rebuilt.
  manager->with_live([](SessionRecord* l) { EXPECT_EQ(l->model_id, "vorrel-4.6-mini"); });

  // A blank model is stored as given; the agent is not asked.
  got = call("session_set_model", {{"modelId", " "}});
  ASSERT_TRUE(got) << got.error();
  // The count is still 1, left from the first change: the blank model sent no second request.
  EXPECT_EQ(received("session/set_model").size(), 1u);
  // An id containing a path separator is refused.
  got = call("session_set_model", {{"modelId", "m"}, {"sessionId", "a/b"}});
  ASSERT_FALSE(got);
}

TEST_F(SessionSideTest, APolicyChangeForOneSessionLeavesTheOthersAlone) {
  use_scope("session");
  auto live = spawn_agent(), background = spawn_agent();
  manager->set_live_record(stored_record("s-live", live, "k-live"));
  put_background(stored_record("s-bg", background, "k-bg"));
  // Taken before the command so the whole row can be compared afterwards, not just its policy.
  const auto bg_row = row_of("s-bg");

  // The spelling is normalised: this value, whatever its capitals, is stored and answered as
  // "always_approve".
  auto got = call("session_set_policy", {{"policy", "Bypass_Permissions"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["permissionPolicy"], "always_approve");
  EXPECT_EQ((*got)["scope"], "session");
  EXPECT_EQ(row_of("s-live")->permission_policy, "always_approve");
  EXPECT_EQ(row_of("s-bg"), bg_row);
  // The background session must not even have a restart queued for later.
  EXPECT_EQ(manager->pending_soft_respawn("s-bg"), std::nullopt);
  manager->with_background("s-bg", [](session_manager::SessionRecord* r) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->permission_policy, session_manager::connect::PermissionPolicy::Ask);
  });
  auto respawned = named("session://agent_soft_respawn");
  ASSERT_EQ(respawned.size(), 1u);
  EXPECT_EQ(respawned[0].payload["reason"], "permission_policy");
  // The new policy takes effect by ending the live agent's process, while the background agent
  // keeps running.
  EXPECT_TRUE(session_manager::testing_support::process_gone(live.pid));
  EXPECT_FALSE(session_manager::testing_support::process_gone(background.pid));

  // An unknown policy is no error but falls back to "ask". The explicit sessionId directs the
  // change to the background session, so the live row keeps its value.
  got = call("session_set_policy", {{"policy", "whatever"}, {"sessionId", "s-bg"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["permissionPolicy"], "ask");
  EXPECT_EQ(row_of("s-live")->permission_policy, "always_approve");
  EXPECT_EQ(row_of("s-bg")->permission_policy, "ask");
}

TEST_F(SessionSideTest, AutoTitleGivesTheFallbackAtOnceAndTheCliTitleAfter) {
  // Set before the command runs, since its second step gets the title from this reply. The leading
  // "Title: " is expected to be stripped.
  standin.write_config({{"vorrel", {{"headlessReply", "Title: Flaky build fixed"}}}});
  auto row = store::create_session(std::nullopt, "New chat", false);
  ASSERT_TRUE(row);
  manager->set_live_record(SessionRecord::for_row(*row));
  auto got = call("session_auto_title", {{"id", row->id}, {"firstMessage", "fix the flaky build"}});
  ASSERT_TRUE(got) << got.error();
  // The answer carries the first message as title without waiting for the CLI.
  EXPECT_EQ((*got)["title"], "fix the flaky build");
  auto states = named("session://state");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states[0].payload["title"], "fix the flaky build");

  // The second title comes from another thread, so the test polls for its event. The row and live
  // record are read straight afterwards, which requires both to be updated before the event goes
  // out.
  ASSERT_TRUE(eventually([&] { return !named("session://title").empty(); }, 20s));
  EXPECT_EQ(named("session://title")[0].payload,
            nlohmann::json({{"sessionId", row->id}, {"title", "Flaky build fixed"}}));
  EXPECT_EQ(row_of(row->id)->title, "Flaky build fixed");
  EXPECT_EQ(manager->live()->title, "Flaky build fixed");

  // A well-formed id without a row gives this exact message; the path-like id after it only has to
  // fail.
  got = call("session_auto_title", {{"id", "unknown"}, {"firstMessage", "x"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "session not found");
  got = call("session_auto_title", {{"id", "../unknown"}, {"firstMessage", "x"}});
  ASSERT_FALSE(got);
  std::this_thread::sleep_for(200ms);  // the refinement thread has returned
}

TEST_F(SessionSideTest, TheInterruptContextNamesTheToolOfAnInterruptedTurnOnly) {
  const turn_lease::PendingTool tool{"call-1", "bash", "Run tests", "make test"};
  // An empty status means no lease is saved at all, and nullptr stands for a JSON null answer.
  // Only the interrupted turn with a tool gets an object.
  struct Case {
    const char* id;
    std::optional<turn_lease::Status> status;
    std::optional<turn_lease::PendingTool> pending;
    Json answer;
  } cases[] = {
      {"none", std::nullopt, std::nullopt, nullptr},
      {"interrupted",
       turn_lease::Status::Interrupted,
       tool,
       {{"command", "make test"}, {"title", "Run tests"}, {"toolName", "bash"}}},
      {"active", turn_lease::Status::Active, tool, nullptr},
      {"no-tool", turn_lease::Status::Interrupted, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    if (c.status) {
      turn_lease::TurnLease lease;
      lease.session_id = c.id;
      lease.status = *c.status;
      lease.pending_tool = c.pending;
      ASSERT_TRUE(turn_lease::save(lease));
    }
    auto got = call("session_interrupt_context", {{"sessionId", c.id}});
    // Having nothing to report is still a success, with null as the value.
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.answer);
  }
  // Path-like ids and ids that are not strings are errors, in contrast to the unknown but valid
  // "none" above.
  EXPECT_FALSE(call("session_interrupt_context", {{"sessionId", "../etc"}}));
  EXPECT_FALSE(call("session_interrupt_context", {{"sessionId", 3}}));
}

}  // namespace
}  // namespace vorrel::commands
