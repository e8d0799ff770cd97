/*
 * Checks the application's real settings and quit wiring by its effects. The table test compares
 * pairs of settings values under the wired rules and looks at which change flags come out. The
 * fixture tests build a runtime, an app and the default services, then either call the subscribed
 * listeners directly or go through set_settings or load_settings, and read the result back from
 * files under the test's data root. The last tests drive the pending quit, with an exit hook
 * recording the statuses. The migration sync and the journal scheduler are set through free
 * functions and outlive a test's locals, so the tests that install them clear them again.
 */
#include "app/services.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/use_future.hpp>

#include "app/pending_quit.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "core/product.hpp"
#include "core/results/diagnostics.hpp"
#include "diagnostics/tool_ledger.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/services.hpp"
#include "settings/file.hpp"
#include "settings/settings_commands.hpp"
#include "store/data_root.hpp"
#include "store/journal_book.hpp"
#include "store/store_fixture.hpp"
#include "support/app_hooks.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::commands {
// Declared by hand here, so the signature has to stay the same as the definition's or the test no
// longer links.
void register_app_lifecycle_commands(CommandTable& table);
}

namespace vorrel::services {
namespace {

using settings::AppSettings;
using settings::Outcome;
using settings::OutcomeResult;
using settings::SettingsChangeSet;

// Both sides of a comparison start from these same defaults, so a difference can only come from
// what a case changes.
AppSettings base() {
  return AppSettings::defaults();
}

// The change set judged with the normal forms this build wires in.
TEST(SettingsChangeSetTest, OnlyMeaningfulDifferencesCount) {
  // The before step is applied to both sides and the after step to the new side only. A case with
  // no flag function expects equality with a default-built change set; otherwise the function
  // picks the one flag that has to be raised.
  struct Case {
    const char* what;
    std::function<void(AppSettings&)> before, after;
    std::function<bool(const SettingsChangeSet&)> flag;  // nothing: the set stays empty
  };
  // For cases whose old side is simply the defaults.
  auto none = [](AppSettings&) {};
  const Case cases[] = {
      {"theme alone", none, [](AppSettings& s) { s.theme = "dark"; }, nullptr},
      {"locale alone", none, [](AppSettings& s) { s.locale = "de"; }, nullptr},
      {"tool letter case", [](AppSettings& s) { s.disallowed_tools = {"Bash"}; },
       [](AppSettings& s) { s.disallowed_tools = {"bash"}; }, nullptr},
      {"tool order",
       [](AppSettings& s) {
         // The same two tools in another order must not count as a change, while replacing Edit by
         // Bash in the next case must.
         s.allowed_tools = {"Edit", "Bash"};
       },
       [](AppSettings& s) {
         s.allowed_tools = {"Bash", "Edit"};
       },
       nullptr},
      {"a different tool", [](AppSettings& s) { s.allowed_tools = {"Edit"}; },
       [](AppSettings& s) { s.allowed_tools = {"Bash"}; },
       [](const SettingsChangeSet& c) { return c.allowed_tools; }},
      {"timeout under wait", [](AppSettings& s) { s.background_wait_timeout_sec = 600; },
       [](AppSettings& s) { s.background_wait_timeout_sec = 900; }, nullptr},
      {"timeout under timeout",
       [](AppSettings& s) {
         // The policy decides whether the seconds matter: 600 to 900 raises the flag here, but the
         // same numbers in the case above, where the policy is left at its default, leave the set
         // empty.
         s.background_wait_policy = "timeout";
         s.background_wait_timeout_sec = 600;
       },
       [](AppSettings& s) {
         s.background_wait_policy = "timeout";
         s.background_wait_timeout_sec = 900;
       },
       [](const SettingsChangeSet& c) { return c.background_wait; }},
      {"proxy url unset to empty", none, [](AppSettings& s) { s.proxy_url = ""; },
       [](const SettingsChangeSet& c) { return c.proxy; }},
      {"server address unset to blanks", none, [](AppSettings& s) { s.acp_server_addr = "  "; },
       nullptr},
      {"server address set", none, [](AppSettings& s) { s.acp_server_addr = "h:1"; },
       [](const SettingsChangeSet& c) { return c.agent_server_address; }},
      {"stored compaction in capitals", [](AppSettings& s) { s.compaction_mode = "Segments"; },
       [](AppSettings& s) { s.compaction_mode = "segments"; }, nullptr},
      {"retention 0 to 14", none, [](AppSettings& s) { s.audit_ledger_retention_days = 14; },
       nullptr},
      {"retention 0 to 30", none, [](AppSettings& s) { s.audit_ledger_retention_days = 30; },
       [](const SettingsChangeSet& c) { return c.retention; }},
      {"todo maximum 0 is 3", [](AppSettings& s) { s.todo_gate_max_fires_per_prompt = 0; },
       [](AppSettings& s) { s.todo_gate_max_fires_per_prompt = 3; }, nullptr},
      {"turn limit set", none, [](AppSettings& s) { s.max_agent_turns = 5; },
       [](const SettingsChangeSet& c) { return c.turn_limit; }},
      {"preferred agent padded", [](AppSettings& s) { s.preferred_agent = "a"; },
       [](AppSettings& s) { s.preferred_agent = " a "; }, nullptr},
      {"login item", none, [](AppSettings& s) { s.launch_at_login = true; },
       [](const SettingsChangeSet& c) { return c.login_item; }},
      {"auxiliary", none, [](AppSettings& s) { s.official_aux_with_user_mcp = true; },
       [](const SettingsChangeSet& c) { return c.auxiliary; }},
  };
  for (const auto& c : cases) {
    AppSettings p = base(), n = base();
    // The old side becomes defaults plus before, the new side defaults plus before plus after. In
    // the letter case row that gives Bash against bash, which the rules have to treat as equal.
    c.before(p);
    c.before(n);
    c.after(n);
    // The old settings go first and the new ones second.
    const auto change = settings::compute_change_set(settings_value_rules(), p, n);
    // A case written with nullptr holds an empty std::function, which tests as false; calling it
    // would throw.
    if (!c.flag) {
      EXPECT_EQ(change, SettingsChangeSet{}) << c.what;
    } else {
      EXPECT_TRUE(c.flag(change)) << c.what;
      SettingsChangeSet only = change;
      EXPECT_NE(only, SettingsChangeSet{}) << c.what;
    }
  }
}

namespace fs = std::filesystem;

// Adds nothing to the data root fixture; it gives these tests a suite name of their own.
class DefaultServicesTest : public store::testing::DataRootTest {};

// The production wiring: every neighbour of a settings change is built, none reports it did
// nothing, the retention really prunes the audit ledger, and a save that needs it succeeds.
TEST_F(DefaultServicesTest, NeverReportSuccessForWorkTheyDidNotDo) {
  // Locals are destroyed in reverse order, so the wired services and the app go before the
  // runtime, registry and emitter they were built from.
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  auto wired = services::default_services(app, SessionManager::create());
  // Has to exist before the listeners run, because the warnings they log are counted from its
  // records further down.
  logging::Capture capture;
  // The shared mode's syncs write to the home's agent folder: it must be this test's own.
  ASSERT_TRUE(vorrel::testing::path_under(store::agent_home_dir("shared"), home()));
  const auto ledger = audit_ledger::ledger_path();
  // An ofstream creates no directories, so the folder has to be there before the file is opened.
  // The temporary stream closes at the end of its statement, which puts the line on disk before
  // the retention reads it.
  fs::create_directories(ledger.parent_path());
  std::ofstream(ledger) << "not a ledger entry\n";
  using settings::SettingsEvent;
  AppSettings shared = base();
  shared.session_data_mode = "shared";
  shared.audit_ledger_retention_days = 30;
  const auto& retention = wired.subscriptions.listeners(SettingsEvent::Retention);
  // Stops the test before front() is called on an empty list, which would be undefined.
  ASSERT_EQ(retention.size(), 1u);
  ASSERT_EQ(wired.subscriptions.listeners(SettingsEvent::HomeSwitches).size(), 2u);
  // The second round meets a ledger that is already pruned and settings already synced, and the
  // listeners still have to answer Done.
  for (int round = 0; round < 2; ++round) {
    auto pruned = retention.front()(shared);
    ASSERT_TRUE(pruned) << pruned.error();
    EXPECT_EQ(*pruned, Outcome::Done);
    EXPECT_FALSE(wired.ensure_independent_mode_for_custom_route());
    for (const auto& sync : wired.subscriptions.listeners(SettingsEvent::HomeSwitches)) {
      auto synced = sync(shared);
      ASSERT_TRUE(synced) << synced.error();
      // A listener can succeed with an outcome other than Done, so success alone does not show
      // that the work took place.
      EXPECT_EQ(*synced, Outcome::Done);
    }
  }
  // The set keeps distinct messages and the counter counts repeats too: one warning logged in both
  // rounds would give a count of 2 and a set of 1.
  std::set<std::string> warned;
  std::size_t warnings = 0;
  for (const auto& r : capture.records())
    if (r.level == logging::Level::Warn && r.message.find("is not built") != std::string::npos) {
      ++warnings;
      warned.insert(r.message);
    }
  EXPECT_EQ(warnings, 0u) << "nothing of a settings change is missing: " << warned.size();
  std::ifstream kept(ledger);
  // The stream buffer iterators skip no whitespace, so even a leftover newline would fail the
  // comparison.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "")
      << "the retention dropped the line that is no entry";

  AppSettings after = base();
  // Flipping the value, instead of setting it to true, makes the save a real change whatever the
  // default is.
  after.experimental_memory = !after.experimental_memory;
  after.audit_ledger_retention_days = 30;
  // The coroutine runs on the runtime's threads while the test blocks in get(), so the references
  // to the services and settings stay valid until it ends. An exception thrown inside would be
  // rethrown here.
  auto saved = boost::asio::co_spawn(runtime.executor(), settings::set_settings(wired, after),
                                     boost::asio::use_future)
                   .get();
  ASSERT_TRUE(saved) << saved.error();
  // Loads from the store again, so it checks what was saved and not the value passed in.
  EXPECT_EQ(store::load_settings().experimental_memory, after.experimental_memory);
}

// The seven option syncs of a settings change are wired to the agent home's file: each writes
// its keys there, and turning memory on through the settings command changes the file.
TEST_F(DefaultServicesTest, OptionSyncsWriteTheAgentHome) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  auto wired = services::default_services(app, SessionManager::create());
  AppSettings next = base();
  next.session_data_mode = "independent";
  using settings::OptionChange;
  // The option entries stop at the equals sign, so the check holds whichever value the defaults
  // give. No entry is contained in another, so one option's text cannot pass for another's.
  const std::pair<OptionChange, const char*> syncs[] = {
      {OptionChange::Memory, "[memory]"},
      {OptionChange::Subagents, "[subagents]"},
      {OptionChange::TodoGate, "todo_gate_max_fires_per_prompt = "},
      {OptionChange::WorktreeSnapshot, "subagent_worktree_snapshot_enabled = "},
      {OptionChange::AutoWake, "auto_wake_enabled = "},
      {OptionChange::Workflows, "workflows_enabled = "},
      {OptionChange::TwoPassCompaction, "two_pass_compaction_enabled = "}};
  const auto config = root() / "agent-home" / "config.toml";
  for (const auto& [option, key] : syncs) {
    const auto& listeners = wired.subscriptions.listeners(option);
    ASSERT_EQ(listeners.size(), 1u) << key;
    auto done = listeners.front()(next);
    ASSERT_TRUE(done) << key;
    EXPECT_EQ(*done, Outcome::Done) << key;
    // Opened anew after each listener has returned, so the text includes what that listener wrote.
    std::ifstream in(config);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find(key), std::string::npos) << key;
  }

