// The session manager's control operations on records that hold real stand-in agent processes:
// what gets killed, what survives because another session shares it, what waits for a turn.
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/child_watch.hpp"
#include "acp_client/connection.hpp"
#include "acp_client/spawn.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/logging.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/connect/composer.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/sessions_index.hpp"
#include "support/session_harness.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;

using testing_support::eventually;
using testing_support::process_gone;

// Tests place records by hand in the live slot, the background, the parked pool or the prewarm
// slot, run one manager operation, and then check two sides: whether the process behind each pid
// is gone, and which events and index rows the operation left. Two records share a process when
// they hold the same handle and the same process key.
class ControlTest : public testing::StandinTest, public testing::SessionHarness {
 protected:
  void SetUp() override {
    states.manage(manager);
    // Without this the table has no "composer_prefs_set", which the composer tests reach through
    // call().
    commands::register_settings_composer_commands(table);
  }

  // Several tests end with an agent alive on purpose, such as a shared or still parked one, so
  // what the manager still holds is stopped here.
  void TearDown() override { run(manager->stop_all_agents()); }

  // The pid is copied out at spawn time because a record's handle may be reset, and the process
  // gone, by the time a test asks about it.
  struct Agent {
    AgentHandle handle;
    pid_t pid;
  };
  Agent spawn_agent() {
    auto spawned = run(acp_client::spawn_agent(
        runtime.executor(), (vorrel::testing::standins_dir() / "vorrel").string(),
        standin.root().string(), {}, {}));
    if (!spawned) throw std::runtime_error(spawned.error().message);
    receivers.push_back(std::move(spawned->events));
    return {spawned->connection, *spawned->connection->child().pid()};
  }

  // A session with its index row and a record on `agent` (state ready, process key `key`).
  SessionRecord record(const std::string& id, const Agent& agent, std::string key) {
    store::SessionMeta row;
    row.id = id;
    row.title = "chat " + id;
    row.agent_session_id = "agent-" + id;
    // The row goes into the index before any operation runs, so that tests can read the manager's
    // later writes back through row_of().
    EXPECT_TRUE(store::upsert_session_meta(row));
    auto r = SessionRecord::for_row(row);
    r.agent = agent.handle;
    r.process_key = std::move(key);
    r.state = TurnState::Ready;
    // The starting effort is set on the record but not on the row. Tests rely on the value: "high"
    // counts as a change from it, and asking for "high" again does not.
    r.effort = "xhigh";
    return r;
  }
  // Writes no index row, unlike record(), so row_of() finds nothing for a session that was only
  // parked. The permission policy keeps its default unless the test sets it.
  ParkedAgent parked(const std::string& id, const Agent& agent, std::string key,
                     std::string effort) {
    ParkedAgent p;
    p.session_id = id;
    p.meta.id = id;
    p.process_key = std::move(key);
    p.agent = agent.handle;
    p.effort = std::move(effort);
    return p;
  }
  void put_background(SessionRecord r) {
    const std::string id = r.session_id;
    (void)manager->put_background(std::move(r));
  }
  void put_parked(ParkedAgent p) {
    // The id is copied first because the entry is moved in the same call that passes the id, and
    // the entry's own string could be emptied by then.
    const std::string id = p.session_id;
    manager->with_parked([&](ParkedAgents& pa) { pa.insert(id, std::move(p)); });
  }
  // Loads the index anew on each call, so a test sees what was stored and not what a record in
  // memory says. An unknown id gives nullopt, so a test that dereferences the result needs the row
  // to exist.
  static std::optional<store::SessionMeta> row_of(const std::string& id) {
    for (auto& row : store::load_sessions_index())
      if (row.id == id) return row;
    return std::nullopt;
  }
  // Tells only whether the pool has an entry. The process can outlive its entry, so tests check
  // the pid separately.
  bool is_parked(const std::string& id) {
    return manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(id); });
  }

  // Goes through the command table with a JSON payload, so the command's own reading of its
  // arguments is tested too, and waits for the result before returning.
  commands::Result call(std::string name, commands::Json payload) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(payload));
  }

  std::vector<nlohmann::json> received(std::string_view method) {
    std::vector<nlohmann::json> out;
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == method) out.push_back(m);
    return out;
  }

  commands::CommandTable table;
  // Holds the receiving end of each agent's events until the fixture is destroyed, as nothing here
  // reads them.
  std::vector<acp_client::EventReceiver> receivers;
};

