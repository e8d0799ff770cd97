// MCP server changes reaching the live agent: swapped in place when the agent takes the request,
// else the agent is soft-respawned (now, or once its turn is over).
#include "session_manager/control/mcp_hot_update.hpp"

#include "acp_client/extensions.hpp"
#include "core/logging.hpp"
#include "session_manager/side_fixture.hpp"

namespace vorrel::session_manager {
namespace {

using testing_support::process_gone;

class McpHotUpdateTest : public testing_support::SideFixture {
 protected:
  // The outer braces make a list of one element, and the inner pairs become that element's object:
  // one server with a name and a command.
  const nlohmann::json servers =
      nlohmann::json::array({{{"name", "docs"}, {"command", "docs-mcp"}}});
  // The project paths the builder was called with, in call order; an empty list shows that no
  // server list was built.
  std::vector<std::string> built_for;
  // The returned callable captures the fixture by pointer, so it must not be used after the test
  // ends.
  control::McpServerBuilder builder() {
    return [this](const std::string& path) {
      built_for.push_back(path);
      return servers;
    };
  }
  // Matches by prefix because some messages go on with details that vary, such as the agent's
  // error text.
  bool logged(const logging::Capture& capture, std::string_view start) {
    for (auto& r : capture.records())
      if (r.message.starts_with(start)) return true;
    return false;
  }
};

// The record is idle and has both an agent session id and a project path, which together allow the
// swap in place. The server list is built for that project and sent to the running agent, whose
// process must survive.
TEST_F(McpHotUpdateTest, AnIdleLiveAgentGetsTheNewListWithoutARestart) {
  auto agent = spawn_agent();
  auto r = stored_record("s1", agent, "k1");
  r.project_path = "/work/project";
  manager->set_live_record(std::move(r));
  logging::Capture capture;
  run(control::apply_mcp_prefs(app, *manager, builder()));

  EXPECT_EQ(built_for, std::vector<std::string>{"/work/project"});
  auto asked = received("_zentari/session/update_mcp_servers");
  ASSERT_EQ(asked.size(), 1u);
  // The request carries the agent's own session id, "agent-s1", while the event below carries the
  // app's id, "s1"; mixing them up would address the wrong session.
  EXPECT_EQ(asked[0]["params"],
            nlohmann::json({{"sessionId", "agent-s1"}, {"mcpServers", servers}}));
  auto updated = named("session://mcp_hot_updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload, nlohmann::json({{"sessionId", "s1"}}));
  EXPECT_TRUE(named("session://agent_soft_respawn").empty());
  EXPECT_FALSE(process_gone(agent.pid));
  EXPECT_TRUE(logged(capture,
                     "extensions: MCP prefs changed — hot-swapped mcpServers on live "
                     "agent sid=agent-s1"));
}

TEST_F(McpHotUpdateTest, WhenTheSwapCannotHappenTheAgentIsSoftRespawned) {
  // Each case removes one condition of the swap. Only the unknown method is discovered by asking
  // the agent; the other three are settled beforehand, so no request goes out. Just the running
  // turn defers the respawn.
  struct Case {
    const char* what;
    nlohmann::json scenario;
    std::function<void(SessionRecord&)> arrange;
    bool request_sent;
    bool respawned_now;  // else deferred
    std::optional<std::string> warning;
  } cases[] = {
      {"unknown method",
       {{"extMethods", nlohmann::json::array()}},
       [](SessionRecord&) {},
       true,
       true,
       "extensions: MCP hot update failed ("},
      {"no agent session yet", nlohmann::json::object(),
       [](SessionRecord& r) { r.meta.agent_session_id.reset(); }, false, true, std::nullopt},
      {"no project folder", nlohmann::json::object(),
       [](SessionRecord& r) { r.project_path.reset(); }, false, true, std::nullopt},
      {"turn running", nlohmann::json::object(),
       [](SessionRecord& r) {
         // The record is made to look mid-turn without sending a prompt, so the agent process
         // itself is idle.
         r.state = TurnState::Streaming;
         r.prompt_in_flight = true;
       },
       false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The scenario is in place before the agent is spawned, and the transcript is emptied so that
    // the request count covers this case alone.
    standin.write_scenario(c.scenario);
    standin.clear_transcript();
    {
      // Events left from the previous case would otherwise be counted in the checks below; the
      // lock is held while the shared list is cleared.
      std::lock_guard lock(mutex);
      events.clear();
    }
    auto agent = spawn_agent();
    auto r = stored_record("s1", agent, "k1");
    r.project_path = "/work/project";
    c.arrange(r);
    manager->set_live_record(std::move(r));
    logging::Capture capture;
    run(control::apply_mcp_prefs(app, *manager, builder()));

    EXPECT_EQ(received("_zentari/session/update_mcp_servers").size(), c.request_sent ? 1u : 0u);
    EXPECT_TRUE(named("session://mcp_hot_updated").empty());
    if (c.warning) {
      EXPECT_TRUE(logged(capture, *c.warning));
      // The warning wraps the agent's error between a fixed start and end. The error must still be
      // recognisable as method-not-found inside that longer message.
      for (auto& rec : capture.records())
        if (rec.message.starts_with(*c.warning)) {
          EXPECT_TRUE(acp_client::is_method_not_found(rec.message)) << rec.message;
          EXPECT_TRUE(rec.message.ends_with("); falling back to soft-respawn")) << rec.message;
        }
    }
    // This line is logged in all four cases, including the one where the respawn is only deferred.
    EXPECT_TRUE(logged(capture, "extensions: MCP prefs changed — soft-respawn live agent"));
    if (c.respawned_now) {
      auto respawned = named("session://agent_soft_respawn");
      ASSERT_EQ(respawned.size(), 1u);
      EXPECT_EQ(respawned[0].payload["reason"], "settings");
      EXPECT_TRUE(process_gone(agent.pid));
    } else {
      // With a turn running, the respawn is only noted in the manager under its reason, and no
      // event is sent yet.
      EXPECT_TRUE(named("session://agent_soft_respawn").empty());
      EXPECT_EQ(manager->pending_soft_respawn("s1"), "settings");
    }
    // The next case reuses the id "s1", and the deferred case leaves its agent running, so agents
    // are stopped before going on.
    run(manager->stop_all_agents());
  }
}

// With no live record there is no project path to build for, so the call ends without building,
// logging or sending an event.
TEST_F(McpHotUpdateTest, WithoutALiveSessionNothingHappens) {
  logging::Capture capture;
  run(control::apply_mcp_prefs(app, *manager, builder()));
  EXPECT_TRUE(built_for.empty());
  EXPECT_TRUE(capture.records().empty());
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace vorrel::session_manager
