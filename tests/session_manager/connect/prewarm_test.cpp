// The prewarm against the stand-in agent: one process started, initialised and authenticated in
// the general workspace without an agent session, and every reason not to start one or to
// throw the result away.
#include "session_manager/connect/prewarm.hpp"

#include <algorithm>

#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/connect/queue.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/services.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::session_manager::connect {
namespace {

using namespace std::chrono_literals;
using testing_support::AgentFixture;

// Fills the manager's one prewarm slot with real child processes and reads back what it holds,
// after a pure check of how the session that supplies the preferences is picked. Prewarms are
// started directly, by a connect that refills the slot, by the command or by the delayed start-up
// call. Comparing process keys then tells whether a process was kept, taken over or replaced, and
// the child list shows how many were started. Settings, projects and chat rows have to be saved
// before the prewarm that depends on them, and the refill services installed before the connect
// that uses them.
constexpr std::string_view kReadyLine = "prewarm ready (spawn+init+auth, no session)";

TEST(PrewarmChoices, PreferencesComeFromTheLatestSessionThatIsNotArchived) {
  auto row = [](const char* id, int minute, bool archived) {
    store::SessionMeta r;
    r.id = id;
    // Minutes are counted from the clock's epoch, since only the order of the rows matters.
    r.updated_at = store::TimePoint{} + std::chrono::minutes(minute);
    r.archived = archived;
    return r;
  };
  EXPECT_EQ(prewarm_preference_session({}), std::nullopt);
  EXPECT_EQ(prewarm_preference_session({row("a", 9, true)}), std::nullopt);
  // Row b is newest at minute 9 but archived, so c at minute 7 wins over a at minute 5.
  EXPECT_EQ(prewarm_preference_session({row("a", 5, false), row("b", 9, true), row("c", 7, false)}),
            "c");
  // With equal times the later row in the list wins.
  EXPECT_EQ(prewarm_preference_session({row("a", 7, false), row("b", 7, false)}), "b");
}

class PrewarmTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    // Has to be taken before the test starts a process; a later snapshot would count that process
    // as an old one and hide it from own_children().
    before_ = testing_support::child_processes();
  }
  // The children this test started: an earlier test's agent may still be on its way out.
  std::vector<pid_t> own_children() const { return testing_support::children_beyond(before_); }
  // Tests read the slot straight after this call, whereas refills run on their own and have to be
  // polled for.
  void prewarm(bool force = false) { run(prewarm_agent(app, manager, force)); }
  // The application's refill: a connect that took the waiting process starts a forced prewarm,
  // and a cold spawn in a project leaves one waiting in its folder.
  void refill_on_connect() {
    SessionServices services;
    services.connect.spawn_prewarm = [](App& a, std::shared_ptr<SessionManager> m) {
      // Forced, because the agent just connected is alive and an unforced prewarm starts nothing
      // while another agent runs.
      start_prewarm(a, std::move(m), true);
    };
    services.connect.prewarm_project = start_project_prewarm;
    manager->install_services(std::move(services));
  }
  std::optional<PrewarmedAgent> ready() {
    // Returns a copy, so a test can still compare the earlier process with its successor after the
    // slot has changed.
    return manager->with_prewarm([](PrewarmSlot& s) { return s.ready; });
  }
  bool starting() {
    return manager->with_prewarm([](PrewarmSlot& s) { return s.starting; });
  }
  std::size_t opened_sessions() {
    std::size_t n = 0;
    for (const auto& m : standin.received_messages())
      if (m.value("method", "") == "session/new" || m.value("method", "") == "session/load") ++n;
    return n;
  }

 private:
  std::vector<pid_t> before_;
};

TEST_F(PrewarmTest, WithNoAgentRunningOneProcessIsReadiedInTheGeneralWorkspace) {
  auto settings = store::load_settings();
  // Saved as "inherit" so that the "workspace" expected in the slot below has to be a resolved
  // profile, not the setting passed through.
  settings.sandbox_profile = "inherit";
  ASSERT_TRUE(store::save_settings(settings));
  logging::Capture capture;
  prewarm();
  auto slot = ready();
  ASSERT_TRUE(slot);
  EXPECT_TRUE(agent_alive(slot->agent));
  EXPECT_EQ(slot->agent->cwd, store::general_workspace_path().string());
  EXPECT_EQ(slot->sandbox_profile, "workspace");
  EXPECT_EQ(slot->model_id, "vorrel-4.6");
  EXPECT_EQ(slot->process_key.size(), 36u);
  EXPECT_FALSE(starting());
  EXPECT_EQ(own_children().size(), 1u);
  auto line = capture.find(kReadyLine);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->target, "session");
  EXPECT_EQ(opened_sessions(), 0u);
  bool initialized = false;
  for (const auto& m : standin.received_messages())
    initialized |= m.value("method", "") == "initialize";
  EXPECT_TRUE(initialized);
}