// Four agents with four different keys, one in each place, give the expected counts: killed 4 is
// one live, one background, one parked and one prewarmed. The live agent has no field of its own
// in the payload.
TEST_F(ControlTest, RecyclingKillsEveryAgentAndKeepsTheLiveRecordDisconnected) {
  auto live = spawn_agent(), background = spawn_agent(), parked_agent = spawn_agent(),
       prewarmed = spawn_agent();
  manager->set_live_record(record("s-live", live, "k-live"));
  auto bg = record("s-bg", background, "k-bg");
  // The open request is what puts s-bg into the invalidated list below. The live session has none,
  // so s-bg comes first there.
  bg.pending_permission_request = 7;
  put_background(std::move(bg));
  put_parked(parked("s-parked", parked_agent, "k-parked", "xhigh"));
  manager->with_prewarm([&](PrewarmSlot& slot) {
    slot.ready = PrewarmedAgent{.process_key = "k-pre", .agent = prewarmed.handle};
  });
  // Read before the recycle, because the check below asks only that the number rose, not by how
  // much.
  const auto generation = manager->prewarm_generation();

  run(manager->recycle_all_agents(app, "provider_route"));

  for (pid_t pid : {live.pid, background.pid, parked_agent.pid, prewarmed.pid})
    EXPECT_TRUE(process_gone(pid)) << pid;
  auto recycled = named("session://agents_recycled");
  ASSERT_EQ(recycled.size(), 1u);
  EXPECT_EQ(recycled[0].payload, (nlohmann::json{{"reason", "provider_route"},
                                                 {"killed", 4},
                                                 {"background", 1},
                                                 {"parked", 1},
                                                 {"prewarm", 1}}));
  auto invalidated = named("session://permissions_invalidated");
  ASSERT_EQ(invalidated.size(), 1u);
  EXPECT_EQ(invalidated[0].payload["sessions"][0]["sessionId"], "s-bg");
  EXPECT_EQ(invalidated[0].payload["sessions"][0]["permissionRpcId"], 7);
  auto state = named("session://state");
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].payload["state"], "disconnected");
  EXPECT_EQ(state[0].payload["agentSessionId"], nullptr);
  EXPECT_TRUE(state[0].mirror);

  EXPECT_GT(manager->prewarm_generation(), generation);
  EXPECT_FALSE(manager->with_prewarm([](PrewarmSlot& s) { return s.ready.has_value(); }));
  EXPECT_FALSE(is_parked("s-parked"));
  EXPECT_FALSE(manager->in_background("s-bg"));
  // The live session stays selected although its agent is gone. What it loses is the agent session
  // id, both in the state event and in the stored row.
  EXPECT_EQ(manager->live_session_ids().session_id, "s-live");
  EXPECT_EQ(row_of("s-live")->agent_session_id, std::nullopt);
}

// The pids are checked right after the call with no polling, so a stop that only sent the signal
// and returned early would fail here. The result counts processes: live, background and parked
// make 3.
TEST_F(ControlTest, StoppingAllAgentsReapsEveryProcessBeforeItReturns) {
  auto live = spawn_agent(), background = spawn_agent(), parked_agent = spawn_agent();
  manager->set_live_record(record("s-live", live, "k1"));
  put_background(record("s-bg", background, "k2"));
  put_parked(parked("s-parked", parked_agent, "k3", "high"));
  // A respawn noted for a background session has to go together with its agent, or it would stay
  // behind for a session that no longer runs.
  manager->with_pending_soft_respawns([](auto& m) { m["s-bg"] = "effort"; });

  EXPECT_EQ(run(manager->stop_all_agents()), 3u);
  for (pid_t pid : {live.pid, background.pid, parked_agent.pid})
    EXPECT_TRUE(process_gone(pid)) << pid;
  EXPECT_FALSE(manager->live());
  EXPECT_FALSE(manager->pending_soft_respawn("s-bg"));
  // Unlike a recycle, a full stop empties the live slot without sending a state event.
  EXPECT_TRUE(named("session://state").empty());
}

