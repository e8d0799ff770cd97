// The provider commands end to end on a temporary data root: the file texts they leave, the
// view they answer, the settings and secrets they touch and the agents they recycle.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_cli/agent_home_config.hpp"
#include "commands/table.hpp"
#include "core/runtime.hpp"
#include "models/base_url.hpp"
#include "providers/route.hpp"
#include "providers/view.hpp"
#include "settings/file.hpp"
#include "settings/follow_up.hpp"
#include "settings/secrets.hpp"
#include "store/store_fixture.hpp"
#include "support/secrets_edits.hpp"
#include "support/settings_edits.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
// Declared here because the fixture calls it directly. It stands outside the unnamed namespace,
// since inside it the name would mean a different, local function.
void register_settings_provider_commands(CommandTable& table);
namespace {

constexpr const char* kGatewayHost = "gateway.test";

// Runs commands through the real table on a temporary data root, with two recorders: "recycles"
// for agent restarts and "home_syncs" for settings that reach the agent home. Tests tell from them
// whether a command changed the route.
class ProviderCommandsTest : public store::testing::DataRootTest {
 protected:
  void SetUp() override {
    DataRootTest::SetUp();
    env.set("HOME", (root() / "home").string());
    // Makes the test host the one whose traffic goes through the local relay.
    env.set("VORREL_APP_SANITIZE_HOST", kGatewayHost);
    // Keeps the machine's keychain out of the tests, which put secrets.json in the data root into
    // the states they need.
    secrets::set_keychain_backend(nullptr);
    relay_stream_proxy::install_relay_hooks();
    auto services = std::make_shared<settings::FollowUpServices>();
    // Records the reason and finishes at once. The list has no lock, so tests whose commands
    // recycle from several threads replace this function first.
    services->recycle_all_agents = [this](std::string_view reason) -> boost::asio::awaitable<void> {
      recycles.push_back(std::string(reason));
      co_return;
    };
    // What follows the data mode in the agent home hears of a route change, before the recycle.
    services->subscriptions.subscribe(settings::SettingsEvent::HomeSwitches, "",
                                      [this](const settings::AppSettings& next) {
                                        std::lock_guard lock(home_syncs_mutex);
                                        // The entry holds the number of recycles seen so far,
                                        // which proves the order: "independent before 0" means
                                        // that the home was updated before the first recycle.
                                        home_syncs.push_back(next.session_data_mode + " before " +
                                                             std::to_string(recycles.size()));
                                        return settings::OutcomeResult(settings::Outcome::Done);
                                      });
    states.manage(services);
    register_settings_provider_commands(table);
  }
  void TearDown() override {
    // This fixture's variables are put back before the base class takes its part down, the reverse
    // of the order in SetUp.
    env.restore();
    DataRootTest::TearDown();
  }
  std::filesystem::path config() const { return root() / "agent-home" / "config.toml"; }
  // Waits for the command and hands back its result as it is, so tests of refusals can read the
  // error.
  Result call(std::string name, Json args = Json::object()) {
    return invoke_and_wait(table, app, std::move(name), std::move(args));
  }
  // For calls that must succeed. A failure is recorded with the command's name and gives a null
  // value, and the test goes on.
  Json ok(std::string name, Json args = Json::object()) {
    auto got = call(name, std::move(args));
    EXPECT_TRUE(got) << name << ": " << got.error();
    return got ? *got : Json();
  }
  // Providers "a" and "b", and a recycling of the agents that records nothing (the writers of
  // the tests that use it run on several threads at once).
  void two_providers_recycling_nothing() {
    ok("providers_upsert", upsert_args("a", "https://a.example/v1"));
    ok("providers_upsert", upsert_args("b", "https://b.example/v1"));
    // Replaces the member of the object that SetUp registered, so commands called later use it.
    // This must happen before the writers start.
    states.get<settings::FollowUpServices>()->recycle_all_agents =
        [](std::string_view) -> boost::asio::awaitable<void> { co_return; };
  }
  // Writers for those tests: the custom route "a" and the official one by turns, and "a" and
  // "b" saved as the default by turns.
  void activate_by_turns(int n) {
    (void)call("providers_activate", n % 2 ? Json{{"source", "custom"}, {"providerId", "a"}}
                                           : Json{{"source", "official"}});
  }
  // Each call asks to become the default, so the writers keep moving the route between the two
  // ids.
  void upsert_as_default_by_turns(int n) {
    (void)call("providers_upsert", upsert_args(n % 2 ? "a" : "b", "https://a.example/v1", true));
  }
  // Model and key are derived from the id, so "sk-b" in a file or request shows which provider it
  // came from. Because the id goes in unchanged, "Alpha One" gets the model "m-Alpha One".
  Json upsert_args(std::string id, std::string base, bool set_default = false) {
    return {{"id", id},
            {"model", "m-" + id},
            {"baseUrl", base},
            {"apiKey", "sk-" + id},
            {"setAsDefault", set_default}};
  }