TEST_F(PrewarmTest, AfterAChatInATrustedProjectTheProcessWaitsInThatProjectsFolder) {
  const auto folder = std::filesystem::path(standin.root()) / "demo-proj";
  std::filesystem::create_directories(folder);
  for (bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    // The first pass leaves a process waiting; unless it is stopped, the second pass would look at
    // a slot that is already filled.
    run(manager->stop_all_agents());
    store::Project project;
    project.id = "p-demo";
    project.name = "demo";
    project.path = folder.string();
    project.trusted = trusted;
    project.path_ok = true;
    ASSERT_TRUE(store::save_projects({project}));
    // The prewarm is given no project, so this chat row is its only link to the folder.
    auto row = store::create_session(std::string_view("p-demo"), "chat", false);
    ASSERT_TRUE(row) << row.error();
    prewarm();
    auto slot = ready();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->agent->cwd,
              trusted ? folder.string() : store::general_workspace_path().string());
  }
}

TEST_F(PrewarmTest, TwoPrewarmsAtOnceStartOneProcess) {
  using namespace boost::asio::experimental::awaitable_operators;
  // The && operator runs both coroutines and returns when both have finished, so the slot and the
  // child count are final when checked.
  run(prewarm_agent(app, manager, false) && prewarm_agent(app, manager, false));
  EXPECT_TRUE(ready());
  EXPECT_EQ(own_children().size(), 1u);
}

TEST_F(PrewarmTest, AnAliveAgentElsewhereMeansNoPrewarmButAForcedOneRunsAndReplacesTheOld) {
  auto live = spawn_agent();
  manager->set_live_record(record("s-live", live, "k-live"));
  prewarm();
  EXPECT_FALSE(ready());
  EXPECT_FALSE(starting());

  prewarm(true);
  auto first = ready();
  ASSERT_TRUE(first);
  // The pid is noted now because the handle is given up before the process's end is awaited.
  const pid_t first_pid = *first->agent->child().pid();

  prewarm(true);
  auto second = ready();
  ASSERT_TRUE(second);
  EXPECT_NE(second->process_key, first->process_key);
  // Drops the test's own hold on the old agent, so that it plays no part in whether the process
  // goes away.
  first.reset();
  EXPECT_TRUE(
      testing_support::eventually([&] { return testing_support::process_gone(first_pid); }));
  EXPECT_EQ(own_children().size(),
            2u);  // the live agent and the new prewarmed one
}

TEST_F(PrewarmTest, ADeadPrewarmedAgentIsReplacedWithoutAKillWhenNothingElseRuns) {
  prewarm();
  auto old = ready();
  ASSERT_TRUE(old);
  // Kills the process behind the slot's back: the slot still has its entry, and the next unforced
  // prewarm must not take it for a running agent.
  run(process::kill_agent_with_timeout(old->agent));
  prewarm();
  auto fresh = ready();
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->process_key, old->process_key);
  EXPECT_TRUE(agent_alive(fresh->agent));
}

TEST_F(PrewarmTest, RecyclingWhileTheAgentInitialisesDiscardsTheNewProcessAndFreesTheSlot) {
  // Holding back the answer to initialize for 1.5 seconds leaves a window in which the process
  // exists but is not ready yet.
  standin.write_scenario({{"steps", {{{"expect", "initialize"}, {"delay", 1.5}}}}});
  // Started without waiting, since the recycle has to happen while this prewarm is still under
  // way.
  std::future<void> pending = boost::asio::co_spawn(
      runtime.executor(), prewarm_agent(app, manager, false), boost::asio::use_future);
  // Recycling before the child exists would test a different case, so the spawn is awaited first.
  ASSERT_TRUE(testing_support::eventually([&] { return !own_children().empty(); }));
  run(manager->recycle_all_agents(app, "provider_route"));
  // The slot is read only after the interrupted prewarm has run to its end.
  pending.get();

  EXPECT_FALSE(ready());
  EXPECT_FALSE(starting());  // a later prewarm is not locked out
  EXPECT_TRUE(testing_support::eventually([&] { return own_children().empty(); }));
  standin.write_scenario(nlohmann::json::object());
  prewarm();
  EXPECT_TRUE(ready());
}