// Three stages on one live session: a respawn asked for during a turn is noted, the note is
// applied once the turn ends, and a later respawn with no turn running acts at once. The first two
// run on a process shared with s-bg, the last on a process of its own.
TEST_F(ControlTest, SoftRespawnWaitsForTheTurnAndSparesASharedProcess) {
  auto shared = spawn_agent();
  auto live = record("s-live", shared, "k-shared");
  // This flag is what makes the respawn wait.
  live.prompt_in_flight = true;
  manager->set_live_record(std::move(live));
  put_background(record("s-bg", shared, "k-shared"));

  run(manager->soft_respawn(app, "settings"));
  EXPECT_EQ(manager->pending_soft_respawn("s-live"), "settings");
  EXPECT_TRUE(named("session://agent_soft_respawn").empty());

  // Still busy: the noted respawn stays.
  run(manager->apply_pending_soft_respawn(app, "s-live"));
  EXPECT_EQ(manager->pending_soft_respawn("s-live"), "settings");

  // Clearing the flag does not start the respawn by itself. The noted one runs when
  // apply_pending_soft_respawn is called again, which also removes the note.
  manager->with_live([](SessionRecord* r) { r->prompt_in_flight = false; });
  run(manager->apply_pending_soft_respawn(app, "s-live"));
  EXPECT_FALSE(manager->pending_soft_respawn("s-live"));
  EXPECT_FALSE(process_gone(shared.pid)) << "the background session still runs on it";
  // The live record lets go of the shared process but keeps its agent session id, whereas a
  // recycle and an effort change clear that id in the stored row.
  manager->with_live([](SessionRecord* r) {
    EXPECT_EQ(r->agent, nullptr);
    EXPECT_EQ(r->process_key, "");
    EXPECT_EQ(r->state, TurnState::Disconnected);
    EXPECT_EQ(r->meta.agent_session_id, "agent-s-live");
  });
  auto respawned = named("session://agent_soft_respawn");
  ASSERT_EQ(respawned.size(), 1u);
  EXPECT_EQ(respawned[0].payload, (nlohmann::json{{"reason", "settings"}}));

  // Alone on its process, the live agent is killed.
  auto own = spawn_agent();
  // The record was left without an agent above, so it gets a new one by hand. No other record has
  // the key "k-own", which makes this process unshared.
  manager->with_live([&](SessionRecord* r) {
    r->agent = own.handle;
    r->process_key = "k-own";
  });
  run(manager->soft_respawn(app, "effort"));
  EXPECT_TRUE(process_gone(own.pid));
}

// The new effort is "medium". s-same already has it and stays parked. s-shared and s-alone have
// "low" and both leave the pool, but the process of s-shared lives on because s-busy runs on it in
// the background.
TEST_F(ControlTest, EffortChangeKeepsMatchingParkedAgentsAndKillsOnlyUnsharedOnes) {
  auto same = spawn_agent(), shared = spawn_agent(), alone = spawn_agent();
  put_parked(parked("s-same", same, "k-same", "medium"));
  put_parked(parked("s-shared", shared, "k-shared", "low"));
  put_background(record("s-busy", shared, "k-shared"));
  put_parked(parked("s-alone", alone, "k-alone", "low"));

  // The padded " medium " has to be trimmed before the comparison, or s-same would count as
  // changed and lose its place.
  for (const char* id : {"s-same", "s-shared", "s-alone"})
    EXPECT_TRUE(run(manager->apply_effort_change(app, std::string(id), " medium ", true))) << id;

  EXPECT_TRUE(is_parked("s-same"));
  EXPECT_FALSE(process_gone(same.pid));
  EXPECT_FALSE(is_parked("s-shared"));
  EXPECT_FALSE(process_gone(shared.pid));
  EXPECT_FALSE(is_parked("s-alone"));
  // Polled, because the kill may finish after apply_effort_change has returned.
  EXPECT_TRUE(eventually([&] { return process_gone(alone.pid); }));

  // An unknown effort comes back as an error that quotes the value.
  auto refused = run(manager->apply_effort_change(app, std::string("s-same"), "a", true));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid effort: a");
}

// The record starts at "xhigh", so the first "high" is a change: the agent is killed, one respawn
// event is sent, and the row gets the new effort and loses its agent session id. The second "high"
// equals what the record now holds and must leave the new agent alone.
TEST_F(ControlTest, ComposerEffortRespawnsTheLiveAgentOnlyWhenTheEffortChanged) {
  auto first = spawn_agent();
  manager->set_live_record(record("s-live", first, "k1"));

  ASSERT_TRUE(call("composer_prefs_set", {{"sessionId", "s-live"}, {"effort", "high"}}));
  EXPECT_TRUE(process_gone(first.pid));
  EXPECT_EQ(named("session://agent_soft_respawn").size(), 1u);
  EXPECT_EQ(row_of("s-live")->effort, "high");
  EXPECT_EQ(row_of("s-live")->agent_session_id, std::nullopt);

  auto second = spawn_agent();
  // Stands in for a reconnect: only the agent and the key are replaced, so the record keeps the
  // effort set by the first call.
  manager->with_live([&](SessionRecord* r) {
    r->agent = second.handle;
    r->process_key = "k2";
  });
  ASSERT_TRUE(call("composer_prefs_set", {{"sessionId", "s-live"}, {"effort", "high"}}));
  EXPECT_FALSE(process_gone(second.pid));
  // Events add up over the test, so a count that is still 1 means the second call sent none.
  EXPECT_EQ(named("session://agent_soft_respawn").size(), 1u);
}

