// The scheduler loop's rhythm, the one-shot launch's exit, the mode detection and the runner's
// status, on the process clock and with the session's connect and send replaced.
#include "automations/automation_runner.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "automations/automation_commands.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/projects.hpp"
#include "support/standin_env.hpp"

namespace vorrel::automation_runner {
namespace {

using namespace std::chrono_literals;
using session_manager::SessionManager;

// Neither an agent nor real time takes part: the sleep hook moves the clock and notes each pause,
// so the rhythm can be compared as a plain list of seconds.
class RunnerTest : public vorrel::testing::StandinTest {
 protected:
  RunnerHooks current;  // what the runner under test reaches outside
  void SetUp() override {
    reset_for_tests();
    core::set_clock(clock);
    states.manage(manager);
  }
  void TearDown() override {
    core::set_clock(nullptr);
    reset_for_tests();
  }
  // Exceptions from the coroutine come out of get() on the test thread. The overload below is
  // chosen for awaitables without a result.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  }
  void run(boost::asio::awaitable<void> task) {
    boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future).get();
  }
  // Sleeps that move the manual clock; `stop_after` sleeps end the loop.
  RunnerHooks timed_hooks(std::size_t stop_after) {
    // The hooks write to the fixture's vectors without a lock. That works because run() waits for
    // the coroutine to end before the test reads them.
    RunnerHooks h;
    h.sleep = [this,
               stop_after](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<bool> {
      slept.push_back(std::chrono::duration_cast<std::chrono::seconds>(d));
      // Read at the start of the pause, before the clock moves, so entry n tells which tick, if
      // any, had happened by then.
      ticks_seen.push_back(last_tick_at());
      // Nothing else advances the time, so a tick's timestamp is the start plus the sum of the
      // pauses before it.
      clock->advance(d);
      // False asks the loop to stop. With stop_after 3 the answers are true, true, false: the
      // third pause is still noted, but no tick follows it. Clearing `slept` starts the count
      // again.
      co_return slept.size() < stop_after;
    };
    h.exit = [this](int status) { exits.push_back(status); };
    return h;
  }
  void add_due(std::optional<std::string> project = std::nullopt) {
    automation::AutomationInput input{.title = "T", .prompt = "P"};
    input.project_id = std::move(project);
    input.next_run_at = clock->now() - 1s;
    // A failed ASSERT leaves this helper only, not the test that called it; the test then goes on
    // with nothing due.
    ASSERT_TRUE(automation::create_automation(input));
  }

  std::shared_ptr<core::ManualClock> clock =
      std::make_shared<core::ManualClock>(*core::time::parse_rfc3339("2026-03-02T08:00:00Z"));
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  std::vector<std::chrono::seconds> slept;
  std::vector<std::optional<std::string>> ticks_seen;
  std::vector<int> exits;
};

// From 08:00:00 the 12 s pause leads to the first tick at 08:00:12, and 30 s later comes the
// second at 08:00:42. The third pause ends the loop, so there are three pauses but two ticks.
TEST_F(RunnerTest, TheLoopTicksAfter12SecondsThenPauses30SecondsAfterEachTick) {
  current = timed_hooks(3);
  run(run_scheduler_loop(app, manager, current));
  EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{12s, 30s, 30s}));
  ASSERT_EQ(ticks_seen.size(), 3u);
  EXPECT_FALSE(ticks_seen[0]);  // nothing before the first tick
  EXPECT_EQ(ticks_seen[1], "2026-03-02T08:00:12+00:00");
  EXPECT_EQ(ticks_seen[2], "2026-03-02T08:00:42+00:00");
}

TEST_F(RunnerTest, TheOneShotExitsWithZeroWhateverTheTicksOutcome) {
  // Nothing due: one 3 s pause, then exit 0.
  current = timed_hooks(100);
  // The limit of 100 pauses is far above what is needed here, so it is the runner that ends the
  // run and not the sleep hook.
  run(run_oneshot(app, manager, current));
  EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{3s}));
  EXPECT_EQ(exits, (std::vector<int>{0}));
  EXPECT_TRUE(last_tick_at());

  // A failed fire: exit 0 without waiting.
  store::Project p{.id = "p1", .name = "Closed", .path = standin.root().string()};
  ASSERT_TRUE(store::save_projects({p}));
  // The project was saved without any trust given, so this fire is refused. With no turn to wait
  // for, the list again holds the first pause alone and no 1 s steps.
  add_due("p1");
  slept.clear();
  exits.clear();
  run(run_oneshot(app, manager, current));
  EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{3s}));
  EXPECT_EQ(exits, (std::vector<int>{0}));
}

