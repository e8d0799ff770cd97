// Connecting sessions end to end on the stand-in agent: new chats, switching between chats, the
// process limit, forks, the queue's wall clock and overtaken requests, and the mock backend.
// After every test no agent process of this test process is left, reaped or not.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/child_watch.hpp"
#include "acp_client/connection.hpp"
#include "acp_client/spawn.hpp"
#include "agent_cli/cli_probe.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/clock.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/registry/capacity.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"
#include "support/host_log.hpp"
#include "support/projects.hpp"
#include "support/session_harness.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::connect_road_test {
namespace {

using namespace std::chrono_literals;

// Children of this process, zombies included.
std::size_t child_processes() {
  std::size_t count = 0;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (auto* entry = ::readdir(proc)) {
    // Process folders are named by number; entries such as "self" or "." are skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // A process can be reaped between the listing and the read: its read fails and it is gone.
    const int fd = ::open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY);
    if (fd < 0) continue;
    // The fields needed stand at the start of the line, so a longer line may be cut off here.
    char buf[1024];
    const auto got = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (got <= 0) continue;
    const std::string text(buf, static_cast<std::size_t>(got));
    // The command name stands in parentheses and may itself contain blanks or a closing
    // parenthesis, so fields are counted from the last one. In "42 (a) b) S 7" it is the one after
    // b; two characters on, the scan reads state S and parent 7.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(text.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == self) ++count;
  }
  ::closedir(proc);
  return count;
}

using testing_support::eventually;
using testing_support::process_gone;

// The daily log files of the data root, oldest day first, as one text.
std::string all_day_logs() {
  return vorrel::testing::host_log(store::app_data_root());
}

// The agents here are real child processes. A test that starts one with `spawn_agent` has to hand
// it to the manager, as live, parked, background, prewarmed or spawning, or end it itself, because
// `TearDown` fails the test when a child is left over.
class ConnectTest : public testing::StandinTest, public testing::SessionHarness {
 protected:
  void SetUp() override {
    states.manage(manager);
    commands::register_session_connect_commands(table);
  }

  // The order matters: first the clock, then the agents that hold sessions, then those still
  // listed as spawning, and the child count last.
  void TearDown() override {
    // A test may leave a manual clock in place, which stands still unless advanced. It is dropped
    // first so that nothing timed during the shutdown waits on it, and so that the next test does
    // not inherit it.
    core::set_clock(nullptr);
    run(manager->stop_all_agents());
    // The list is swapped for an empty one inside the callback and the agents are killed outside
    // it, so the list is not held while a kill is awaited.
    for (auto& s : manager->with_spawning([](auto& list) { return std::exchange(list, {}); }))
      run(acp_client::kill_agent(s.agent));
    // The receivers are kept until the agents have been stopped, so the events of the shutdown
    // still have somewhere to go.
    receivers.clear();
    cli_probe::clear_acp_agent_version();  // the handshakes recorded the stand-in's version
    // Polled, because a killed child is reaped a little later. Zombies count as children, so a
    // process that was killed but never reaped fails the test.
    EXPECT_TRUE(eventually([] { return child_processes() == 0; })) << child_processes();
  }

  // Returns the raw result, for tests that check it themselves or wait for it on another thread.
  // Without arguments it asks for a new chat.
  commands::Result connect(commands::Json args = commands::Json::object()) {
    return commands::invoke_and_wait(table, app, "session_connect", std::move(args));
  }
  // "ok" means that the command answered, not that the chat is ready: a connect refused for the
  // process limit also comes back as a state, with "disconnected" and a `lastError`. A command
  // error marks the test as failed and gives null JSON.
  commands::Json connect_ok(commands::Json args = commands::Json::object()) {
    auto result = connect(std::move(args));
    if (!result) ADD_FAILURE() << result.error();
    return result ? *result : commands::Json();
  }

  // The pid is kept beside the handle so that a test can still ask about the process after the
  // manager has killed it.
  struct Agent {
    AgentHandle handle;
    pid_t pid;
  };
  Agent spawn_agent(std::optional<std::string> cwd = std::nullopt) {
    auto spawned = run(acp_client::spawn_agent(
        runtime.executor(), (vorrel::testing::standins_dir() / "vorrel").string(),
        cwd.value_or(standin.root().string()), {}, {}));
    // The helper returns a value and cannot use a fatal assertion; the exception ends the test as
    // a failure instead.
    if (!spawned) throw std::runtime_error(spawned.error().message);
    receivers.push_back(std::move(spawned->events));
    const auto pid = spawned->connection->child().pid();
    if (!pid) throw std::runtime_error("the spawned agent has no pid");
    return {spawned->connection, *pid};
  }
  // Builds a parked entry without inserting it. Two records share a process when they hold the
  // same handle and key, and `last_active` decides the order in which entries are recycled.
  ParkedAgent parked(const std::string& id, const Agent& agent, std::string key,
                     SteadyTime last_active) {
    ParkedAgent p;
    p.session_id = id;
    p.meta.id = id;
    p.process_key = std::move(key);
    p.agent = agent.handle;
    p.last_active_at = last_active;
    return p;
  }
  void put_parked(ParkedAgent p) {
    // The id is copied first, because the entry is moved in the same call that needs the id as its
    // key.
    const std::string id = p.session_id;
    manager->with_parked([&](ParkedAgents& pa) { pa.insert(id, std::move(p)); });
  }
  // Loads the stored settings and changes one field, so that the other settings survive.
  void set_limit(std::uint32_t limit) {
    auto settings = store::load_settings();
    settings.max_concurrent_agents = limit;
    ASSERT_TRUE(store::save_settings(settings));
  }
  // Reads the index anew on each call, so changes saved by a connect are visible.
  static std::optional<store::SessionMeta> row_of(const std::string& id) {
    for (auto& row : store::load_sessions_index())
      if (row.id == id) return row;
    return std::nullopt;
  }
  std::vector<nlohmann::json> received(std::string_view method) {
    std::vector<nlohmann::json> out;
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == method) out.push_back(m);
    return out;
  }
  // Agent processes started in stdio mode (the CLI's version checks are not counted).
  std::size_t agent_starts() {
    // The count covers the whole test, including processes that have ended. Tests therefore
    // compare it with an earlier value or with the total they expect.
    std::size_t n = 0;
    for (auto& e : standin.events("start")) {
      const auto words = e.value("words", nlohmann::json::array());
      if (std::find(words.begin(), words.end(), "stdio") != words.end()) ++n;
    }
    return n;
  }

  commands::CommandTable table;
  std::vector<acp_client::EventReceiver> receivers;
};