  vorrel::testing::ScopedEnv env;
  core::Runtime runtime{{.workers = 2, .blocking_threads = 4}};
  core::StateRegistry states;
  core::Emitter emitter;
  // Built from the three members above it. Members are constructed in the order they are declared,
  // so these must stay before it.
  App app{runtime, states, emitter};
  CommandTable table;
  std::vector<std::string> recycles;
  std::mutex home_syncs_mutex;
  std::vector<std::string> home_syncs;
};

TEST_F(ProviderCommandsTest, ListRepairsRetriesFloorAndRoutesTheGatewayThroughTheRelay) {
  // Two numbers are stored as text, the retry count is below the floor, and the gateway's URL has
  // no version part. The listing has to cope with each of these.
  write_file(config(),
             "# kept comment\n"
             "[models]\n"
             "default = \"gw\"\n"
             "max_retries = \"5\"\n"
             "\n"
             "[model.gw]\n"
             "base_url = \"https://gateway.test/api\"\n"
             "api_key = \"sk-gw\"\n"
             "context_window = \"128000\"\n"
             "custom_flag = true\n");
  auto view = ok("providers_list");
  const auto text = read_file(config());
  // The "5" is raised to 12 and written as a number, while the comment and the lines around it
  // keep their place.
  EXPECT_TRUE(text.starts_with("# kept comment\n[models]\ndefault = \"gw\"\nmax_retries = 12\n"))
      << text;
  // The agent reads the relay's local address here; the port is left open because the test does
  // not know it.
  EXPECT_NE(text.find("base_url = \"http://127.0.0.1:"), std::string::npos) << text;
  // The real address is kept under a key of its own, with "/v1" added, so the view can show it in
  // place of the relay.
  EXPECT_NE(text.find("app_upstream_base_url = \"https://gateway.test/api/v1\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("custom_flag = true\n"), std::string::npos) << text;  // its form kept
  ASSERT_EQ(view["providers"].size(), 1u);
  const auto& p = view["providers"][0];
  EXPECT_EQ(p["baseUrl"], "https://gateway.test/api/v1");  // the real endpoint, not the relay
  // Stored as text in the file but answered as a number.
  EXPECT_EQ(p["contextWindow"], 128000);
  EXPECT_EQ(view["activeSource"], "custom");
  EXPECT_EQ(view["activeProviderId"], "gw");
  // The keys in their fixed order, the key itself never.
  std::vector<std::string> keys;
  for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "model", "baseUrl", "name", "hasApiKey",
                                            "apiBackend", "providerMode", "isDefault", "models",
                                            "efforts", "contextWindow", "baseUrlFullPath",
                                            "supportsVision", "extraHeaders"}));
  // The view tells only whether there is a key, so its text must not turn up anywhere in the
  // answer.
  EXPECT_EQ(view.dump().find("sk-gw"), std::string::npos);
  // A second listing changes nothing.
  ok("providers_list");
  // The repairs must settle after one pass; otherwise each listing would write the file again.
  EXPECT_EQ(read_file(config()), text);
  // Neither the repair nor the relay address counts as a route change, so running agents are left
  // alone.
  EXPECT_TRUE(recycles.empty());
}