// The first call names a session that is stored but not live, so nothing may reach the live agent
// and the live record must not change. The second call names no session and applies to the live
// one.
TEST_F(ControlTest, ComposerModeAndModelReachOnlyTheNamedLiveSession) {
  auto agent = spawn_agent();
  manager->set_live_record(record("s-live", agent, "k1"));
  store::SessionMeta other;
  other.id = "s-other";
  ASSERT_TRUE(store::upsert_session_meta(other));

  auto got = call("composer_prefs_set",
                  {{"sessionId", "s-other"}, {"modelId", "vorrel-4.5"}, {"mode", "plan"}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(received("session/set_mode").empty());
  EXPECT_TRUE(received("session/set_model").empty());
  EXPECT_EQ(manager->with_live([](SessionRecord* r) { return r->mode; }), std::nullopt);

  // Both values need tidying: " vorrel " is trimmed and "PLAN" is lowercased. The record keeps the
  // short name "vorrel" while the agent is sent "vorrel-4.6".
  got = call("composer_prefs_set", {{"modelId", " vorrel "}, {"mode", "PLAN"}});
  ASSERT_TRUE(got) << got.error();
  auto modes = received("session/set_mode");
  ASSERT_FALSE(modes.empty());
  // Messages to the agent carry the agent's own session id, not the id of the index row.
  EXPECT_EQ(modes[0]["params"]["sessionId"], "agent-s-live");
  auto models = received("session/set_model");
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0]["params"]["modelId"], "vorrel-4.6");
  manager->with_live([](SessionRecord* r) {
    EXPECT_EQ(r->mode, "plan");
    EXPECT_EQ(r->model_id, "vorrel");
  });
  EXPECT_EQ(row_of("s-live")->mode, "plan");
  EXPECT_FALSE(process_gone(agent.pid));
}

TEST_F(ControlTest, AFailedModeSwitchSoftRespawnsTheLiveAgent) {
  // The scenario offers only the mode "default", so switching to "ask" fails. It is written before
  // the spawn so that it is in place when the agent starts.
  standin.write_scenario({{"modes", nlohmann::json::array({"default"})}});
  auto agent = spawn_agent();
  manager->set_live_record(record("s-live", agent, "k1"));
  // The capture has to exist before the call to hold the warning it logs.
  logging::Capture capture;
  // The caller still gets success: the failed switch turns into a soft respawn with the reason
  // "settings" and a logged warning.
  EXPECT_TRUE(run(manager->apply_mode_change(app, std::string("s-live"), "ask")));
  EXPECT_TRUE(process_gone(agent.pid));
  auto respawned = named("session://agent_soft_respawn");
  ASSERT_EQ(respawned.size(), 1u);
  EXPECT_EQ(respawned[0].payload["reason"], "settings");
  bool warned = false;
  for (auto& r : capture.records())
    if (r.message.starts_with("set_mode failed, soft-respawn: ")) warned = true;
  EXPECT_TRUE(warned);
}