TEST_F(ConnectTest, ConnectWithoutIdCreatesANewChatAndSavesItsAgentSession) {
  auto state = connect_ok();
  ASSERT_TRUE(state.is_object());
  EXPECT_EQ(state["state"], "ready");
  EXPECT_EQ(state["backend"], "vorrel_agent_stdio");
  EXPECT_EQ(state["lastError"], nullptr);
  const std::string id = state["sessionId"];
  auto row = row_of(id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "New chat");
  ASSERT_TRUE(row->agent_session_id);
  // The answer and the stored row have to name the same agent session, since the row is what a
  // later connect starts from.
  EXPECT_EQ(state["agentSessionId"], *row->agent_session_id);
  EXPECT_EQ(received("session/new").size(), 1u);

  std::vector<std::string> seen;
  for (auto& e : named("session://state")) seen.push_back(e.payload["state"]);
  ASSERT_GE(seen.size(), 2u);
  // Looks for "connecting" anywhere, so other states may be reported in between; just the last one
  // is fixed as "ready".
  EXPECT_NE(std::find(seen.begin(), seen.end(), "connecting"), seen.end());
  EXPECT_EQ(seen.back(), "ready");

  // The second connect of the live session changes nothing.
  auto again = connect_ok({{"sessionId", id}});
  // The whole state is compared, and the counts below must still be one: no second process,
  // handshake or agent session.
  EXPECT_EQ(again, state);
  EXPECT_EQ(agent_starts(), 1u);
  EXPECT_EQ(received("session/new").size(), 1u);
  EXPECT_EQ(received("initialize").size(), 1u);
}

// A chat runs where its row says: in its project's folder when the row names a project and the
// connect names no path, in the general workspace when it has none.
TEST_F(ConnectTest, AChatConnectedWithoutAPathRunsInItsRowsProject) {
  const auto folder = std::filesystem::path(standin.root()) / "row-project";
  ASSERT_TRUE(store::save_projects({vorrel::testing::trusted_project("p-row", folder)}));
  const struct {
    const char* name;
    std::optional<std::string_view> project_id;
    std::string cwd;
  } cases[] = {
      {"the row's project", "p-row", folder.string()},
      {"no project", std::nullopt, store::general_workspace_path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the agent of the previous case, so this connect has to start a process whose folder can
    // be checked.
    run(manager->stop_all_agents());
    auto row = store::create_session(c.project_id, "chat", false);
    ASSERT_TRUE(row) << row.error();
    const auto starts = agent_starts();
    auto state = connect_ok({{"sessionId", row->id}});
    ASSERT_EQ(state["state"], "ready") << state.dump();
    // This is what the answer claims; the folder the agent really started in is checked separately
    // below.
    EXPECT_EQ(state["projectPath"], c.cwd);
    ASSERT_EQ(agent_starts(), starts + 1);
    // The loop has no early exit, so the value left at the end is that of the newest agent start.
    // It stays empty if there was none, and then the comparison fails.
    std::optional<std::string> cwd;
    for (const auto& e : standin.events("start")) {
      const auto words = e.value("words", nlohmann::json::array());
      if (std::find(words.begin(), words.end(), "stdio") != words.end())
        cwd = e.value("cwd", std::string());
    }
    EXPECT_EQ(cwd, c.cwd) << "the agent's folder";
  }
}

TEST_F(ConnectTest, SwitchingChatsParksAndUnparksWithoutANewProcess) {
  const std::string a = connect_ok()["sessionId"];
  // Connecting the second chat takes the live slot, which parks the first with its process still
  // running.
  const std::string b = connect_ok()["sessionId"];
  EXPECT_TRUE(manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(a); }));
  EXPECT_EQ(agent_starts(), 2u);
  // The first connects may already have sent these requests, so the counts are compared as
  // differences.
  const auto models_before = received("session/set_model").size();
  const auto modes_before = received("session/set_mode").size();

  auto back = connect_ok({{"sessionId", a}});
  EXPECT_EQ(back["sessionId"], a);
  EXPECT_EQ(back["state"], "ready");
  // Still two, so the parked process was taken back and no third was started.
  EXPECT_EQ(agent_starts(), 2u);
  EXPECT_TRUE(manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(b); }));
  EXPECT_FALSE(manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(a); }));
  auto models = received("session/set_model");
  auto modes = received("session/set_mode");
  // Exactly one model and one mode request go out on the return: the reused process is told the
  // chat's preferences again, but not twice.
  ASSERT_EQ(models.size(), models_before + 1);
  ASSERT_EQ(modes.size(), modes_before + 1);
  EXPECT_EQ(models.back()["params"]["modelId"], "vorrel-4.6");
  const auto row = row_of(a);
  ASSERT_TRUE(row && row->agent_session_id);
  // The request has to carry the agent's own session id, not the id of the chat.
  EXPECT_EQ(models.back()["params"]["sessionId"], *row->agent_session_id);
}

