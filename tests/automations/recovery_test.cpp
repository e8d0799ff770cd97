// A fire cut off at each of its steps, as a killed process leaves it, and the start-up pass of
// the next process: every due run ends as exactly one prompt or one "automation://error", never
// two prompts, and the slot it took is not fired again.
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "automations/automation_commands.hpp"
#include "automations/automation_runner.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/journal_book.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"

namespace vorrel::automation_runner {
namespace {

using namespace std::chrono_literals;
using automation::Automation;
using session_manager::SessionManager;

// Empty and not derived from std::exception, so a handler for standard exceptions does not catch
// it. Thrown from the step hook, it ends the coroutine and comes out of run(), where EXPECT_THROW
// expects exactly this type.
struct Killed {};

class RecoveryTest : public vorrel::testing::StandinTest {
 protected:
  // Declared first, so it is destroyed last, after the runtime whose workers may still be using
  // the hooks.
  RunnerHooks current;  // what the runner under test reaches outside
  void SetUp() override {
    // The runner's state belongs to the process, not to this fixture. A slot claimed by an earlier
    // test would otherwise still count as claimed here.
    reset_for_tests();
    core::set_clock(clock);
    states.manage(manager);
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e.name + " " + e.payload.value("error", std::string()));
    });
  }
  void TearDown() override {
    core::set_clock(nullptr);
    reset_for_tests();
    store::journal_book::close_all();
  }

  // The agent's side: a ready connect, and a send that puts the prompt in the journal the way
  // the send path does before the agent sees it.
  RunnerHooks agent_hooks(std::string kill_at) {
    RunnerHooks h;
    // The session id is dereferenced unchecked: the runner has to have made the session before it
    // connects.
    h.connect = [](App&, session_manager::connect::ConnectRequest r)
        -> boost::asio::awaitable<session_manager::connect::ConnectResult> {
      co_return nlohmann::ordered_json{{"sessionId", *r.session_id}, {"state", "ready"}};
    };
    // The prompt is counted and forced into the journal before the reply. That row is what
    // outlives restart(), which throws unwritten changes away; without Forced, a kill at "sent"
    // could look to the next process like one at "sending".
    h.send = [this](App&, session_manager::SendRequest r)
        -> boost::asio::awaitable<std::expected<nlohmann::ordered_json, std::string>> {
      prompts.push_back(r.session_id.value_or(""));
      store::ChatMessageStored user{.id = "u-" + std::to_string(prompts.size()),
                                    .role = std::string(store::kRoleUser),
                                    .content = r.text,
                                    .created_at = clock->now()};
      EXPECT_TRUE(store::journal_book::upsert(*r.session_id, user, store::Durability::Forced));
      co_return nlohmann::ordered_json{{"state", "streaming"}};
    };
    // The name is copied into the hook, which outlives this call. The throw happens inside the
    // runner's own coroutine at the moment it reports the step, so nothing after that step runs. A
    // name no step bears kills nothing.
    h.step = [kill_at](std::string_view step) {
      if (step == kill_at) throw Killed{};
    };
    return h;
  }
  // Blocks the test thread until the coroutine has ended on a worker; get() then rethrows whatever
  // escaped it, which is how Killed reaches the test. T may be void, as for run_oneshot.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future)
        .get();
  }
  Automation add_due(const std::string& frequency = "daily") {
    automation::AutomationInput input{.title = "Daily report", .prompt = "Report"};
    input.frequency = frequency;
    // One second behind the manual clock, so due at once: 07:59:59Z while the clock still stands
    // at its start. The table test never turns the clock back, so each of its rounds gets a later
    // slot.
    input.next_run_at = clock->now() - 1s;
    auto made = automation::create_automation(input);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  // What the next process finds: its claimed set empty, unwritten journal changes gone.
  void restart() {
    // The clock, the automations file and the sessions index stay as the killed run left them. A
    // test that wants time to pass has to advance the clock itself.
    reset_for_tests();
    store::journal_book::discard_all();
    current = agent_hooks("");
  }
  Automation stored(const std::string& id) {
    for (auto& a : automation::load_automations())
      if (a.id == id) return a;
    // A gtest ASSERT needs a void function, so a missing id is recorded as a failure and an empty
    // record is returned for the caller to go on with.
    ADD_FAILURE() << "no automation " << id;
    return {};
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }

  // Time stands still unless a test or a sleep hook advances it, so the age of an interrupted run
  // is exact. Set as the process clock in SetUp.
  std::shared_ptr<core::ManualClock> clock =
      std::make_shared<core::ManualClock>(*core::time::parse_rfc3339("2026-03-02T08:00:00Z"));
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Built from the three members above it, so it has to stay declared after them.
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  std::vector<std::string> prompts;
  std::mutex mutex;
  std::vector<std::string> events;
};