TEST_F(PrewarmTest, AnAgentThatDiesBeforeItIsInitialisedIsLoggedAndTheSlotIsCleared) {
  // Exiting is the only step, so the process ends without answering initialize.
  standin.write_scenario({{"steps", {{{"exit", 3}}}}});
  logging::Capture capture;
  prewarm();
  EXPECT_FALSE(ready());
  EXPECT_FALSE(starting());
  auto warning = capture.find("prewarm init failed");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->target, "vorrel_app_lib::session_manager::connect");
  EXPECT_EQ(capture.count(kReadyLine), 0u);
}

TEST_F(PrewarmTest, WithoutAnAgentCliTheSlotReturnsToEmptySilently) {
  auto settings = store::load_settings();
  // Both ways to an agent are closed, the configured path and the search path; otherwise an agent
  // installed on the machine could be started.
  settings.manual_cli_path = (standin.root() / "missing" / "vorrel").string();
  ASSERT_TRUE(store::save_settings(settings));
  standin.set_env("PATH", (standin.root() / "empty-bin").string());
  logging::Capture capture;
  prewarm();
  EXPECT_FALSE(ready());
  EXPECT_FALSE(starting());
  // A failed initialisation logs a warning under this target, but a missing agent must log nothing
  // there.
  for (const auto& r : capture.records())
    EXPECT_NE(r.target, "vorrel_app_lib::session_manager::connect") << r.message;
  EXPECT_EQ(capture.count(kReadyLine), 0u);
  EXPECT_TRUE(own_children().empty());
}

TEST_F(PrewarmTest, AConnectTakesThePrewarmedProcessAndAForcedPrewarmRefillsTheSlot) {
  refill_on_connect();
  prewarm();
  auto first = ready();
  ASSERT_TRUE(first);

  auto state = run(connect_session(app, *manager, {}));
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ((*state)["state"], "ready");
  // Equal keys prove that the chat runs on the waiting process and did not start one of its own.
  EXPECT_EQ(manager->with_live([](auto& r) { return r ? r->process_key : ""; }),
            first->process_key);
  // The connected session's agent is alive, yet the refill starts a new process.
  ASSERT_TRUE(testing_support::eventually([&] {
    auto next = ready();
    return next && next->process_key != first->process_key;
  }));
  EXPECT_EQ(own_children().size(), 2u);
}

TEST_F(PrewarmTest, AChatWithItsOwnAgentOptionsStartsItsOwnProcessAndLeavesThePrewarmedOne) {
  prewarm();
  const auto waiting = ready();
  ASSERT_TRUE(waiting);
  store::SessionMeta row;
  row.id = "s-own";
  row.title = "own options";
  row.created_at = row.updated_at = core::clock().now();
  // These options belong to this chat alone, and the turn limit is handed over on the command
  // line, so a process that is already running cannot take it up.
  row.extra_rules = "Answer in one line.";
  row.max_agent_turns = 7;
  ASSERT_TRUE(store::upsert_session_meta(row));

  auto state = run(connect_session(app, *manager, {.session_id = "s-own"}));
  ASSERT_TRUE(state) << state.error();
  EXPECT_NE(manager->with_live([](auto& r) { return r ? r->process_key : ""; }),
            waiting->process_key);
  ASSERT_TRUE(ready());
  EXPECT_EQ(ready()->process_key, waiting->process_key);  // kept for the next new chat
  std::vector<std::string> last;
  // The prewarmed process matches the filter too, so the last match is kept. No refill is
  // installed in this test, which makes the chat's own process the latest start.
  for (auto& e : standin.events("start")) {
    const auto argv = e.value("argv", nlohmann::json::array());
    if (std::find(argv.begin(), argv.end(), "stdio") != argv.end())
      last = argv.get<std::vector<std::string>>();
  }
  const auto cap = std::find(last.begin(), last.end(), "--max-turns");
  ASSERT_NE(cap, last.end());
  // The flag and its value are separate arguments, so the limit of 7 is the element after
  // "--max-turns".
  EXPECT_EQ(*std::next(cap), "7");
}