TEST_F(ConnectTest, AParkedProcessStartedWithAnotherEffortIsReplaced) {
  const std::string a = connect_ok()["sessionId"];
  // A second chat takes the live slot, which parks the first.
  connect_ok();
  const auto parked_agent = manager->with_parked(
      [&](ParkedAgents& p) { return p.entries.contains(a) ? p.entries.at(a).agent : nullptr; });
  ASSERT_TRUE(parked_agent);
  const auto parked_pid = parked_agent->child().pid();
  ASSERT_TRUE(parked_pid);
  // The pid is noted now, because the connect below replaces this process.
  const pid_t old_pid = *parked_pid;
  auto row = row_of(a);
  ASSERT_TRUE(row);
  row->effort = "high";  // the session's own effort changed while it was parked
  ASSERT_TRUE(store::upsert_session_meta(*row));

  auto state = connect_ok({{"sessionId", a}});
  EXPECT_EQ(state["state"], "ready");
  // Three starts: the first chat, the second chat, and the first again with the new effort.
  // Reusing the parked process would leave it at two.
  EXPECT_EQ(agent_starts(), 3u);
  EXPECT_TRUE(eventually([&] { return process_gone(old_pid); }));
  const auto after = row_of(a);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->effort, "high");
}

TEST_F(ConnectTest, CapacityRecyclesTheOldestParkedProcessesFirst) {
  set_limit(2);
  const auto now = core::clock().steady_now();
  auto oldest = spawn_agent(), older = spawn_agent(), recent = spawn_agent();
  // The newer entry is inserted first, so recycling in order of insertion would end them in the
  // wrong order.
  put_parked(parked("p-older", older, "k-older", now - 30min));
  put_parked(parked("p-oldest", oldest, "k-oldest", now - 1h));
  auto live = SessionRecord::for_row(store::SessionMeta{.id = "s-live"});
  live.agent = recent.handle;
  live.process_key = "k-recent";
  // With the live process parked there are three, and the new chat needs one more. At a limit of 2
  // just one may stay, so the two oldest have to go and s-live survives.
  live.state = TurnState::Ready;
  live.prompt_submitted = true;  // parked when the new chat takes the slot: three processes
  manager->set_live_record(std::move(live));

  auto state = connect_ok();
  EXPECT_EQ(state["state"], "ready");
  EXPECT_TRUE(eventually([&] { return process_gone(oldest.pid) && process_gone(older.pid); }));
  auto recycled = named("session://idle_recycled");
  ASSERT_EQ(recycled.size(), 2u);
  // The events follow the order of recycling: the entry idle for an hour comes before the one idle
  // for 30 minutes.
  EXPECT_EQ(recycled[0].payload,
            (nlohmann::json{{"sessionId", "p-oldest"}, {"reason", "capacity"}}));
  EXPECT_EQ(recycled[1].payload,
            (nlohmann::json{{"sessionId", "p-older"}, {"reason", "capacity"}}));
  EXPECT_FALSE(recycled[0].mirror);
  EXPECT_FALSE(process_gone(recent.pid));
  EXPECT_TRUE(manager->with_parked([&](ParkedAgents& p) { return p.entries.contains("s-live"); }));
}

TEST_F(ConnectTest, RecyclingNeverPicksAProcessTheLiveSessionShares) {
  const auto now = core::clock().steady_now();
  auto shared = spawn_agent(), alone = spawn_agent();
  auto live = SessionRecord::for_row(store::SessionMeta{.id = "s-live"});
  live.agent = shared.handle;
  live.process_key = "k-shared";
  live.state = TurnState::Ready;
  manager->set_live_record(std::move(live));
  // Parked on the same process as the live session and idle far longer than p-alone. By age alone
  // it would go first, but ending it would take the live chat down with it.
  put_parked(parked("p-shared", shared, "k-shared", now - 2h));
  put_parked(parked("p-alone", alone, "k-alone", now - 1min));

  // Two processes run and the limit is 2, so one has to make room for a newcomer. The result is
  // the number recycled.
  EXPECT_EQ(run(process::recycle_parked_for_capacity(*manager, app, 2)), 1u);
  EXPECT_TRUE(eventually([&] { return process_gone(alone.pid); }));
  EXPECT_FALSE(process_gone(shared.pid));
  EXPECT_TRUE(manager->with_parked([](ParkedAgents& p) { return p.entries.contains("p-shared"); }));
  auto recycled = named("session://idle_recycled");
  ASSERT_EQ(recycled.size(), 1u);
  EXPECT_EQ(recycled[0].payload["sessionId"], "p-alone");
}

