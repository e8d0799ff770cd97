// The maintenance loop under a manual clock: heartbeat on every tick, idle recycling of parked and
// live agents (real stand-in processes), the busy connect lock, and dead prewarmed agents.
#include "session_manager/watchdog/maintenance_loop.hpp"
#include "core/results/session.hpp"

#include <gtest/gtest.h>

#include "app/host_runtime.hpp"
#include "core/clock.hpp"
#include "core/logging.hpp"
#include "core/time.hpp"
#include "session_manager/agent_fixture.hpp"
#include "session_manager/registry/events.hpp"
#include "settings/file.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;
using testing_support::AgentFixture;

// The next tick is strictly later than now: at 30 s it is 60 s, not 30 s. At 95 s it is 120 s, so
// the missed ticks at 30, 60 and 90 s are not made up.
TEST(MaintenanceSchedule, TicksFallOnMultiplesOfThePeriodAndMissedOnesAreSkipped) {
  const SteadyTime start{std::chrono::hours(1)};
  const std::pair<std::chrono::seconds, std::chrono::seconds> cases[] = {
      {0s, 30s}, {29s, 30s}, {30s, 60s}, {31s, 60s}, {95s, 120s}};
  for (const auto& [elapsed, next] : cases)
    EXPECT_EQ(watchdog::next_tick_after(start, start + elapsed), start + next) << elapsed.count();
}

// 0 is raised to 1 minute, and 2000 is cut to 1440, the minutes in a day.
TEST(MaintenanceSchedule, IdleMinutesAreHeldBetweenOneAndADay) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1}, {1, 1}, {30, 30}, {1440, 1440}, {2000, 1440}};
  for (const auto& [setting, used] : cases)
    EXPECT_EQ(process::clamp_idle_minutes(setting), used) << setting;
}