// The new policy reaches each place differently. The live agent is killed within the call, the
// background one keeps running with a respawn noted, and a parked one is dropped only if its
// policy differs.
TEST_F(ControlTest, PolicyChangeRespawnsTheLiveAgentAndNotesBackgroundOnes) {
  auto live = spawn_agent(), background = spawn_agent(), stale = spawn_agent(),
       current = spawn_agent();
  manager->set_live_record(record("s-live", live, "k-live"));
  put_background(record("s-bg", background, "k-bg"));
  put_parked(parked("s-stale", stale, "k-stale", "xhigh"));
  auto keep = parked("s-current", current, "k-current", "xhigh");
  // Already the policy that "Bypass-Permissions" stands for. Both parked entries have the same
  // effort, so the policy is what decides between them.
  keep.permission_policy = connect::PermissionPolicy::AlwaysApprove;
  put_parked(std::move(keep));
  std::vector<std::string> synced;
  // The callback collects the policy names it is given. The expected list shows one call, with the
  // stored spelling "always_approve" and not the text passed in.
  manager->set_permission_mode_sync(
      [&](std::string_view, std::string_view policy) { synced.emplace_back(policy); });

  run(manager->apply_permission_policy(app, "Bypass-Permissions"));

  EXPECT_EQ(synced, std::vector<std::string>{"always_approve"});
  EXPECT_TRUE(process_gone(live.pid));
  EXPECT_FALSE(process_gone(background.pid));
  EXPECT_EQ(manager->pending_soft_respawn("s-bg"), "permission_policy");
  EXPECT_FALSE(is_parked("s-stale"));
  EXPECT_TRUE(eventually([&] { return process_gone(stale.pid); }));
  EXPECT_TRUE(is_parked("s-current"));
  EXPECT_EQ(row_of("s-live")->permission_policy, "always_approve");
  // The row of the background session is updated at once, although its agent still runs and its
  // respawn is only noted.
  EXPECT_EQ(row_of("s-bg")->permission_policy, "always_approve");
}

TEST_F(ControlTest, DisconnectEmptiesTheLiveSlotAndParksItsAgent) {
  auto agent = spawn_agent();
  manager->set_live_record(record("s-live", agent, "k1"));
  EXPECT_TRUE(run(manager->disconnect(app)));
  // A session just opened keeps its process in the pool for the next connect.
  EXPECT_TRUE(is_parked("s-live"));
  EXPECT_FALSE(process_gone(agent.pid));
  // A recycle keeps the live record in a disconnected state. A disconnect removes it, so the state
  // event carries the idle payload.
  EXPECT_FALSE(manager->live());
  auto state = named("session://state");
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].payload, idle_state_payload());
}

// The manager holds a copy of the row taken earlier; another writer renames the session
// meanwhile. Each manager write stores its own field and the rename survives.
TEST_F(ControlTest, AStaleRowCopyNeverOverwritesAnotherWritersField) {
  // One manager operation and the check for the field it should have stored. The check gets the
  // row as read back from the index.
  struct Case {
    const char* what;
    std::function<void(const std::string& id)> change;
    std::function<bool(const store::SessionMeta&)> stored;
  };
  // Some operations take no id and act on the live session, so those cases ignore the argument.
  // The effort case also checks that the agent session id was cleared in the same change.
  const Case cases[] = {
      {"model", [&](const std::string&) { EXPECT_TRUE(run(manager->set_live_model("m2"))); },
       [](const store::SessionMeta& r) { return r.model_id == "m2"; }},
      {"mode",
       [&](const std::string& id) {
         EXPECT_TRUE(run(manager->apply_mode_change(app, id, "plan")));
       },
       [](const store::SessionMeta& r) { return r.mode == "plan"; }},
      {"effort",
       [&](const std::string& id) {
         EXPECT_TRUE(run(manager->apply_effort_change(app, id, "low", true)));
       },
       [](const store::SessionMeta& r) { return r.effort == "low" && !r.agent_session_id; }},
      {"permission policy",
       [&](const std::string&) { run(manager->apply_permission_policy(app, "deny")); },
       [](const store::SessionMeta& r) { return r.permission_policy == "deny"; }},
      {"recycle", [&](const std::string&) { run(manager->recycle_all_agents(app, "test")); },
       [](const store::SessionMeta& r) { return !r.agent_session_id; }},
  };
  int n = 0;
  for (const auto& c : cases) {
    store::SessionMeta row;
    // A new id for each case, race-0 to race-4, so that a row written by an earlier case cannot
    // make a later one pass.
    row.id = "race-" + std::to_string(n++);
    row.title = "before";
    row.agent_session_id = "agent-" + row.id;
    ASSERT_TRUE(store::upsert_session_meta(row));
    // The order matters: the record copies the row while the title is "before", and the rename
    // comes after. An operation that wrote its whole copy back would restore "before" and fail the
    // title check. These records have no agent, so no process is involved.
    manager->set_live_record(SessionRecord::for_row(row));
    ASSERT_TRUE(store::rename_session(row.id, "renamed meanwhile"));
    c.change(row.id);
    const auto stored = row_of(row.id);
    ASSERT_TRUE(stored) << c.what;
    EXPECT_EQ(stored->title, "renamed meanwhile") << c.what;
    EXPECT_TRUE(c.stored(*stored)) << c.what;
  }
}

}  // namespace
}  // namespace vorrel::session_manager