TEST_F(ConnectTest, ConcurrentSendConnectsOfOneSessionWaitForTheOneUnderWay) {
  // The row exists beforehand, so the three requests name one and the same chat and none of them
  // creates its own.
  auto row = store::create_session(std::nullopt, "chat", false);
  ASSERT_TRUE(row) << row.error();
  std::vector<std::future<std::expected<nlohmann::ordered_json, std::string>>> connects;
  for (int i = 0; i < 3; ++i) {
    connect::ConnectRequest request;
    request.session_id = row->id;
    // The requests are built by hand to set this flag, and passed to `connect_session` directly
    // instead of through the command.
    request.for_send = true;
    connects.push_back(boost::asio::co_spawn(runtime.executor(),
                                             connect_session(app, *manager, std::move(request)),
                                             boost::asio::use_future));
  }
  // Waited for only after all three have been launched, so that they overlap. Each must get the
  // ready state and not an error about the one under way.
  for (auto& c : connects) {
    auto state = c.get();
    ASSERT_TRUE(state) << state.error();
    EXPECT_EQ((*state)["sessionId"], row->id);
    EXPECT_EQ((*state)["state"], "ready");
  }
  // Three independent connects would have started up to three processes.
  EXPECT_EQ(agent_starts(), 1u);
}

// A send's connect answers at once, without the runtime, only when there is nothing to do: the
// chat is the live one, in a connected state, its agent alive and no restart waiting for it.
TEST_F(ConnectTest, ASendsConnectIsAnsweredAtOnceOnlyForALiveConnectedChat) {
  // One running agent serves the whole table, so a refusal comes from the state, the live id or
  // the pending restart and not from a dead process.
  auto agent = spawn_agent();
  struct Case {
    const char* name;
    TurnState state;
    const char* live_id;
    bool restart_pending;
    bool answered;
  };
  const Case cases[] = {
      {"ready", TurnState::Ready, "s-chat", false, true},
      {"streaming", TurnState::Streaming, "s-chat", false, true},
      {"awaiting permission", TurnState::AwaitingPermission, "s-chat", false, true},
      {"connecting", TurnState::Connecting, "s-chat", false, false},
      {"disconnected", TurnState::Disconnected, "s-chat", false, false},
      {"another chat live", TurnState::Ready, "s-other", false, false},
      {"restart pending", TurnState::Ready, "s-chat", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto live = SessionRecord::for_row(store::SessionMeta{.id = c.live_id});
    live.agent = agent.handle;
    live.state = c.state;
    manager->set_live_record(std::move(live));
    // The mark is stored in the manager under the chat's id, not in the live record, so replacing
    // the record does not remove it.
    if (c.restart_pending) manager->mark_for_soft_respawn("s-chat", "test");
    // A plain call with nothing to await: an empty result means that the caller has to go through
    // a full connect.
    const auto state = connected_for_send(*manager, "s-chat");
    EXPECT_EQ(state.has_value(), c.answered);
    if (state) {
      EXPECT_EQ(state->session_id, "s-chat");
    }
    // The mark from the last case would otherwise still be there after the loop, where the same
    // chat is expected to be answered at once again.
    manager->with_pending_soft_respawns([](auto& pending) { pending.clear(); });
  }
  // The agent exits: the connect has work to do again.
  auto live = SessionRecord::for_row(store::SessionMeta{.id = "s-chat"});
  live.agent = agent.handle;
  live.state = TurnState::Ready;
  manager->set_live_record(std::move(live));
  // Shown to work before the kill, so the exit of the agent is the one thing that changes the
  // answer below.
  ASSERT_TRUE(connected_for_send(*manager, "s-chat"));
  ::kill(agent.pid, SIGKILL);
  // Polled, because the connection notices the exit some time after the signal.
  EXPECT_TRUE(eventually([&] { return !connected_for_send(*manager, "s-chat"); }));
  manager->set_live_record(std::nullopt);
}

TEST_F(ConnectTest, APrewarmedProcessCountsTowardsTheLimitAndGivesWayToTheGate) {
  auto waiting = spawn_agent();
  manager->with_prewarm([&](PrewarmSlot& slot) {
    slot.ready = PrewarmedAgent{.process_key = "k-pre", .agent = waiting.handle};
  });
  // Counted although no session holds the process; the slot alone is enough.
  EXPECT_EQ(process::count_live_agent_processes(*manager), 1u);
  // The limit is 1 and the waiting process already fills it, so s-new can be let in only if that
  // process is ended.
  auto gate = run(process::capacity_gate(*manager, app, "s-new", 1));
  EXPECT_TRUE(gate);
  EXPECT_TRUE(eventually([&] { return process_gone(waiting.pid); }));
  EXPECT_FALSE(manager->with_prewarm([](PrewarmSlot& slot) { return slot.ready.has_value(); }));
  EXPECT_EQ(process::count_live_agent_processes(*manager), 0u);
}

TEST_F(ConnectTest, TheGateRefusesWhenOnlyBusyProcessesHoldTheLimit) {
  set_limit(0);  // counts as 1
  // Counted before the spawn, so the wait below can tell when this agent has logged its start. A
  // late entry would otherwise be taken for one made by the connect.
  const auto before = agent_starts();
  auto busy = spawn_agent();
  // The spawn returns before the agent has come up and recorded its start.
  ASSERT_TRUE(eventually([&] { return agent_starts() == before + 1; }));
  auto record = SessionRecord::for_row(store::SessionMeta{.id = "s-busy"});
  record.agent = busy.handle;
  record.process_key = "k-busy";
  record.state = TurnState::Streaming;
  // A running prompt is what makes the process untouchable, so there is nothing to recycle for the
  // new chat.
  record.prompt_in_flight = true;
  (void)manager->put_background(std::move(record));

  const auto starts = agent_starts();
  // The refusal comes back as a state with an error in it, not as a failed command.
  auto state = connect_ok();
  EXPECT_EQ(state["state"], "disconnected");
  EXPECT_EQ(state["lastError"]["code"], "PROCESS_LIMIT");
  const std::string message = state["lastError"]["message"];
  // The message and the event have to name the limit in force, 1, and not the stored 0.
  EXPECT_NE(message.find("max 1 concurrent"), std::string::npos) << message;
  auto limit = named("session://process_limit");
  ASSERT_EQ(limit.size(), 1u);
  EXPECT_EQ(limit[0].payload["sessionId"], state["sessionId"]);
  EXPECT_EQ(limit[0].payload["maxConcurrentAgents"], 1);
  EXPECT_EQ(limit[0].payload["code"], "PROCESS_LIMIT");
  EXPECT_EQ(agent_starts(), starts);
  EXPECT_FALSE(process_gone(busy.pid));
}

TEST_F(ConnectTest, AForkWithAPromptIndexIsRewoundAndNoLongerPending) {
  store::SessionMeta child{.id = "child-1", .title = "fork"};
  child.agent_session_id = "parent-agent-session";
  child.fork_agent_session = true;
  // Index 0 is a real position and not "unset", so the code has to test whether the value is
  // present and not whether it is non-zero.
  child.fork_rewind_prompt_index = 0;
  ASSERT_TRUE(store::upsert_session_meta(child));

  auto state = connect_ok({{"sessionId", "child-1"}});
  EXPECT_EQ(state["state"], "ready");
  auto trimmed = named("session://fork_trimmed");
  ASSERT_EQ(trimmed.size(), 1u);
  EXPECT_EQ(trimmed[0].payload, (nlohmann::json{{"sessionId", "child-1"}, {"outcome", "rewound"}}));
  // The request may arrive under either of the two method names, but there must be exactly one in
  // total; two would rewind twice.
  EXPECT_EQ(received("zentari/rewind/execute").size() + received("_zentari/rewind/execute").size(),
            1u);
  auto row = row_of("child-1");
  ASSERT_TRUE(row);
  // With the fork flag and the index cleared in the stored row, a later connect does not fork or
  // rewind again.
  EXPECT_FALSE(row->fork_agent_session);
  EXPECT_FALSE(row->fork_rewind_prompt_index);
  // The child has an agent session of its own now; keeping the parent's id would make both chats
  // write to one conversation.
  EXPECT_NE(row->agent_session_id, "parent-agent-session");
}

TEST_F(ConnectTest, TheWallClockEndsAConnectAndKillsWhatItStarted) {
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  auto leftover = spawn_agent(), newer = spawn_agent();
  manager->with_spawning([&](std::vector<SpawningAgent>& list) {
    // Listed for the chat that will time out, with a number below that of any queued connect, so
    // the timeout has to kill it. The other entry belongs to another chat, has a higher number and
    // must survive.
    list.push_back({"k-left", "s-wall", leftover.handle, 0});
    list.push_back({"k-newer", "s-other", newer.handle, 99});  // a connect queued later
  });
  auto record = SessionRecord::for_row(store::SessionMeta{.id = "s-wall"});
  record.state = TurnState::Connecting;
  manager->set_live_record(std::move(record));
  // Holding the lock keeps the connect from ever starting its work, so the wall clock is the one
  // thing that can end it.
  auto held = manager->connect_lock().try_lock();  // a connect that never ends
  ASSERT_TRUE(held);

  auto pending = boost::asio::co_spawn(
      runtime.executor(), connect::enqueue_connect(app, {.session_id = "s-wall"}, manager),
      boost::asio::use_future);
  // Real time passes here while the manual clock stands still. That shows that the request waits,
  // and gives it time to start its timer before the clock is moved.
  ASSERT_EQ(pending.wait_for(200ms), std::future_status::timeout);
  // One second past the limit of 90.
  clock->advance(91s);
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto result = pending.get();
  // The timeout is answered as a disconnected state, not as a command error.
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["state"], "disconnected");
  EXPECT_EQ((*result)["lastError"]["code"], "CONNECT_FAILED");
  EXPECT_EQ((*result)["lastError"]["message"], "connect timed out after 90s");
  EXPECT_TRUE(eventually([&] { return process_gone(leftover.pid); }));
  EXPECT_FALSE(process_gone(newer.pid));
  // Just the newer entry is left; `TearDown` kills its process.
  EXPECT_EQ(manager->with_spawning([](auto& list) { return list.size(); }), 1u);
  ASSERT_FALSE(named("session://state").empty());
  EXPECT_EQ(named("session://state").back().payload["lastError"]["message"],
            "connect timed out after 90s");

  // The clock moved 91 s between the two lines, so a run near midnight writes them to two days'
  // files: read every day's file of this run.
  const auto text = all_day_logs();
  EXPECT_NE(text.find("  WARN vorrel_app::logging: connect enqueue session=Some(\"s-wall\")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("connect wall-clock timeout session=Some(\"s-wall\") secs=90"),
            std::string::npos);
  // The lock was the test's own. Once it is released nobody may hold it, so the timed-out connect
  // left no claim behind.
  held.reset();
  EXPECT_FALSE(manager->connect_lock().locked());
}

TEST_F(ConnectTest, AnOvertakenRequestGivesUpAndTheNewestConnects) {
  // With the lock taken, both requests have to queue, which lets the second overtake the first.
  auto held = manager->connect_lock().try_lock();
  auto first = boost::asio::co_spawn(runtime.executor(),
                                     connect::enqueue_connect(app, {.mode = "mock"}, manager),
                                     boost::asio::use_future);
  // The first request must have its number before the second is launched, otherwise it would be
  // left to chance which of them is the newest.
  ASSERT_TRUE(eventually([&] { return manager->connect_generation() == 1; }));
  // The number is given out before the wait for the lock begins; the pause gives the request time
  // to get there.
  std::this_thread::sleep_for(50ms);
  auto second = boost::asio::co_spawn(runtime.executor(),
                                      connect::enqueue_connect(app, {.mode = "mock"}, manager),
                                      boost::asio::use_future);
  ASSERT_TRUE(eventually([&] { return manager->connect_generation() == 2; }));
  std::this_thread::sleep_for(50ms);
  held.reset();
  auto a = first.get();
  auto b = second.get();
  ASSERT_FALSE(a);
  // The overtaken request fails as a command, unlike a timeout, which is answered with a state.
  EXPECT_EQ(a.error(), "CONNECT_FAILED: connect lock busy");
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ((*b)["state"], "ready");
  EXPECT_FALSE(manager->connect_lock().locked());
  // The noted holder has to go together with the lock, or a later message would name a connect
  // that ended long ago.
  EXPECT_FALSE(manager->connect_lock_holder());
}

TEST_F(ConnectTest, AnOpenThatNeverAnswersFailsAfterSixtySecondsAndKillsTheProcess) {
  // The agent receives "initialize" and never replies, so the handshake stays open.
  standin.write_scenario({{"steps", {{{"expect", "initialize"}, {"noReply", true}}}}});
  auto clock = std::make_shared<core::ManualClock>();
  core::set_clock(clock);
  // `connect` blocks its thread, and the test needs its own to move the clock.
  auto pending = std::async(std::launch::async, [&] { return connect(); });
  // Waits until the agent has received the request, so that the clock is moved during the
  // handshake and not before the process is up.
  ASSERT_EQ(standin.wait_for_events("recv", 1, 10s).size(), 1u);
  ASSERT_EQ(pending.wait_for(100ms), std::future_status::timeout);
  // Past the 60 s of the handshake but short of the 90 s of the whole connect, so the message
  // shows which of the two limits ended it.
  clock->advance(61s);
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);
  auto state = pending.get();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["state"], "disconnected");
  EXPECT_EQ((*state)["lastError"]["code"], "CONNECT_FAILED");
  EXPECT_EQ((*state)["lastError"]["message"], "handshake timed out after 60s");
  EXPECT_TRUE(eventually([] { return child_processes() == 0; }));
  // The entry has to leave the spawning list together with its process.
  EXPECT_TRUE(manager->with_spawning([](auto& list) { return list.empty(); }));
}