  // Clears what the direct calls wrote, so the text compared at the end can only come from the
  // save below.
  std::filesystem::remove(config);
  AppSettings previous = store::load_settings();
  previous.session_data_mode = "independent";
  // Memory is stored as off first, so the save that follows differs from the stored record in this
  // one field.
  previous.experimental_memory = false;
  ASSERT_TRUE(store::save_settings(previous));
  AppSettings on = previous;
  on.experimental_memory = true;
  auto saved = boost::asio::co_spawn(runtime.executor(), settings::set_settings(wired, on),
                                     boost::asio::use_future)
                   .get();
  ASSERT_TRUE(saved) << saved.error();
  std::ifstream in(config);
  std::stringstream text;
  text << in.rdbuf();
  // The whole file is compared: had the save also run syncs for unchanged options, their keys
  // would show up here.
  EXPECT_EQ(text.str(), "[memory]\nenabled = true\n");
}

// A stored record from before the workflows default: loading it turns workflows on in the
// record and, through the wired sync, in the agent home.
TEST_F(DefaultServicesTest, TheWorkflowsMigrationTurnsTheAgentHomeSwitchOn) {
  // Must come before the load, since the migration and its sync run inside load_settings.
  services::install_settings_migration_sync();
  AppSettings stored = base();
  stored.session_data_mode = "independent";
  stored.workflows_enabled = false;
  stored.workflows_default_migrated = false;
  ASSERT_TRUE(store::ensure_data_dirs());
  // Written straight to the settings path, so the record reaches the disk with both workflow flags
  // still false, as the migration has to find it.
  std::ofstream(store::settings_path()) << stored.to_pretty_json();
  const auto loaded = store::load_settings();
  // Removes the process-wide sync, so loads in later tests do not write to an agent home through
  // it.
  store::set_workflows_sync({});
  EXPECT_TRUE(loaded.workflows_enabled);
  std::ifstream in(root() / "agent-home" / "config.toml");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("workflows_enabled = true"), std::string::npos) << text.str();
}

