#include "settings/follow_up.hpp"

#include <set>

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include "core/logging.hpp"
#include "core/runtime.hpp"
#include "settings/file.hpp"
#include "settings/settings_commands.hpp"
#include "store/store_fixture.hpp"

namespace vorrel::settings {
namespace {

using vorrel::settings::AppSettings;
using Calls = std::vector<std::string>;

AppSettings base() {
  return AppSettings::defaults();
}

// The follow-up's own logic does not depend on the normal forms: plain ones will do.
ValueRules plain_rules() {
  return {.normalize_tool_list = [](const std::vector<std::string>& l) { return l; },
          .todo_gate_fire_limit = [](std::uint32_t n) { return n; },
          .normalize_compaction_mode = [](std::string_view t) { return std::string(t); },
          .normalize_compaction_detail = [](std::string_view t) { return std::string(t); }};
}

// Services that record what ran, in order; each can be told to fail.
class FollowUpTest : public store::testing::DataRootTest {
 protected:
  FollowUpServices services() {
    FollowUpServices s;
    s.value_rules = plain_rules();
    auto& subscriptions = s.subscriptions;
    auto step = [this](std::string name) {
      return [this, name](const AppSettings&) -> StepResult {
        calls.push_back(name);
        if (meanwhile) meanwhile();
        if (failing.count(name)) return std::unexpected(name + " broke");
        return {};
      };
    };
    auto sync_step = [this](std::string name) {
      return [this, name](const AppSettings&) -> OutcomeResult {
        calls.push_back(name);
        if (failing.count(name)) return std::unexpected(name + " broke");
        return Outcome::Done;
      };
    };
    // Every kind subscribed in reverse of the order the follow-up tells them in.
    subscriptions.subscribe(SettingsEvent::Retention, "",
                            [this](const AppSettings& n) -> OutcomeResult {
                              const auto days = retention_bucket(n.audit_ledger_retention_days);
                              calls.push_back("retention:" + std::to_string(days));
                              if (failing.count("retention"))
                                return std::unexpected("the audit ledger could not be pruned");
                              return Outcome::Done;
                            });
    // The listeners of one kind are told in the order they came.
    subscriptions.subscribe(SettingsEvent::Saved, " tray refresh: ", sync_step("tray"));
    subscriptions.subscribe(SettingsEvent::Saved, " app menu refresh: ", sync_step("menu"));
    subscriptions.subscribe(AgentChange::Saved,
                            [this](const AppSettings& n) -> boost::asio::awaitable<void> {
                              calls.push_back("policy:" + n.permission_policy);
                              co_return;
                            });
    subscriptions.subscribe(AgentChange::SpawnSettings,
                            [this](const AppSettings&) -> boost::asio::awaitable<void> {
                              calls.push_back("respawn:settings_spawn");
                              co_return;
                            });
    const std::pair<OptionChange, const char*> syncs[] = {
        {OptionChange::TwoPassCompaction, "sync_two_pass"},
        {OptionChange::Workflows, "sync_workflows"},
        {OptionChange::AutoWake, "sync_auto_wake"},
        {OptionChange::WorktreeSnapshot, "sync_wt_snap"},
        {OptionChange::TodoGate, "sync_todo_gate"},
        {OptionChange::Subagents, "sync_subagents"},
        {OptionChange::Memory, "sync_memory"}};
    for (const auto& [option, name] : syncs) subscriptions.subscribe(option, sync_step(name));
    subscriptions.subscribe(SettingsEvent::DataMode, "", sync_step("refresh_roots"));
    subscriptions.guard(GuardedSetting::LoginItem, step("login_item"));
    subscriptions.guard(GuardedSetting::KeyStorage, step("key_storage"));
    subscriptions.guard(GuardedSetting::LaunchAgent, step("launch_agent"));
    for (const char* name : {"media:", "mcp:"})
      subscriptions.subscribe(SettingsEvent::HomeSwitches, "",
                              [this, name](const AppSettings& n) -> OutcomeResult {
                                calls.push_back(name + n.session_data_mode);
                                return Outcome::Done;
                              });
    s.ensure_independent_mode_for_custom_route = [this] {
      calls.push_back("custom_route");
      if (!custom_route) return false;
      auto stored = store::load_settings();
      stored.session_data_mode = "independent";
      (void)store::save_settings(stored);
      return true;
    };
    s.recycle_all_agents = [this](std::string_view r) -> boost::asio::awaitable<void> {
      calls.push_back("recycle:" + std::string(r));
      co_return;
    };
    if (on_pool)
      s.run_blocking =
          [this](std::function<OutcomeResult()> job) -> boost::asio::awaitable<OutcomeResult> {
        calls.push_back("pool");
        co_return job();
      };
    return s;
  }