// Each step is tried with a short and a long gap before the next process starts. The gap decides
// whether an unsent run is still sent; it makes no difference once sending has begun.
TEST_F(RecoveryTest, AFireKilledAtAnyStepEndsAsOnePromptOrOneError) {
  const std::string ran = "automation://ran ";
  const std::string before = "automation://error " + std::string(kInterruptedBeforeSend);
  const std::string during = "automation://error " + std::string(kInterruptedWhileSending);
  struct Case {
    std::string kill_at;
    std::chrono::seconds restart_after;
    // Counted over both processes: a prompt sent before the kill is included, so 1 at "sent" means
    // that recovery sent no second one.
    std::size_t prompts;
    std::string event;
    std::size_t sessions;
  };
  // Up to "connected" no prompt can have gone out: after 20 s the run is still sent, after 5 min
  // it is given up and no session remains. At "sending" the next process cannot know whether the
  // prompt left, so it reports an error at either gap and keeps the session. At "sent" the journal
  // holds the prompt and only the event is still owed. The cases do not pin the limit between 20 s
  // and 5 min.
  const Case cases[] = {
      {"claimed", 20s, 1, ran, 1},    {"claimed", 5min, 0, before, 0},
      {"created", 20s, 1, ran, 1},    {"created", 5min, 0, before, 0},
      {"connected", 20s, 1, ran, 1},  {"connected", 5min, 0, before, 0},
      {"sending", 20s, 0, during, 1}, {"sending", 5min, 0, during, 1},
      {"sent", 20s, 1, ran, 1},       {"sent", 5min, 1, ran, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kill_at + " +" + std::to_string(c.restart_after.count()) + "s");
    // All ten rounds share one data root, so what the last one left has to go first; the counts of
    // sessions and outcomes below are absolute.
    ASSERT_TRUE(automation::save_automations({}));
    ASSERT_TRUE(store::update_sessions_index([](auto& rows) {
      rows.clear();
      return std::expected<void, std::string>{};
    }));
    prompts.clear();
    events.clear();
    const auto a = add_due();

    current = agent_hooks(c.kill_at);
    EXPECT_THROW(run(run_tick(app, manager, current)), Killed);
    // Holds for "sent" too: the event comes after that step, so the one event seen later is
    // recovery's.
    EXPECT_TRUE(seen().empty());

    clock->advance(c.restart_after);
    restart();
    const auto outcomes = run(recover_interrupted_fires(app, manager, current));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(prompts.size(), c.prompts);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0], c.event);
    EXPECT_EQ(store::load_sessions_index().size(), c.sessions);
    const auto after = stored(a.id);
    EXPECT_FALSE(after.firing);
    // A run that may have reached the agent counts as a run, even if it ends in an error; one
    // stopped before sending does not. "sending" +20s has a last run, "claimed" +5min has none.
    EXPECT_EQ(after.last_run_at.has_value(), c.event != before);

    // Nothing is left for a second pass or for the next tick of the new process.
    EXPECT_TRUE(run(recover_interrupted_fires(app, manager, current)).empty());
    // Includes the runs that were given up: their slot has been passed over and is not due again.
    EXPECT_EQ(run(run_tick(app, manager, current)).status, "none_due");
    EXPECT_EQ(prompts.size(), c.prompts);
    EXPECT_EQ(seen().size(), 1u);
  }
}