// The quit commands live below the composition root and reach the pending quit only through
// the wiring.
TEST(ServicesWiring, TheQuitCommandsReachThePendingQuit) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  const vorrel::testing::AppHooksGuard drop_hooks;
  std::vector<int> exits;
  // Records the status, so the test can go on after a forced quit and look at it.
  app.set_exit_hook([&](int status) { exits.push_back(status); });
  states.manage(SessionManager::create());
  commands::CommandTable table;
  commands::register_app_lifecycle_commands(table);

  // Run before the wiring on purpose: the same command with the same arguments must fail here and
  // succeed after wire_services.
  auto unwired =
      commands::invoke_and_wait(table, app, "app_cancel_pending_quit", commands::Json::object());
  EXPECT_FALSE(unwired) << "without the wiring the command says what is missing";

  wire_services(app);
  pending_quit::begin(app);
  ASSERT_TRUE(pending_quit::pending());
  ASSERT_TRUE(
      commands::invoke_and_wait(table, app, "app_cancel_pending_quit", commands::Json::object()));
  EXPECT_FALSE(pending_quit::pending());
  EXPECT_TRUE(exits.empty());

  // A second quit begun after the cancelled one shows that a cancel leaves the mechanism usable.
  pending_quit::begin(app);
  ASSERT_TRUE(commands::invoke_and_wait(table, app, "app_force_quit", commands::Json::object()));
  EXPECT_FALSE(pending_quit::pending());
  // Exactly one exit with status 0: the cancelled quit added none and the forced one ran the hook
  // once.
  EXPECT_EQ(exits, std::vector<int>{0});
  // The wiring routes agent events and schedules journal writes process-wide.
  store::journal_book::set_scheduler({});
}

// A page that cancels the moment it hears of the quit keeps the host running: the wait began
// before the page was told, so the cancel is not undone by it.
TEST(ServicesWiring, ACancelAnsweredAtOnceEndsTheQuitItAnswers) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  std::vector<int> exits;
  app.set_exit_hook([&](int status) { exits.push_back(status); });
  const auto listener = emitter.subscribe([](const core::Event& e) {
    // Plays the page: it cancels from within the delivery of the close request and ignores other
    // events.
    if (e.name == core::events::kCloseRequested.name) pending_quit::cancel();
  });
  // Nothing is wired here; the test calls the pending quit directly. The checks below do not wait,
  // so the cancel has to have taken effect by the time this returns.
  pending_quit::ask(app);
  emitter.unsubscribe(listener);
  EXPECT_FALSE(pending_quit::pending()) << "the cancel the page answered stands";
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace vorrel::services