  // Stores `before`, sends `after` through the settings command body.
  commands::Answer<AppSettings> send(const AppSettings& before, const AppSettings& after) {
    EXPECT_TRUE(store::save_settings(before));
    calls.clear();
    auto s = services();
    return boost::asio::co_spawn(runtime.executor(), set_settings(s, after),
                                 boost::asio::use_future)
        .get();
  }

  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  Calls calls;
  std::set<std::string> failing;
  bool on_pool = false;  // the services run blocking jobs through `run_blocking`
  bool custom_route = false;
  std::function<void()> meanwhile;  // run inside each step, as another command would
};

TEST_F(FollowUpTest, AThemeOnlyChangeRunsTheThreeAlwaysSteps) {
  AppSettings after = base();
  after.theme = "dark";
  ASSERT_TRUE(send(base(), after));
  EXPECT_EQ(calls, (Calls{"policy:" + after.permission_policy, "tray", "menu"}));
}

TEST_F(FollowUpTest, OptionSyncsRunInOrderAFailureIsOnlyLoggedAndARespawnFollows) {
  AppSettings after = base();
  after.experimental_memory = !after.experimental_memory;
  after.workflows_enabled = !after.workflows_enabled;
  after.auto_wake_enabled = !after.auto_wake_enabled;
  failing = {"sync_memory", "tray"};
  logging::Capture logs;
  ASSERT_TRUE(send(base(), after));
  EXPECT_EQ(calls,
            (Calls{"sync_memory", "sync_auto_wake", "sync_workflows", "respawn:settings_spawn",
                   "policy:" + after.permission_policy, "tray", "menu"}));
  // Each failure's line begins with the name of the command that saved.
  EXPECT_TRUE(logs.find("settings_set sync memory profile: sync_memory broke"));
  EXPECT_TRUE(logs.find("settings_set tray refresh: tray broke"));
}

TEST_F(FollowUpTest, AFailedLoginItemIsRolledBackAndStopsTheLaterSteps) {
  AppSettings after = base();
  after.launch_at_login = true;
  after.theme = "dark";
  after.experimental_memory = !after.experimental_memory;
  failing = {"login_item"};
  auto answer = send(base(), after);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "launch at login: login_item broke");
  EXPECT_EQ(calls, (Calls{"login_item"}));
  const auto stored = store::load_settings();
  EXPECT_FALSE(stored.launch_at_login);
  EXPECT_EQ(stored.theme, "dark");
  EXPECT_EQ(stored.experimental_memory, after.experimental_memory);
}

TEST_F(FollowUpTest, TheRevertedStepsRunFirstAndEachNamesItsFailure) {
  AppSettings before = base();
  AppSettings after = base();
  after.schedules_launch_agent = !before.schedules_launch_agent;
  after.store_api_keys_in_keychain = !before.store_api_keys_in_keychain;
  failing = {"launch_agent"};
  auto answer = send(before, after);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "schedules LaunchAgent: launch_agent broke");
  EXPECT_EQ(calls, (Calls{"launch_agent"}));
  EXPECT_EQ(store::load_settings().schedules_launch_agent, before.schedules_launch_agent);
  EXPECT_EQ(store::load_settings().store_api_keys_in_keychain, after.store_api_keys_in_keychain);

  failing = {"key_storage"};
  answer = send(before, after);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "key_storage broke");
  EXPECT_EQ(calls, (Calls{"launch_agent", "key_storage"}));
  EXPECT_EQ(store::load_settings().store_api_keys_in_keychain, before.store_api_keys_in_keychain);
}

// A step that fails puts back its own setting on the settings as they are by then: what another
// command stored while the step ran stays.
TEST_F(FollowUpTest, ARollbackKeepsSettingsStoredWhileTheStepRan) {
  AppSettings after = base();
  after.launch_at_login = true;
  failing = {"login_item"};
  meanwhile = [] {
    (void)store::update_settings([](AppSettings& s) { s.theme = "stored meanwhile"; });
  };
  ASSERT_FALSE(send(base(), after));
  const auto stored = store::load_settings();
  EXPECT_FALSE(stored.launch_at_login);
  EXPECT_EQ(stored.theme, "stored meanwhile");
}

TEST_F(FollowUpTest, SharedModeUnderACustomRouteHealsToIndependentAndRecyclesOnce) {
  AppSettings before = base();
  before.session_data_mode = "independent";
  AppSettings after = before;
  after.session_data_mode = "shared";
  after.experimental_memory = !after.experimental_memory;
  custom_route = true;
  auto answer = send(before, after);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->session_data_mode, "independent");
  EXPECT_EQ(store::load_settings().session_data_mode, "independent");
  EXPECT_EQ(calls, (Calls{"media:shared", "mcp:shared", "custom_route", "refresh_roots",
                          "recycle:session_data_mode", "sync_memory", "respawn:settings_spawn",
                          "policy:" + after.permission_policy, "tray", "menu"}));
}

TEST_F(FollowUpTest, AModeChangeAloneRecyclesWithoutASecondRespawn) {
  AppSettings before = base();
  before.session_data_mode = "shared";
  AppSettings after = before;
  after.session_data_mode = "independent";
  ASSERT_TRUE(send(before, after));
  EXPECT_EQ(calls, (Calls{"media:independent", "mcp:independent", "refresh_roots",
                          "recycle:session_data_mode", "policy:" + after.permission_policy, "tray",
                          "menu"}));
}

TEST_F(FollowUpTest, ARetentionChangePrunesWithTheStoredBucket) {
  AppSettings after = base();
  after.audit_ledger_retention_days = 30;
  ASSERT_TRUE(send(base(), after));
  EXPECT_EQ(calls.back(), "retention:30");
}

TEST_F(FollowUpTest, ARetentionPruneOnThePoolIsAwaitedAndItsFailureOnlyLogged) {
  on_pool = true;
  for (const bool fails : {false, true}) {
    failing = fails ? std::set<std::string>{"retention"} : std::set<std::string>{};
    AppSettings after = base();
    after.audit_ledger_retention_days = 30;
    ASSERT_TRUE(send(base(), after)) << fails;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(Calls(calls.end() - 2, calls.end()), (Calls{"pool", "retention:30"})) << fails;
  }
}

}  // namespace
}  // namespace vorrel::settings