TEST_F(ConnectTest, ALeftOverStreamingLiveSessionIsParkedNotRefused) {
  auto agent = spawn_agent();
  auto live = SessionRecord::for_row(store::SessionMeta{.id = "s-left"});
  live.agent = agent.handle;
  live.process_key = "k-left";
  // `prompt_in_flight` is left unset. That is the difference from a busy session, whose process
  // may not be given up or parked as idle.
  live.state = TurnState::Streaming;  // its turn ended without the state being reset
  manager->set_live_record(std::move(live));

  // The mock backend keeps a second process out of the test, so the outcome depends on the
  // left-over session alone.
  auto state = connect_ok({{"mode", "mock"}});
  EXPECT_EQ(state["state"], "ready");
  EXPECT_NE(state["sessionId"], "s-left");
  EXPECT_TRUE(manager->with_parked([](ParkedAgents& p) { return p.entries.contains("s-left"); }));
  EXPECT_FALSE(process_gone(agent.pid));
  EXPECT_TRUE(named("session://process_limit").empty());
}

TEST_F(ConnectTest, AViewedOnlySessionIsDetachedWithoutKillingACoTenant) {
  for (const bool shared : {true, false}) {
    auto agent = spawn_agent();
    auto live = SessionRecord::for_row(store::SessionMeta{.id = "s-viewed"});
    // No prompt was submitted in this record. The capacity test sets `prompt_submitted` and its
    // session is parked, whereas this one is dropped.
    live.agent = agent.handle;
    live.process_key = "k-viewed";
    live.meta.agent_session_id = "agent-viewed";
    live.state = TurnState::Ready;
    live.last_active_at = core::clock().steady_now() - 181s;
    manager->set_live_record(std::move(live));
    // The second session sits on the same handle and key, so killing the process would end it too.
    if (shared) put_parked(parked("s-cotenant", agent, "k-viewed", core::clock().steady_now()));
    // Taken anew in each round, because the log still holds the request from the round before.
    const auto evictions = received("zentari/internal/evict_sessions").size();

    ASSERT_TRUE(manager->vacate_live_slot(app));
    EXPECT_FALSE(manager->live());
    if (shared) {
      // On a shared process the agent is asked to forget this one session, named by its agent
      // session id, and keeps running for the other.
      ASSERT_TRUE(eventually(
          [&] { return received("zentari/internal/evict_sessions").size() == evictions + 1; }));
      EXPECT_EQ(received("zentari/internal/evict_sessions").back()["params"]["sessionIds"],
                nlohmann::json::array({"agent-viewed"}));
      EXPECT_FALSE(process_gone(agent.pid));
      // Ends the shared process and its parked session, so the next round has no co-tenant.
      run(manager->stop_all_agents());
    } else {
      EXPECT_TRUE(eventually([&] { return process_gone(agent.pid); }));
      // With nobody else on it the process is simply ended, so there is no point in asking it to
      // evict anything.
      EXPECT_EQ(received("zentari/internal/evict_sessions").size(), evictions);
    }
  }
}

