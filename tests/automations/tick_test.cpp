// Ticks against the stand-in agent through the application's real wiring: a due automation
// fires into a new scheduled session, and every way a fire can be refused leaves the slot to
// be tried again.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/services.hpp"
#include "automations/automation_commands.hpp"
#include "automations/automation_runner.hpp"
#include "automations/schedule.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/time.hpp"
#include "store/journal.hpp"
#include "store/journal_book.hpp"
#include "store/projects.hpp"
#include "store/sessions_index.hpp"
#include "store/store_lock.hpp"
#include "support/app_hooks.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::automation_runner {
namespace {

using namespace std::chrono_literals;
using automation::Automation;
using session_manager::SessionManager;

class TickTest : public vorrel::testing::StandinTest {
 protected:
  RunnerHooks current;  // what the runner under test reaches outside
  void SetUp() override {
    // A tick writes and deletes sessions and automations in the data root.
    std::filesystem::create_directories(standin.root() / "tmp");
    // The directory is made first, because programs that are given a TMPDIR expect it to exist.
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
    // Stops the test before anything is wired: a fatal failure in SetUp keeps the test body from
    // running, so no tick can touch sessions outside the test's own root.
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
    reset_for_tests();
    // Events may arrive from worker threads while the test thread reads the list, so both sides
    // take the mutex.
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
    });
    states.manage(manager);
    services::wire_services(app);
  }
  void TearDown() override {
    // Takes its own share of the agent before the stop, since the live record may be gone
    // afterwards. Null when no session is live.
    auto agent = manager->with_live(
        [](session_manager::SessionRecord* l) { return l ? l->agent : nullptr; });
    boost::asio::co_spawn(runtime.executor(), manager->stop_all_agents(), boost::asio::use_future)
        .get();
    (void)vorrel::testing::eventually([&] { return !agent || agent.use_count() == 1; });
    // The wait above lasts until this copy is the last owner, so the agent is destroyed here,
    // while the runtime is still there, and no coroutine on a worker holds it beyond the fixture's
    // members.
    agent.reset();
    store::journal_book::close_all();
  }

  // Waits for the tick itself, not for the turn it starts: after a "fired" outcome the agent may
  // still be answering.
  TickOutcome tick() {
    return boost::asio::co_spawn(runtime.executor(), run_tick(app, manager, current),
                                 boost::asio::use_future)
        .get();
  }
  // An automation due a minute ago.
  Automation due(const std::string& title, std::optional<std::string> project = std::nullopt) {
    automation::AutomationInput input;
    input.title = title;
    input.prompt = "Say hi";
    input.project_id = std::move(project);
    // On the real clock, so the slot differs from run to run; tests compare with the returned
    // record instead of a fixed time.
    input.next_run_at = core::clock().now() - 60s;
    auto made = automation::create_automation(input);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }
  static std::optional<Automation> stored(const std::string& id) {
    for (auto& a : automation::load_automations())
      if (a.id == id) return a;
    return std::nullopt;
  }
  // Returns copies, so the caller can look at them without the lock while more events come in.
  std::vector<core::Event> named(std::string_view name) {
    std::lock_guard lock(mutex);
    std::vector<core::Event> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Asks again after the wait, so a turn that outlasts it gives false and fails the caller's
  // ASSERT. Call it before the next tick, which would answer "busy" while a turn is active.
  bool turn_over() {
    (void)vorrel::testing::eventually([&] { return !any_turn_active(*manager); });
    return !any_turn_active(*manager);
  }

  // Declared before the manager and the app, so it is destroyed after them.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  const vorrel::testing::AppHooksGuard drop_hooks;
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  std::mutex mutex;
  std::vector<core::Event> events;
};