// The kill at "claimed" comes before a session id is noted, so the test makes the session by hand
// under the automation's title. Recovery has to find and use it; making its own would leave two
// rows in the index.
TEST_F(RecoveryTest, ASessionMadeJustBeforeTheKillIsTheOneThePromptGoesTo) {
  const auto a = add_due();
  current = agent_hooks("claimed");
  EXPECT_THROW(run(run_tick(app, manager, current)), Killed);
  // Made, but killed before its id was written down.
  auto orphan = store::create_session(std::nullopt, "Daily report", true);
  ASSERT_TRUE(orphan);
  restart();
  const auto outcomes = run(recover_interrupted_fires(app, manager, current));
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].session_id, orphan->id);
  EXPECT_EQ(prompts, (std::vector<std::string>{orphan->id}));
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
  EXPECT_FALSE(stored(a.id).firing);
}

// No recovery call is made here: the one-shot launch has to pick up the interrupted run by itself.
// One prompt and one event show that its own tick does not fire the same slot again.
TEST_F(RecoveryTest, TheNextOneShotLaunchSendsTheInterruptedRunAsItsFire) {
  const auto a = add_due();
  current = agent_hooks("connected");
  EXPECT_THROW(run(run_tick(app, manager, current)), Killed);
  restart();
  auto hooks = agent_hooks("");
  std::vector<int> exits;
  // Moves the manual clock and returns at once, so no real time is spent; true tells the runner to
  // go on.
  hooks.sleep = [this](std::chrono::steady_clock::duration d) -> boost::asio::awaitable<bool> {
    clock->advance(d);
    co_return true;
  };
  // Notes the status instead of ending the process, which would take the test program with it.
  hooks.exit = [&exits](int status) { exits.push_back(status); };
  current = hooks;
  run(run_oneshot(app, manager, current));
  EXPECT_EQ(prompts.size(), 1u);
  EXPECT_EQ(seen(), (std::vector<std::string>{"automation://ran "}));
  EXPECT_EQ(exits, (std::vector<int>{0}));
  EXPECT_FALSE(stored(a.id).firing);
}

// Claiming a "once" automation switches it off at once, so the mark has to carry the former slot
// and enabled flag; a fire that fails could not be undone otherwise.
TEST_F(RecoveryTest, TheFiringMarkIsAnExtraKeyThatOlderReadersSkip) {
  const auto a = add_due("once");
  current = agent_hooks("created");
  EXPECT_THROW(run(run_tick(app, manager, current)), Killed);
  const auto claimed = stored(a.id);
  // Killed at "created", the first step at which the mark already holds the session's id.
  ASSERT_TRUE(claimed.firing && claimed.firing->session_id);
  EXPECT_EQ(claimed.firing->next_run_at, a.next_run_at);
  EXPECT_TRUE(claimed.firing->enabled);
  EXPECT_FALSE(claimed.enabled);

  // The fifteen keys keep their names and order; the mark comes last and reads back whole.
  auto json = automation::to_json(claimed);
  std::vector<std::string> keys;
  for (auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys.back(), "firing");
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys.size(), 16u);
  auto back = automation::parse_file_text(automation::to_file_text({claimed}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(0), claimed);
  // With the key taken out, the rest must equal the record written without a mark. This also shows
  // that an absent mark writes no key at all, not a null.
  json.erase("firing");
  EXPECT_EQ(json, automation::to_json([&] {
              auto plain = claimed;
              plain.firing.reset();
              return plain;
            }()));
}

}  // namespace
}  // namespace vorrel::automation_runner