// Runs the passes on real agent processes while time stands still unless a test moves it. The idle
// setting is one minute throughout, so 60 s is the threshold behind the ages used below.
class MaintenanceTest : public AgentFixture {
 protected:
  void SetUp() override {
    AgentFixture::SetUp();
    // The clock in use is kept so that TearDown can put it back; the setting is process-wide and
    // would otherwise reach later tests.
    previous_clock = core::set_clock(clock);
    set_idle_minutes(1);
  }
  void TearDown() override {
    core::set_clock(previous_clock);
    AgentFixture::TearDown();
  }
  static void set_idle_minutes(std::uint32_t minutes) {
    auto settings = store::load_settings();
    // idle_recycle takes no threshold argument, so the tests set it through the stored settings.
    settings.agent_idle_minutes = minutes;
    ASSERT_TRUE(store::save_settings(settings));
  }
  SteadyTime ago(std::chrono::seconds age) const { return clock->steady_now() - age; }
  void pass() { run(process::idle_recycle(app, *manager)); }
  // A pass that finds the connect lock taken: the process clock is moved past the 5 s wait.
  void busy_pass() {
    // The pass runs on the runtime's threads because it waits for the lock on the manual clock,
    // which this thread has to move in the meantime.
    auto done = boost::asio::co_spawn(runtime.executor(), process::idle_recycle(app, *manager),
                                      boost::asio::use_future);
    // A real pause, so that the pass can reach its wait before the clock jumps. If it started
    // later, its 5 s would count from the new time.
    std::this_thread::sleep_for(100ms);
    // The loop below covers a pass that was slow to start by adding 1 s at a time until it ends. A
    // busy pass may therefore take more than 5 s of clock time, and checks on elapsed time need a
    // lower bound, not an exact value.
    clock->advance(5s);
    while (done.wait_for(100ms) != std::future_status::ready) clock->advance(1s);
    // get() also rethrows an exception from the pass, which wait_for alone would hide.
    done.get();
  }
  // Checks the reason and the mirror flag of every recycling event seen so far in the test, then
  // sorts the ids so that callers need not depend on the order of recycling.
  std::vector<std::string> recycled_ids() {
    std::vector<std::string> ids;
    for (const auto& e : named(core::events::kSessionIdleRecycled.name)) {
      EXPECT_EQ(e.payload["reason"], "idle");
      EXPECT_FALSE(e.mirror);
      ids.push_back(e.payload["sessionId"]);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::shared_ptr<core::ManualClock> clock = std::make_shared<core::ManualClock>();
  std::shared_ptr<const core::Clock> previous_clock;
  MaintenanceDeps deps;
};

TEST_F(MaintenanceTest, HeartbeatIsRefreshedAtOnceAndThenEveryThirtySeconds) {
  host_runtime::record_startup();
  const auto wall_start = clock->now();
  std::vector<std::string> heartbeats;
  std::vector<std::chrono::nanoseconds> waits;
  deps.heartbeat = host_runtime::touch_heartbeat;
  // Stands in for the timer. It runs before each tick, so the heartbeat it reads was written by
  // the tick before, or by record_startup on the first call. The fourth call returns false, which
  // ends the loop after three ticks.
  deps.sleep_until = [&](SteadyTime until) -> boost::asio::awaitable<bool> {
    if (auto record = host_runtime::load()) heartbeats.push_back(record->heartbeat_at);
    waits.push_back(until - clock->steady_now());
    if (waits.size() > 3) co_return false;
    clock->advance(until - clock->steady_now());
    co_return true;
  };
  run(watchdog::maintenance_loop(app, manager, deps));

  ASSERT_EQ(heartbeats.size(), 4u);
  EXPECT_EQ(waits[0], 0ns);  // the first tick fires at once
  for (std::size_t i = 1; i < waits.size(); ++i) EXPECT_EQ(waits[i], 30s) << i;
  // heartbeats[0] comes from startup and is not compared. Ticks 0, 1 and 2 left entries 1, 2 and
  // 3, at 0, 30 and 60 s after the start.
  for (std::size_t tick = 0; tick < 3; ++tick)
    EXPECT_EQ(heartbeats[tick + 1],
              core::time::rfc3339(wall_start + tick * 30s, core::time::UtcSuffix::Offset))
        << tick;
}

TEST_F(MaintenanceTest, ParkedProcessesAreRecycledOnlyWhenEveryTenantIsIdleAndNoneIsInUse) {
  auto exact = spawn_agent(), fresh = spawn_agent(), shared = spawn_agent(), blank = spawn_agent(),
       in_use = spawn_agent();
  auto at_threshold = parked("s-exact", exact, "k-exact");
  at_threshold.last_active_at = ago(60s);  // exactly the threshold: idle
  put_parked(std::move(at_threshold));
  auto young = parked("s-young", fresh, "k-young");
  young.last_active_at = ago(59s);
  put_parked(std::move(young));
  // Two sessions share one process. The one idle for 600 s must stay because the other was used 10
  // s ago.
  for (auto [id, age] : {std::pair{"s-shared-idle", 600s}, std::pair{"s-shared-busy", 10s}}) {
    auto p = parked(id, shared, "k-shared");
    p.last_active_at = ago(age);
    put_parked(std::move(p));
  }
  // A process key of blanks only keeps its session out of recycling, however long it has been
  // idle.
  auto no_key = parked("s-blank", blank, "  ");
  no_key.last_active_at = ago(6000s);
  put_parked(std::move(no_key));
  // The live turn is streaming on this process, so the parked tenant stays although it has been
  // idle for 6000 s.
  auto live = record("s-live", in_use, "k-in-use");
  live.state = TurnState::Streaming;
  manager->set_live_record(std::move(live));
  auto tenant = parked("s-tenant", in_use, "k-in-use");
  tenant.last_active_at = ago(6000s);
  put_parked(std::move(tenant));

  pass();

  EXPECT_EQ(recycled_ids(), std::vector<std::string>{"s-exact"});
  // The end of the process is polled for, since it may show a little after the pass returns.
  EXPECT_TRUE(
      testing_support::eventually([&] { return testing_support::process_gone(exact.pid); }));
  for (auto id : {"s-young", "s-shared-idle", "s-shared-busy", "s-blank", "s-tenant"})
    EXPECT_TRUE(is_parked(id)) << id;
  for (pid_t pid : {fresh.pid, shared.pid, blank.pid, in_use.pid})
    EXPECT_FALSE(testing_support::process_gone(pid));
}

TEST_F(MaintenanceTest, OneKillEndsAProcessWhoseTenantsAreAllIdle) {
  auto shared = spawn_agent();
  for (auto id : {"s-a", "s-b"}) {
    auto p = parked(id, shared, "k-shared");
    p.last_active_at = ago(120s);
    put_parked(std::move(p));
  }
  logging::Capture capture;
  pass();
  EXPECT_EQ(recycled_ids(), (std::vector<std::string>{"s-a", "s-b"}));
  // A single log line naming two sessions shows that recycling went by process, not by session.
  EXPECT_EQ(capture.count("idle recycle process=k-shared sessions=2 after 1min"), 1u);
  EXPECT_TRUE(testing_support::process_gone(shared.pid));
}

TEST_F(MaintenanceTest, AnIdleLiveSessionLosesItsProcessStaysLiveAndTakesItsParkedTenants) {
  auto agent = spawn_agent();
  auto live = record("s-live", agent, "k-live");
  live.last_active_at = ago(61s);
  // Set beforehand so that the check below can see the recycling clear it.
  live.needs_history_bootstrap = true;
  manager->set_live_record(std::move(live));
  auto tenant = parked("s-tenant", agent, "k-live");
  tenant.last_active_at = clock->steady_now();  // a tenant of the live process goes with it
  put_parked(std::move(tenant));

  pass();

  EXPECT_TRUE(testing_support::process_gone(agent.pid));
  EXPECT_EQ(recycled_ids(), (std::vector<std::string>{"s-live", "s-tenant"}));
  EXPECT_FALSE(is_parked("s-tenant"));
  manager->with_live([](SessionRecord* r) {
    ASSERT_TRUE(r);
    EXPECT_EQ(r->session_id, "s-live");
    EXPECT_EQ(r->state, TurnState::Disconnected);
    EXPECT_EQ(r->agent, nullptr);
    EXPECT_FALSE(r->needs_history_bootstrap);
  });
  auto state = named("session://state");
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0].payload["state"], "disconnected");
  // The state change is mirrored, while the recycling events checked in recycled_ids are not.
  EXPECT_TRUE(state[0].mirror);
}