TEST_F(ConnectTest, APrewarmedProcessIsTakenOnlyWhenItsFlagsFit) {
  struct Case {
    const char* name;
    connect::PermissionPolicy policy;
    std::optional<std::string> sandbox;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"fits", connect::PermissionPolicy::Ask, "workspace", true},
      {"other policy", connect::PermissionPolicy::Auto, "workspace", false},
      {"no sandbox", connect::PermissionPolicy::Ask, std::nullopt, false},
  };
  // The folder has to exist before an agent can be started in it. A new chat without a project
  // runs there, so the prewarmed agent must be started there to fit at all.
  ASSERT_TRUE(store::ensure_general_workspace_dir());
  const auto workspace = store::general_workspace_path().string();
  for (const auto& c : cases) {
    const auto before = agent_starts();
    auto prewarmed = spawn_agent(workspace);
    // Waits for the start to be logged, so that it is not counted later as one made by the
    // connect.
    ASSERT_TRUE(eventually([&] { return agent_starts() == before + 1; }));
    // The profile is set on the handle as well as in the slot, so both tell the same story about
    // how the process was started.
    prewarmed.handle->sandbox_profile = c.sandbox;
    manager->with_prewarm([&](PrewarmSlot& slot) {
      slot.ready = PrewarmedAgent{.process_key = std::string("k-pre-") + c.name,
                                  .effort = "xhigh",
                                  .sandbox_profile = c.sandbox,
                                  .agent = prewarmed.handle,
                                  .permission_policy = c.policy};
    });
    const auto starts = agent_starts();
    auto state = connect_ok();
    EXPECT_EQ(state["state"], "ready") << c.name;
    // The slot is emptied in each case: a process that does not fit is ended and not kept for a
    // later chat.
    EXPECT_FALSE(manager->with_prewarm([](PrewarmSlot& s) { return s.ready.has_value(); }))
        << c.name;
    if (c.taken) {
      EXPECT_EQ(agent_starts(), starts) << c.name;
      // Compares the handle itself, which proves that the live session runs on the very process
      // that was waiting.
      EXPECT_TRUE(manager->with_live([&](SessionRecord* live) {
        return live && live->agent == prewarmed.handle;
      })) << c.name;
    } else {
      EXPECT_EQ(agent_starts(), starts + 1) << c.name;
      EXPECT_TRUE(eventually([&] { return process_gone(prewarmed.pid); })) << c.name;
    }
    // Clears the live session, so the next case does not begin with a process to park.
    run(manager->stop_all_agents());
  }
}