TEST_F(ProviderCommandsTest, UpsertActivateDefaultAndRemoveWalkTheRoute) {
  // Content that has nothing to do with providers, to be found unchanged at the end.
  write_file(config(), "# top\n[mcp_servers.docs]\ncommand = \"x\"\n");
  auto view = ok("providers_upsert", upsert_args("Alpha One", "https://a.example/"));
  // The id is made into a short lower-case form, with a dash for the space.
  EXPECT_EQ(view["providers"][0]["id"], "alpha-one");
  EXPECT_EQ(view["activeSource"], "official");
  EXPECT_TRUE(recycles.empty());  // not the route
  ok("providers_upsert", upsert_args("beta", "https://b.example/v1"));

  // The spaces and capital letters check that both arguments are cleaned before they are used.
  view = ok("providers_activate", {{"source", " CUSTOM "}, {"providerId", " beta "}});
  EXPECT_EQ(view["activeProviderId"], "beta");
  // An official model stays selected; only an empty one or a provider id follows the route.
  EXPECT_EQ(store::load_settings().model_id, "vorrel-4.6");
  EXPECT_EQ(store::load_settings().session_data_mode, "independent");
  // The stored relay follows the activated provider.
  EXPECT_EQ(secrets::load_secrets().relay_base_url, "https://b.example/v1");
  EXPECT_EQ(recycles.size(), 1u);
  // The home was told once, while no recycle had been recorded yet.
  EXPECT_EQ(home_syncs, (std::vector<std::string>{"independent before 0"}));

  view = ok("providers_set_default", {{"modelId", "alpha-one"}});
  EXPECT_EQ(view["activeProviderId"], "alpha-one");
  // Setting the default does change the selected model, unlike the activation above. The value is
  // the model given at the upsert, not the shortened id.
  EXPECT_EQ(store::load_settings().model_id, "m-Alpha One");
  EXPECT_EQ(recycles.size(), 2u);

  // The provider is found by the name it was entered with, although it is stored as "alpha-one".
  view = ok("providers_remove", {{"id", "Alpha One"}});
  // "beta" is still there, but removing the active provider leads back to the official route and
  // not to the next one in the list.
  EXPECT_EQ(view["activeSource"], "official");
  EXPECT_EQ(view["defaultModel"], "vorrel");
  EXPECT_EQ(view["providers"].size(), 1u);
  EXPECT_EQ(recycles.size(), 3u);
  const auto text = read_file(config());
  EXPECT_TRUE(text.starts_with("# top\n[mcp_servers.docs]\ncommand = \"x\"\n")) << text;
  EXPECT_NE(text.find("default = \"vorrel\""), std::string::npos);
  // Covers the provider's own table and the references to it, such as the default.
  EXPECT_EQ(text.find("alpha-one"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  // The file holds API keys, so only its owner may read and write it. The mask removes the file
  // type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = call("providers_remove", {{"id", "alpha-one"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "provider `alpha-one` not found");
  auto unknown = call("providers_activate", {{"source", "custom"}, {"providerId", "nope"}});
  EXPECT_EQ(unknown.error(), "unknown provider `nope`");
  auto bad = call("providers_activate", {{"source", " Other "}});
  // The message shows the source after trimming and lower-casing.
  EXPECT_EQ(bad.error(), "unknown source `other` (use official|custom)");
  // The three refused commands caused no recycle.
  EXPECT_EQ(recycles.size(), 3u);
  // One entry for each of the three route changes: activate, set default and remove.
  EXPECT_EQ(home_syncs.size(), 3u);
}

TEST_F(ProviderCommandsTest, UpsertOfTheActiveProviderRecyclesAndAFailedSecretsSaveIsReported) {
  ok("providers_upsert", upsert_args("p", "https://p.example/v1", true));
  EXPECT_EQ(recycles.size(), 1u);
  // Sends no key and does not ask to be the default. It still recycles, because the provider it
  // changes is the one in use.
  ok("providers_upsert", {{"id", "p"}, {"model", "m2"}, {"baseUrl", "https://p.example/v1"}});
  EXPECT_EQ(recycles.size(), 2u);  // it is the active route
  // The key stays when none is sent.
  EXPECT_NE(read_file(config()).find("api_key = \"sk-p\""), std::string::npos);

  // secrets.json replaced by a folder: the save fails and the command says so.
  std::filesystem::remove(root() / "secrets.json");
  // A folder under this name cannot be opened or replaced as a file, and the entry inside keeps it
  // from being empty.
  std::filesystem::create_directories(root() / "secrets.json" / "x");
  // Without this the command could go on with the secrets it read before the folder was put there.
  secrets::forget_cached_secrets();
  auto got = call("providers_upsert", upsert_args("q", "https://q.example/v1"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(
      got.error().starts_with("the provider change was written, but the secrets could "
                              "not be saved"))
      << got.error();
  // The configuration is written before the secrets and is not rolled back, which is why the
  // message has two halves.
  EXPECT_NE(read_file(config()).find("[model.q]"), std::string::npos);
}

// Commands and direct edits both read, change and write one file. If two of them worked from the
// same old text, the later write would drop the key of the earlier. No provider is made the
// default, so the unlocked list of recycles is not expected to grow.
TEST_F(ProviderCommandsTest, ParallelProviderCommandsAndAgentHomeEditsLoseNoKey) {
  constexpr int kProviders = 12;
  std::vector<std::thread> threads;
  // Counted in an atomic because the worker threads report here; the check itself is made after
  // they have ended.
  std::atomic<int> failures{0};
  for (int i = 0; i < kProviders; ++i) {
    // The index is copied, since the loop changes its own while the thread runs.
    threads.emplace_back([&, i] {
      auto got = call("providers_upsert",
                      upsert_args(fmt::format("p{}", i), fmt::format("https://h{}.example/v1", i)));
      if (!got) ++failures;
    });
    threads.emplace_back([&, i] {
      // The edit gets the current text and returns the new one, so the key is added to what is
      // there at that moment.
      auto edited = agent_home_config::edit_config_file(config(), [i](std::string text) {
        return agent_home_config::upsert_table_key(text, "features", fmt::format("f{}", i), "true",
                                                   false);
      });
      if (!edited) ++failures;
      // A listing may write as well, when it repairs the file, so it joins the race.
      if (!call("providers_list")) ++failures;
    });
  }
  // The file is read once the writers are done; before that a missing key would prove nothing.
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const auto text = read_file(config());
  for (int i = 0; i < kProviders; ++i) {
    // The closing quote keeps "sk-p1" from being found inside "sk-p11".
    EXPECT_NE(text.find(fmt::format("api_key = \"sk-p{}\"", i)), std::string::npos) << i;
    EXPECT_NE(text.find(fmt::format("f{} = true", i)), std::string::npos) << i;
  }
}

TEST_F(ProviderCommandsTest, TheStoredRelayKeyFollowsTheRouteAndLeavesWithItsProvider) {
  vorrel::testing::FakeServerOptions options;
  // One route is enough: the ping at the end of each case asks for the model listing.
  options.routes = {{"routes", {{{"path", "/v1/models"}, {"json", Json::array()}}}}};
  vorrel::testing::FakeServer server(options);
  const std::string b_base = server.base_url() + "/v1";
  // A way to make "b" the route, as a name for the trace and the commands to run in order. The
  // provider has to be saved before it can be activated or made the default.
  struct Case {
    std::string how;
    std::vector<std::pair<std::string, Json>> calls;  // each after "relay" is the route
  };
  const Case cases[] = {
      {"upsert as default", {{"providers_upsert", upsert_args("b", b_base, true)}}},
      {"activate",
       {{"providers_upsert", upsert_args("b", b_base)},
        {"providers_activate", {{"source", "custom"}, {"providerId", "b"}}}}},
      {"set default",
       {{"providers_upsert", upsert_args("b", b_base)},
        {"providers_set_default", {{"modelId", "b"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Each case starts without the providers and secrets of the one before. The cache is dropped
    // too, or the old relay would still be known after its file is gone.
    std::filesystem::remove(config());
    std::filesystem::remove(root() / "secrets.json");
    secrets::forget_cached_secrets();
    // The relay entered at onboarding; the listing makes it the provider "relay".
    secrets::SecretsFile onboarded;
    onboarded.relay_base_url = "https://a.example/v1";
    onboarded.relay_api_key = "sk-a";
    ASSERT_TRUE(secrets::save_secrets(onboarded));
    // The provider is created from the stored relay by this listing, so the call has to come
    // before the commands under test.
    EXPECT_EQ(ok("providers_list")["activeProviderId"], "relay");

    for (const auto& [name, args] : c.calls) ok(name, args);
    auto stored = secrets::load_secrets();
    // Address and key must move together. If only the address moved, the key of "a" would be sent
    // to the server of "b".
    EXPECT_EQ(stored.relay_base_url, b_base);
    EXPECT_EQ(stored.relay_api_key, "sk-b");
    // The ping is given no arguments, so it works from what is stored and shows that the stored
    // pair belongs together.
    EXPECT_EQ(ok("provider_ping")["class"], "OK");

    // The relay leaves with its provider; nothing is rebuilt from it once none is left.
    ok("providers_remove", {{"id", "b"}});
    // Read again, since the copy from before the removal would still hold the old values.
    stored = secrets::load_secrets();
    EXPECT_FALSE(stored.relay_base_url);
    EXPECT_FALSE(stored.relay_api_key);
    ok("providers_remove", {{"id", "relay"}});
    // This listing could rebuild "relay" from the secrets, as it did at the start of the case, if
    // an address had been left there.
    EXPECT_TRUE(ok("providers_list")["providers"].empty());
  }
  // Only "b"'s own key ever reached it.
  const auto requests = server.requests();
  // One request per case, the ping; saving and activating a provider do not contact it.
  EXPECT_EQ(requests.size(), std::size(cases));
  for (const auto& r : requests)
    EXPECT_EQ(r["headers"].value("authorization", "(none)"), "Bearer sk-b") << r.dump();
}

TEST_F(ProviderCommandsTest, AFailedSettingsSaveOfTheImportIsReported) {
  env.set("VORREL_APP_CC_SWITCH_DIR", (root() / "cc").string());
  env.unset("CC_SWITCH_HOME");
  std::filesystem::create_directories(root() / "cc");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root() / "cc" / "cc-switch.db").c_str(), &db), SQLITE_OK);
  // Dumped as JSON, so line breaks and quotes are escaped. The text holds no single quote and can
  // therefore stand inside the SQL literal below.
  const auto config_json = Json{{"config",
                                 "[models]\ndefault = \"t\"\n[model.t]\nmodel = \"m1\"\n"
                                 "base_url = \"https://up.example/v1\"\napi_key = \"sk-up\"\n"}}
                               .dump();
  // One row that can be imported. Its name "Up" gives the id "up", which the command is later
  // asked to activate.
  const auto insert = fmt::format(
      "CREATE TABLE providers (id TEXT, name TEXT, website_url TEXT, category TEXT, "
      "settings_config TEXT, is_current INTEGER, app_type TEXT, sort_index INTEGER);"
      "INSERT INTO providers VALUES ('s1', 'Up', NULL, NULL, '{}', NULL, 'vorrelbuild', 0);",
      config_json);
  ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  // settings.json replaced by a folder: the switch to the independent mode cannot be saved. The
  // file removed is named inside this test's data root, never through the resolver alone.
  const auto settings_file = root() / "settings.json";
  ASSERT_EQ(store::settings_path(), settings_file);
  std::filesystem::remove(settings_file);
  // The entry inside keeps the folder from being empty, so it cannot simply be removed to make
  // room for a file.
  std::filesystem::create_directories(settings_file / "x");
  auto got =
      call("providers_cc_switch_import", {{"body", {{"sourceIds", {"s1"}}, {"activateId", "up"}}}});
  // The provider is imported by now, yet the command must report an error, because the settings no
  // longer match the route.
  ASSERT_FALSE(got) << got->dump();
  EXPECT_TRUE(
      got.error().starts_with("the provider change was written, but the settings could "
                              "not be saved"))
      << got.error();
  // The new provider stays in the file, as the message says.
  EXPECT_NE(read_file(config()).find("[model.up]"), std::string::npos);
}

// The route commands change the model (and the data mode) on the settings as they are: the
// other settings changed while they run stay changed.
TEST_F(ProviderCommandsTest, RouteCommandsKeepSettingsChangedMeanwhile) {
  two_providers_recycling_nothing();
  // A named writer. It gets a running number, so that successive calls can alternate and have
  // something to change.
  struct Case {
    std::string name;
    std::function<void(int)> write;
  } cases[] = {
      {"set default",
       [&](int n) {
         (void)call("providers_set_default", {{"modelId", n % 2 ? "a" : "b"}});
       }},
      {"activate, from no model chosen",
       [&](int n) {
         (void)store::update_settings([](store::AppSettings& s) { s.model_id.reset(); });
         activate_by_turns(n);
       }},
      {"upsert as default", [&](int n) { upsert_as_default_by_turns(n); }},
      {"switch to the independent mode",
       [&](int) {
         (void)store::update_settings(
             [](store::AppSettings& s) { s.session_data_mode = "shared"; });
         (void)providers::ensure_independent_mode_for_custom_route(nullptr);
       }},
  };
  // Starts on the custom route, which the writer for the independent mode depends on.
  ok("providers_activate", {{"source", "custom"}, {"providerId", "a"}});
  for (const auto& c : cases) {
    // Starts again at 0 for each case, so the first write takes the even branch.
    int n = 0;
    // Runs the writer beside another change of the settings and counts the changes that were lost.
    // One loss means that a command saved an old copy over a newer one.
    EXPECT_EQ(vorrel::testing::settings_raises_lost_beside([&] { c.write(n++); }, 12), 0) << c.name;
  }
}

// The provider and route commands point the stored relay at a provider on the keys as they are:
// a key changed meanwhile by another part of the app stays changed.
TEST_F(ProviderCommandsTest, ProviderCommandsKeepKeysChangedMeanwhile) {
  // The recycler that records nothing is needed here too, because these writers change the route
  // many times.
  two_providers_recycling_nothing();
  struct Case {
    std::string name;
    std::function<void(int)> write;
  } cases[] = {
      {"activate", [&](int n) { activate_by_turns(n); }},
      {"upsert as default", [&](int n) { upsert_as_default_by_turns(n); }},
      {"remove the relay's provider",
       [&](int n) {
         // The first call has number 0 and saves "c" as the default, the second removes it, and so
         // on. A removal thus meets a provider that holds the route, and the stored relay has to
         // be cleared.
         if (n % 2)
           (void)call("providers_remove", {{"id", "c"}});
         else
           (void)call("providers_upsert", upsert_args("c", "https://c.example/v1", true));
       }},
  };
  // The counter lives in the lambda itself, which is mutable for that reason, and starts at 0 for
  // each case.
  for (const auto& c : cases)
    EXPECT_EQ(vorrel::testing::secrets_raises_lost_beside([&, n = 0]() mutable { c.write(n++); }),
              0)
        << c.name;
}

}  // namespace
}  // namespace vorrel::commands