TEST_F(PrewarmTest, AChatInAProjectThatStartedItsOwnAgentLeavesOneWaitingThereForTheNext) {
  refill_on_connect();
  const auto folder = std::filesystem::path(standin.root()) / "demo-proj";
  std::filesystem::create_directories(folder);
  store::Project project;
  project.id = "p-demo";
  project.name = "demo";
  project.path = folder.string();
  project.trusted = true;
  project.path_ok = true;
  ASSERT_TRUE(store::save_projects({project}));
  auto live_key = [&] {
    return manager->with_live([](auto& r) { return r ? r->process_key : ""; });
  };

  // The slot is still empty here, so this connect has to start its own process, which is what
  // triggers the project prewarm.
  auto first = run(connect_session(app, *manager, {.project_path = folder.string()}));
  ASSERT_TRUE(first) << first.error();
  // Kept now, because the second connect replaces the live record and its key.
  const std::string cold_key = live_key();
  // The chat's agent is alive, yet one more process waits in the project's folder.
  ASSERT_TRUE(testing_support::eventually([&] { return ready().has_value(); }));
  auto waiting = ready();
  EXPECT_EQ(waiting->agent->cwd, folder.string());
  EXPECT_NE(waiting->process_key, cold_key);
  // Asked again for the same folder, it keeps the process that waits.
  run(prewarm_for_project(app, manager, "p-demo", folder.string()));
  EXPECT_EQ(ready()->process_key, waiting->process_key);

  auto second = run(connect_session(app, *manager, {.project_path = folder.string()}));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(live_key(), waiting->process_key);
  // The process is taken from the slot, but the chat on it is a new one.
  EXPECT_NE((*second)["sessionId"], (*first)["sessionId"]);
}

TEST_F(PrewarmTest, AProjectPrewarmReplacesAProcessWaitingElsewhereButNotForAnUntrustedProject) {
  const auto folder = std::filesystem::path(standin.root()) / "demo-proj";
  std::filesystem::create_directories(folder);
  store::Project project;
  project.id = "p-demo";
  project.path = folder.string();
  project.trusted = false;
  project.path_ok = true;
  ASSERT_TRUE(store::save_projects({project}));
  prewarm();
  auto general = ready();
  ASSERT_TRUE(general);
  run(prewarm_for_project(app, manager, "p-demo", folder.string()));
  ASSERT_TRUE(ready());
  EXPECT_EQ(ready()->agent->cwd, store::general_workspace_path().string()) << "untrusted";
  // A refused prewarm must not leave the starting mark set, or the trusted attempt below could be
  // locked out.
  EXPECT_FALSE(starting());

  project.trusted = true;
  // The prewarm call passes only the project's id and folder, so the changed trust reaches it
  // through the saved projects.
  ASSERT_TRUE(store::save_projects({project}));
  run(prewarm_for_project(app, manager, "p-demo", folder.string()));
  auto slot = ready();
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->agent->cwd, folder.string());
  EXPECT_TRUE(testing_support::eventually([&] { return !agent_alive(general->agent); }));
}

TEST_F(PrewarmTest, TheCommandAnswersNullAtOnceAndTheStartUpPrewarmWaitsTwoAndAHalfSeconds) {
  commands::CommandTable table;
  commands::register_session_prewarm_commands(table);
  // Opened before the command runs, so its ready line is the first one counted and the start-up
  // prewarm's is the second.
  logging::Capture capture;
  auto answer = commands::invoke_and_wait(table, app, "session_prewarm", commands::Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
  ASSERT_TRUE(testing_support::eventually([&] { return ready().has_value(); }));
  // The start-up prewarm is not forced here, so the agent left by the command is stopped before
  // the wait is measured.
  run(manager->stop_all_agents());

  const auto started = std::chrono::steady_clock::now();
  start_startup_prewarm(app, manager);
  std::this_thread::sleep_for(2s);
  // After 2 seconds the count is still 1, the command's own line; a start-up prewarm without its
  // delay could have added a second by now.
  EXPECT_EQ(capture.count(kReadyLine), 1u);
  ASSERT_TRUE(testing_support::eventually([&] { return capture.count(kReadyLine) == 2; }, 15s));
  const auto waited = std::chrono::steady_clock::now() - started;
  // The measured time is the delay plus spawn and initialisation, so 2.5 seconds is a firm lower
  // bound while the upper one is loose for slow machines.
  EXPECT_GE(waited, 2500ms);
  EXPECT_LT(waited, 10s);
}

}  // namespace
}  // namespace vorrel::session_manager::connect