TEST_F(ConnectTest, ABackgroundSessionIsPromotedAndTheIdleLiveOneParked) {
  const std::string idle = connect_ok()["sessionId"];
  auto agent = spawn_agent();
  // Waits for the second start to be logged, so that the counts taken below are settled.
  ASSERT_TRUE(eventually([&] { return agent_starts() == 2; }));
  store::SessionMeta row{.id = "s-bg", .title = "running"};
  ASSERT_TRUE(store::upsert_session_meta(row));
  auto bg = SessionRecord::for_row(row);
  bg.agent = agent.handle;
  bg.process_key = "k-bg";
  bg.state = TurnState::Streaming;
  // Streaming with a prompt in flight: the turn is still running while its chat is brought to the
  // front.
  bg.prompt_in_flight = true;
  (void)manager->put_background(std::move(bg));
  const auto requests = standin.received_messages().size();
  const auto starts = agent_starts();

  auto state = connect_ok({{"sessionId", "s-bg"}});
  EXPECT_EQ(state["sessionId"], "s-bg");
  EXPECT_EQ(state["state"], "streaming");
  EXPECT_TRUE(manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(idle); }));
  // Promotion moves records inside the manager. No message may reach an agent, since a handshake
  // or a model request could disturb the running turn.
  EXPECT_EQ(standin.received_messages().size(), requests);
  EXPECT_EQ(agent_starts(), starts);
}