// Two automations are due but one tick fires just one, the newest. The older keeps its slot and
// gets its turn at the next tick.
TEST_F(TickTest, TheFirstDueAutomationFiresIntoANewScheduledSession) {
  const auto older = due("Older");
  const auto a = due("Morning");  // newest first: this one fires
  // Taken before the tick, as the lower bound for the recorded last run.
  const auto before = core::clock().now();
  auto outcome = tick();
  ASSERT_EQ(outcome.status, "fired") << outcome.error.value_or("");
  EXPECT_EQ(outcome.automation_id, a.id);
  ASSERT_TRUE(outcome.session_id);

  const auto rows = store::load_sessions_index();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, *outcome.session_id);
  EXPECT_TRUE(rows[0].scheduled);
  EXPECT_EQ(rows[0].title, "Morning");
  ASSERT_TRUE(turn_over());
  // load_messages reads the stored journal, so what the book still holds in memory has to be
  // written first.
  ASSERT_TRUE(store::journal_book::flush_all());
  auto journal = store::load_messages(*outcome.session_id);
  ASSERT_GE(journal.size(), 2u);
  // What the agent receives is the title in a bracketed first line, a blank line and then the
  // prompt as the user wrote it.
  EXPECT_EQ(journal[0].content, "[Scheduled: Morning]\n\nSay hi");
  EXPECT_EQ(journal[1].role, "assistant");

  const auto ran = named("automation://ran");
  ASSERT_EQ(ran.size(), 1u);
  // The whole payload is compared, so an added key fails as surely as a missing one.
  EXPECT_EQ(ran[0].payload, (nlohmann::json{{"automationId", a.id},
                                            {"title", "Morning"},
                                            {"sessionId", *outcome.session_id},
                                            {"oneshot", false}}));
  const auto after = stored(a.id);
  ASSERT_TRUE(after && after->last_run_at && after->next_run_at);
  EXPECT_GE(*after->last_run_at, before);
  // The search for the next slot starts 60 s after the run and not at the old slot. A daily 09:00
  // run that fired at 08:59:30 searches from 09:00:30 and gets tomorrow, not the same slot again.
  EXPECT_EQ(after->next_run_at, next_run_after(*after, *after->last_run_at + 60s));
  EXPECT_EQ(stored(older.id)->next_run_at, older.next_run_at);  // waits for a later tick

  // The older one fires at the next tick; then nothing is due.
  EXPECT_EQ(tick().automation_id, older.id);
  ASSERT_TRUE(turn_over());
  EXPECT_EQ(tick().status, "none_due");
}

// The record alone blocks the tick, with no agent behind it: a scheduled prompt must not cut into
// a turn that is under way.
TEST_F(TickTest, AStreamingTurnMakesTheTickBusy) {
  due("Busy");
  auto record = session_manager::SessionRecord::for_row(store::SessionMeta{.id = "s-live"});
  record.state = session_manager::TurnState::Streaming;
  manager->set_live_record(std::move(record));
  EXPECT_EQ(tick().status, "busy");
  // Taken out again so that teardown finds no live session.
  manager->set_live_record(std::nullopt);
}