// Each case starts from a live session idle for an hour, which would be recycled, and changes one
// thing about it. That one thing must be enough to keep the process.
TEST_F(MaintenanceTest, ALiveSessionThatIsNotReadyAndIdleOrSharesABackgroundProcessStays) {
  struct Case {
    const char* name;
    std::function<void(SessionRecord&)> shape;
    bool shared_with_background = false;
  };
  const Case cases[] = {
      {"streaming", [](SessionRecord& r) { r.state = TurnState::Streaming; }},
      {"awaiting permission", [](SessionRecord& r) { r.state = TurnState::AwaitingPermission; }},
      {"connecting", [](SessionRecord& r) { r.state = TurnState::Connecting; }},
      {"ready but busy", [](SessionRecord& r) { r.prompt_in_flight = true; }},
      {"ready but recently used", [this](SessionRecord& r) { r.last_active_at = ago(59s); }},
      {"shared with a background session", [](SessionRecord&) {}, true},
  };
  // All cases use the same process, so the check after the loop fails if any one of them killed
  // it.
  auto agent = spawn_agent();
  for (const auto& c : cases) {
    auto live = record("s-live", agent, "k-live");
    live.last_active_at = ago(3600s);
    c.shape(live);
    manager->set_live_record(std::move(live));
    if (c.shared_with_background) {
      auto bg = record("s-bg", agent, "k-live");  // its turn still runs: it stays in the background
      bg.state = TurnState::Streaming;
      bg.streaming_message_id = "m1";
      put_background(std::move(bg));
    }
    pass();
    // Events are not cleared between cases, so a wrong recycling also fails the cases after it;
    // the first name reported is the one to look at.
    EXPECT_TRUE(recycled_ids().empty()) << c.name;
    EXPECT_NE(manager->with_live([](auto& r) { return r->agent; }), nullptr) << c.name;
    (void)manager->take_all_background();
  }
  EXPECT_FALSE(testing_support::process_gone(agent.pid));
}