TEST_F(ConnectTest, TheRuntimeStatesTellEverySessionHeldLiveOrInTheBackground) {
  auto states_of = [&] {
    auto answer =
        commands::invoke_and_wait(table, app, "sessions_runtime_states", commands::Json());
    EXPECT_TRUE(answer) << (answer ? "" : answer.error());
    std::map<std::string, std::string> out;
    // An answer that is not a list leaves the map empty, and then the comparison at the end fails.
    if (answer && answer->is_array())
      for (const auto& s : *answer) out[s["sessionId"].get<std::string>()] = s["state"];
    return out;
  };
  EXPECT_TRUE(states_of().empty());

  // These records have no agent at all: the states are told from what the manager holds, without
  // asking a process.
  auto live = SessionRecord::for_row(store::SessionMeta{.id = "s-live", .title = "shown"});
  live.state = TurnState::Streaming;
  manager->set_live_record(std::move(live));
  auto waiting = SessionRecord::for_row(store::SessionMeta{.id = "s-wait"});
  waiting.state = TurnState::AwaitingPermission;
  waiting.pending_permission_request = 7;
  (void)manager->put_background(std::move(waiting));
  auto done = SessionRecord::for_row(store::SessionMeta{.id = "s-done"});
  done.state = TurnState::Ready;
  (void)manager->put_background(std::move(done));

  const std::map<std::string, std::string> expected = {
      {"s-live", "streaming"}, {"s-wait", "awaiting_permission"}, {"s-done", "ready"}};
  // Compares the whole map, so a session too many fails just like a missing one.
  EXPECT_EQ(states_of(), expected);
}

TEST_F(ConnectTest, APendingForkWaitsWhileItsSessionIsMidTurn) {
  auto agent = spawn_agent();
  store::SessionMeta row{.id = "s-fork", .title = "fork"};
  row.agent_session_id = "parent";
  // Marks the fork as still to be made; a connect of an idle chat would carry it out.
  row.fork_agent_session = true;
  ASSERT_TRUE(store::upsert_session_meta(row));
  auto live = SessionRecord::for_row(row);
  live.agent = agent.handle;
  live.process_key = "k-fork";
  live.state = TurnState::Streaming;
  live.prompt_in_flight = true;
  manager->set_live_record(std::move(live));
  // The start must be logged before the connect, so that the count of one below means that no
  // further process was started.
  ASSERT_TRUE(eventually([&] { return agent_starts() == 1; }));

  auto state = connect_ok({{"sessionId", "s-fork"}});
  // The answer is the running turn as it stands. Forking now would mean replacing the process
  // under it.
  EXPECT_EQ(state["state"], "streaming");
  EXPECT_EQ(agent_starts(), 1u);
  EXPECT_FALSE(process_gone(agent.pid));
  const auto after = row_of("s-fork");
  ASSERT_TRUE(after);
  // The mark stays in the stored row, so a connect after the turn can still make the fork.
  EXPECT_TRUE(after->fork_agent_session);
}

TEST_F(ConnectTest, TheMockBackendAnswersConnectsAndItsFailureMode) {
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> mode;
    std::string state;
    std::optional<std::string> error;
  };
  // Either the variable or the mode is enough to choose the mock backend, the variable in any case
  // of letters. The failure mode applies both with and without it.
  const std::vector<Case> cases = {
      {"mock", std::nullopt, "ready", std::nullopt},
      {std::nullopt, "mock", "ready", std::nullopt},
      {std::nullopt, "fail_cli_not_found", "disconnected",
       "Mock: CLI not found (VORREL_APP_ACP=mock demo)"},
      {"MOCK", "fail_cli_not_found", "disconnected",
       "Mock: CLI not found (VORREL_APP_ACP=mock demo)"},
  };
  for (const auto& c : cases) {
    // Set or removed in each round, since a value left from the case before would choose the
    // backend by itself.
    if (c.env)
      standin.set_env("VORREL_APP_ACP", *c.env);
    else
      standin.unset_env("VORREL_APP_ACP");
    commands::Json args = commands::Json::object();
    if (c.mode) args["mode"] = *c.mode;
    auto state = connect_ok(args);
    const std::string label = c.mode.value_or("-");
    EXPECT_EQ(state["state"], c.state) << label;
    EXPECT_EQ(state["backend"], "mock_acp") << label;
    if (c.error) {
      EXPECT_EQ(state["lastError"]["code"], "CLI_NOT_FOUND") << label;
      EXPECT_EQ(state["lastError"]["message"], *c.error) << label;
    } else {
      EXPECT_EQ(state["lastError"], nullptr) << label;
    }
  }
  // No case may have started a real agent, not even the failing ones.
  EXPECT_EQ(agent_starts(), 0u);
  // The last case leaves the variable set to "MOCK", so asking for the state must report the mock
  // backend as well.
  auto idle = commands::invoke_and_wait(table, app, "session_get_state", commands::Json());
  ASSERT_TRUE(idle);
  EXPECT_EQ((*idle)["backend"], "mock_acp");
}

}  // namespace
}  // namespace vorrel::session_manager::connect_road_test