// The first pause is 3 s, then the fire starts a turn and the runner looks again after each 1 s
// pause. The turn ends as the fourth pause begins, so the exit comes after 3 + 1 + 1 + 1 s.
TEST_F(RunnerTest, AFiredOneShotWaitsForItsTurnThenExitsWithZero) {
  add_due();
  auto hooks = timed_hooks(100);
  hooks.connect = [](App&, session_manager::connect::ConnectRequest r)
      -> boost::asio::awaitable<session_manager::connect::ConnectResult> {
    co_return nlohmann::ordered_json{{"sessionId", *r.session_id}, {"state", "ready"}};
  };
  hooks.send = [this](App&, session_manager::SendRequest r)
      -> boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> {
    // A live record in the Streaming state is all the runner needs to see a turn under way; no
    // agent stands behind it.
    auto record = session_manager::SessionRecord::for_row(store::SessionMeta{.id = *r.session_id});
    record.state = session_manager::TurnState::Streaming;
    manager->set_live_record(std::move(record));
    co_return nlohmann::ordered_json{{"state", "streaming"}};
  };
  // A copy of the first hook, held by value in the new one. Calling hooks.sleep from inside the
  // replacement would make it call itself.
  auto sleep = hooks.sleep;
  hooks.sleep = [this,
                 sleep](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<bool> {
    // The size is that before this pause is noted: 3 means the fourth call. The record goes before
    // the pause, so the check after it finds no turn.
    if (slept.size() == 3) manager->set_live_record(std::nullopt);  // the turn ends
    co_return co_await sleep(d);
  };
  current = hooks;
  run(run_oneshot(app, manager, current));
  EXPECT_EQ(slept, (std::vector<std::chrono::seconds>{3s, 1s, 1s, 1s}));
  EXPECT_EQ(exits, (std::vector<int>{0}));
}

TEST_F(RunnerTest, TheModeComesFromTheExactArgumentOrTheVariable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> env;
    bool oneshot;
  };
  // The argument has to match whole, so "=1" after it does not count. The variable is trimmed, but
  // its spelling matters: "TRUE" is accepted and "Yes" is not, although " yes " is.
  const std::vector<Case> cases = {
      {{"--fire-due-schedules"}, std::nullopt, true},
      {{"--fire-due-schedules=1"}, std::nullopt, false},
      {{}, " yes ", true},
      {{}, "1", true},
      {{}, "TRUE", true},
      {{}, "Yes", false},
      {{}, "on", false},
      {{}, "2", false},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)"));
    // The environment outlives a round, so a case without a value has to remove what the one
    // before it set.
    if (c.env)
      standin.set_env("VORREL_FIRE_DUE_SCHEDULES", *c.env);
    else
      standin.unset_env("VORREL_FIRE_DUE_SCHEDULES");
    EXPECT_EQ(fire_due_schedules_mode(c.args), c.oneshot);
  }
}

TEST_F(RunnerTest, TheStatusTellsTheRunnerAndItsLimits) {
  add_due();
  // No loop has run and SetUp reset the runner, hence "running" false and a null last tick. The
  // single enabled automation is the one just added.
  auto status = core::records::to_json(runner_status());
  std::vector<std::string> keys;
  for (auto& [k, v] : status.items()) keys.push_back(k);
  // Compares the order as well as the names, so moving a field in the record fails here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"running", "lastTickAt", "tickIntervalSecs",
                                            "windowRequired", "processRequired", "enabledCount",
                                            "keepTrayForSchedules", "oneshotMode", "honesty"}));
  EXPECT_EQ(status["running"], false);
  EXPECT_TRUE(status["lastTickAt"].is_null());
  EXPECT_EQ(status["tickIntervalSecs"], 30);
  EXPECT_EQ(status["enabledCount"], 1);
  EXPECT_EQ(status["oneshotMode"], false);
  EXPECT_TRUE(status["honesty"].get<std::string>().starts_with("Schedules tick only while"));
  // The variable is looked up at each call: the same process reports the other mode and the other
  // honesty text right after the change.
  standin.set_env("VORREL_FIRE_DUE_SCHEDULES", "1");
  status = core::records::to_json(runner_status());
  EXPECT_EQ(status["oneshotMode"], true);
  EXPECT_EQ(status["honesty"], std::string(kOneshotHonesty));
}

}  // namespace
}  // namespace vorrel::automation_runner