TEST_F(MaintenanceTest, ABusyConnectLockSkipsThePassWithElevenWarningsThenErrors) {
  auto agent = spawn_agent();
  auto p = parked("s-old", agent, "k-old");
  p.last_active_at = ago(6000s);
  put_parked(std::move(p));
  // The lock is held until held.reset() near the end, so every pass before that finds it busy.
  auto held = manager->connect_lock().try_lock();
  ASSERT_TRUE(held);

  logging::Capture capture;
  for (int i = 0; i < 11; ++i) busy_pass();
  auto warning = capture.find("idle recycle skipped: connect_lock busy");
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->level, logging::Level::Warn);
  EXPECT_EQ(capture.count("idle recycle skipped: connect_lock busy"), 11u);
  auto fields = [](const logging::Record& r) {
    std::map<std::string, std::string> out;
    for (const auto& f : r.fields) out[f.name] = f.value;
    return out;
  };
  // No holder has been set yet, so the warning falls back to "-", "unknown" and 0 while still
  // giving the 5 s it waited.
  EXPECT_EQ(fields(*warning),
            (std::map<std::string, std::string>{
                {"secs", "5"}, {"session", "-"}, {"phase", "unknown"}, {"held_secs", "0"}}));

  // The holder is dated 42 s back. With the wait of at least 5 s in the next pass, the error must
  // report 47 s or more.
  manager->set_connect_lock_holder(
      ConnectLockHolder{"s-connecting", clock->steady_now() - 42s, "connect_inner"});
  // The twelfth busy pass in a row, the first to log an error instead of a warning.
  busy_pass();
  std::optional<logging::Record> error;
  for (const auto& r : capture.records())
    if (r.message.starts_with("connect_lock held by session=s-connecting phase=connect_inner "))
      error = r;
  ASSERT_TRUE(error);
  EXPECT_EQ(error->level, logging::Level::Error);
  EXPECT_EQ(fields(*error)["ticks"], "12");
  EXPECT_GE(std::stoi(fields(*error)["held_secs"]), 47);
  busy_pass();
  EXPECT_EQ(manager->idle_recycle_busy_ticks().load(), 13u);
  EXPECT_TRUE(is_parked("s-old"));

  held.reset();
  manager->set_connect_lock_holder(std::nullopt);
  // With the lock free, one pass does both: it sets the count of busy passes back to 0 and
  // recycles the session that was due all along.
  pass();
  EXPECT_EQ(manager->idle_recycle_busy_ticks().load(), 0u);
  EXPECT_FALSE(is_parked("s-old"));
}

TEST_F(MaintenanceTest, ADeadPrewarmedAgentIsThrownAwayAndAHealthyOneStaysForever) {
  auto healthy = spawn_agent();
  manager->with_prewarm([&](PrewarmSlot& slot) {
    slot.ready = PrewarmedAgent{.process_key = "k-pre", .agent = healthy.handle};
  });
  // Two days go by without the agent being dropped: what counts is whether it is alive, not its
  // age.
  clock->advance(std::chrono::hours(48));
  run(connect::reap_dead_prewarm(*manager));
  EXPECT_TRUE(manager->with_prewarm([](PrewarmSlot& s) { return s.ready.has_value(); }));

  // The kill leaves the slot filled; it is the next reap that finds the process dead and empties
  // it.
  run(process::kill_agent_with_timeout(healthy.handle));
  logging::Capture capture;
  run(connect::reap_dead_prewarm(*manager));
  EXPECT_FALSE(manager->with_prewarm([](PrewarmSlot& s) { return s.ready.has_value(); }));
  EXPECT_EQ(capture.count("prewarm process k-pre recycled (dead)"), 1u);
}

}  // namespace
}  // namespace vorrel::session_manager