// Two refusals at different depths: an untrusted project, and an agent that does not become ready
// after the session was already made. Both have to leave no session behind and the slot as it was.
TEST_F(TickTest, RefusedFiresCreateNoSessionAndKeepTheSlot) {
  store::Project p{.id = "p1", .name = "Secret", .path = standin.root().string()};
  ASSERT_TRUE(store::save_projects({p}));
  const auto untrusted = due("Untrusted", "p1");
  auto outcome = tick();
  EXPECT_EQ(outcome.status, "error");
  EXPECT_EQ(outcome.error, "project not trusted: Secret");
  EXPECT_TRUE(store::load_sessions_index().empty());
  EXPECT_EQ(stored(untrusted.id)->next_run_at, untrusted.next_run_at);
  EXPECT_FALSE(stored(untrusted.id)->last_run_at);
  const auto errors = named("automation://error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload["error"], "project not trusted: Secret");
  EXPECT_EQ(errors[0].payload["oneshot"], false);
  // The slot is tried again, not claimed for good.
  EXPECT_EQ(tick().error, "project not trusted: Secret");
  // Removed so that the tick of the second half has only the waiting automation to pick.
  ASSERT_TRUE(automation::delete_automation(untrusted.id));

  // Replaces connect alone. Its reply is well formed but not "ready", so the fire has to stop
  // there and undo the session it made.
  current = {.connect = [](App&, session_manager::connect::ConnectRequest)
                 -> boost::asio::awaitable<session_manager::connect::ConnectResult> {
    nlohmann::ordered_json state{{"state", "connecting"}, {"lastError", nullptr}};
    co_return state;
  }};
  const auto waiting = due("Waiting");
  outcome = tick();
  EXPECT_EQ(outcome.error, "connect not ready: state=Connecting");
  EXPECT_TRUE(store::load_sessions_index().empty());  // the session was deleted again
  EXPECT_EQ(stored(waiting.id)->next_run_at, waiting.next_run_at);
}

// While another process holds the file's lock, the runner can neither write the claim nor record
// the run. It still fires once, and from then on its own memory is what keeps the slot from firing
// again.
TEST_F(TickTest, ALockHeldByAnotherProcessStillFiresTheSlotOnce) {
  const auto a = due("Locked");
  const auto lock_file = store_lock::lock_path_for(automation::automations_path());
  // flock starts the shell once it has the lock, so "held" is printed under it. The exec makes
  // sleep replace the shell and keep the lock. A session of its own puts all of them in one
  // process group, which the negative pid below then reaches.
  auto holder = vorrel::testing::ChildProcess::spawn(
      {"flock", lock_file.string(), "sh", "-c", "echo held; exec sleep 60"}, {.new_session = true});
  // Without waiting for this line, the tick could run before the lock is taken and the test would
  // prove nothing.
  ASSERT_EQ(holder.read_line(5s), "held");
  auto outcome = tick();
  EXPECT_EQ(outcome.status, "fired") << outcome.error.value_or("");
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
  ASSERT_TRUE(turn_over());
  // The run could not be recorded: the slot stays claimed here instead of firing again.
  EXPECT_EQ(tick().status, "already_claimed");
  ::kill(-holder.pid(), SIGKILL);  // flock and the sleep that holds the lock with it
  holder.terminate();
  // The file still shows the old, due slot, even now that the lock is free. That is why the next
  // tick has to rely on the claim in memory.
  EXPECT_EQ(stored(a.id)->next_run_at, a.next_run_at);
  EXPECT_EQ(tick().status, "already_claimed");
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
}

// A second automation stands before the failing one, so an entry that was taken out and put back
// at another place would change the bytes. With a single entry that would go unseen.
TEST_F(TickTest, AFailedFireLeavesTheFileAsItWas) {
  store::Project p{.id = "p1", .name = "Secret", .path = standin.root().string()};
  ASSERT_TRUE(store::save_projects({p}));
  const auto failing = due("Untrusted", "p1");
  automation::AutomationInput input;
  input.title = "Later";
  input.prompt = "Not yet";
  // An hour ahead, so this one is not due and the tick has to pick the other although it comes
  // later in the file.
  input.next_run_at = core::clock().now() + 3600s;
  ASSERT_TRUE(automation::create_automation(input));  // newer: first in the file
  // Reads raw bytes and not parsed records, so a change in order, spacing or extra keys shows as
  // well.
  const auto read = [] {
    std::ifstream in(automation::automations_path(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto before = read();
  EXPECT_EQ(tick().error, "project not trusted: Secret");
  EXPECT_EQ(read(), before);
  EXPECT_EQ(automation::load_automations().back().id, failing.id);
}

// What the user changes while a fire is under way outlasts that fire's failure: switched off it
// stays off, given another slot it keeps that slot. Untouched, the slot is tried again.
TEST_F(TickTest, AChangeMadeDuringAFailingFireIsKept) {
  store::Project p{.id = "p1", .name = "Secret", .path = standin.root().string()};
  ASSERT_TRUE(store::save_projects({p}));
  const auto later = core::time::parse_rfc3339("2030-01-01T09:00:00Z");
  const std::vector<std::string> changes = {"switched off", "another slot", "nothing"};
  for (const auto& change : changes) {
    SCOPED_TRACE(change);
    const auto a = due("Untrusted", "p1");
    // Captures the round's variables by reference, so the hook is good for this round only; the
    // next one replaces it before it ticks.
    current.step = [&](std::string_view step) {
      // "claimed" is reported after the slot is taken and before the project is refused, so the
      // change lands between the claim and its undoing. Other steps pass without effect.
      if (step != "claimed") return;
      if (change == "switched off") {
        ASSERT_TRUE(automation::set_automation_enabled(a.id, false));
      } else if (change == "another slot") {
        auto moved = [&](Automation& r) -> std::expected<void, std::string> {
          r.next_run_at = later;
          return {};
        };
        ASSERT_TRUE(automation::edit_automation(a.id, moved));
      }
    };
    EXPECT_EQ(tick().error, "project not trusted: Secret");
    const auto after = stored(a.id);
    ASSERT_TRUE(after);
    // Whatever the user changed, the mark must be gone: left in place, it would make the next
    // start treat this fire as interrupted.
    EXPECT_FALSE(after->firing);
    EXPECT_FALSE(after->last_run_at);
    // Undoing the claim must not bring back the enabled state from before the fire, since the user
    // switched it off in between.
    EXPECT_EQ(after->enabled, change != "switched off");
    if (change == "another slot") {
      EXPECT_EQ(after->next_run_at, later);
    } else if (change == "nothing") {
      EXPECT_EQ(after->next_run_at, a.next_run_at);
    }
    // The next round expects its own automation to be the one that fires, so this one must not
    // stay due.
    ASSERT_TRUE(automation::delete_automation(a.id));
  }
}

// One automation that keeps failing is tried again, but never before the others that are due.
TEST_F(TickTest, AnAutomationThatKeepsFailingDoesNotHoldBackTheOthers) {
  store::Project p{.id = "p1", .name = "Secret", .path = standin.root().string()};
  ASSERT_TRUE(store::save_projects({p}));
  const auto report = due("Report");
  const auto broken = due("Untrusted", "p1");  // newest: first in the list
  auto first = tick();
  EXPECT_EQ(first.automation_id, broken.id);
  EXPECT_EQ(first.error, "project not trusted: Secret");
  // Both are still due here; the one that has just failed steps back behind the other.
  auto second = tick();
  EXPECT_EQ(second.status, "fired") << second.error.value_or("");
  EXPECT_EQ(second.automation_id, report.id);
  ASSERT_TRUE(turn_over());
  EXPECT_TRUE(stored(report.id)->last_run_at);
  // Alone in being due, the failing one is still tried at every tick.
  EXPECT_EQ(tick().automation_id, broken.id);
  EXPECT_EQ(tick().automation_id, broken.id);
}

// A slot this process fired but could not record is held here; the next due one still fires.
TEST_F(TickTest, ASlotHeldInThisProcessDoesNotHoldBackTheOthers) {
  const auto later = due("Later");
  const auto locked = due("Locked");
  const auto lock_file = store_lock::lock_path_for(automation::automations_path());
  auto holder = vorrel::testing::ChildProcess::spawn(
      {"flock", lock_file.string(), "sh", "-c", "echo held; exec sleep 60"}, {.new_session = true});
  ASSERT_EQ(holder.read_line(5s), "held");
  EXPECT_EQ(tick().automation_id, locked.id);
  ASSERT_TRUE(turn_over());
  ::kill(-holder.pid(), SIGKILL);
  holder.terminate();
  // The lock is free again by now, so this fire can be recorded, unlike the one before.
  auto next = tick();
  EXPECT_EQ(next.status, "fired") << next.error.value_or("");
  EXPECT_EQ(next.automation_id, later.id);
  ASSERT_TRUE(turn_over());
  EXPECT_EQ(store::load_sessions_index().size(), 2u);
  // "Later" is done and the file still shows "Locked" as due, so the answer is "already_claimed"
  // and not "none_due".
  EXPECT_EQ(tick().status, "already_claimed");
}

// Both ticks are started before either is waited for, so on the two workers they can reach the
// same slot together; the claim has to let just one of them through.
TEST_F(TickTest, TwoOverlappingTicksFireTheSlotOnce) {
  due("Once only");
  auto first = boost::asio::co_spawn(runtime.executor(), run_tick(app, manager, current),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(runtime.executor(), run_tick(app, manager, current),
                                      boost::asio::use_future);
  std::vector<std::string> statuses{first.get().status, second.get().status};
  // Which tick wins depends on timing, and so does the loser's status, which is left open. Sorting
  // just gives the failure message a steady order.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "fired"), 1)
      << statuses[0] << "," << statuses[1];
  EXPECT_EQ(store::load_sessions_index().size(), 1u);
  ASSERT_TRUE(turn_over());
}

}  // namespace
}  // namespace vorrel::automation_runner
