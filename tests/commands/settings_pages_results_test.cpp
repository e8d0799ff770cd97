// The answers of the settings pages' commands (accounts, providers, secrets and the rest), run
// for real on a temporary home and data root, against the results the catalogue declares: a
// builder that adds, drops or retypes a key fails here until the declaration says the same.
// Outside services are fake servers on 127.0.0.1.
#include <sqlite3.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/event_catalog.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/secrets.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

// One answer to hold against the declaration of its command. A command may appear in several
// cases, each with a different form of its answer.
struct Case {
  const char* command;
  Json answer;
};

class SettingsPagesResultsTest : public vorrel::testing::StandinTest {
 protected:
  SettingsPagesResultsTest() {
    secrets::forget_cached_secrets();  // another test may have left a key in the cache
    states.manage(session_manager::SessionManager::create());
  }
  // The runtime is declared first and so destroyed last. Stopping it here ends its work while
  // states, emitter and app still exist. The cache is cleared after that, so keys stored by this
  // test don't reach the next one.
  ~SettingsPagesResultsTest() override {
    runtime.stop();
    secrets::forget_cached_secrets();
  }

  // Hands back failures as they are; run is the variant that turns a failure into a test failure.
  Result call(const std::string& name, Json args = Json::object()) {
    return invoke_and_wait(command_table(), app, name, std::move(args));
  }
  // The answer of a call that must succeed.
  Json run(const std::string& name, Json args = Json::object()) {
    // EXPECT is used because a gtest ASSERT can't return from a function that yields a value.
    // After a failure the caller goes on with a null Json, so tests that index into an answer
    // check it with ASSERT first.
    auto got = call(name, std::move(args));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }

  // An empty string means the answer fits. A command with no declaration gives a message instead,
  // so it can't pass by being unknown to the catalogue.
  static std::string mismatches(std::string_view command, const Json& answer) {
    auto shape = core::events::find_result(command);
    if (!shape) return "no result declared for " + std::string(command);
    std::string out;
    for (const auto& line : core::events::shape_mismatches(*shape, nlohmann::json(answer)))
      out += line + "\n";
    return out;
  }
  // Callers run commands inside the braced list they pass. Such a list is evaluated from left to
  // right and in full before this body starts, so the order of the entries is the order in which
  // the commands act on the stored state, and the comparisons come after the last of them.
  static void expect_declared(const std::vector<Case>& cases) {
    for (const auto& c : cases)
      EXPECT_EQ(mismatches(c.command, c.answer), "") << c.command << ": " << c.answer.dump();
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
};

// A signed-in CLI with every identity field, saved, renamed, switched to and its quota read
// from a fake vendor on loopback.
TEST_F(SettingsPagesResultsTest, AccountAnswers) {
  // The billing route matches by prefix, so one answer serves every path under /v1/billing.
  vorrel::testing::FakeServer vendor(
      {.routes = {
           {{"pathPrefix", "/v1/billing"},
            {"json",
             {{"creditUsagePercent", 40},
              {"billingPeriodEnd", "2027-01-01T00:00:00Z"},
              {"productUsage", {{{"product", "chat"}, {"usagePercent", 12.5}}}}}}},
       }});
  // Both addresses lead to the same fake server, which keeps the quota and billing requests on
  // loopback.
  standin.set_env("VORREL_APP_BILLING_URL", vendor.base_url());
  standin.set_env("VORREL_APP_CLI_PROXY_URL", vendor.base_url());
  standin.unset_env("VORREL_HOME");
  const fs::path auth = standin.home() / ".vorrel" / "auth.json";
  // The login has to be on disk before account_save_current runs, since that command saves the
  // account currently signed in. An ofstream doesn't create folders, hence this step first.
  fs::create_directories(auth.parent_path());
  std::ofstream(auth) << R"({"u":{"access_token":"tok-secret",
      "refresh_token":"r","auth_mode":"oauth","email":"a@example.com","first_name":"Ada",
      "last_name":"L","user_id":"u1","team_id":"t1","principal_type":"user",
      "expires_at":"2099-01-01T00:00:00Z","oidc_issuer":"https://issuer.example"}})";

  const Json saved = run("account_save_current", {{"label", "Work"}});
  // Stops the test here if there is no id, as the rename, switch and remove calls below all need
  // it.
  ASSERT_TRUE(saved.contains("id")) << saved.dump();
  const std::string id = saved["id"];
  const Json status = run("account_status", {{"refreshBilling", true}});
  EXPECT_EQ(status["profile"]["email"], "a@example.com");
  EXPECT_FALSE(status["billing"]["products"].empty()) << status["billing"].dump();
  const Json quota = run("accounts_quota");
  // The size is asserted before items[0] is read; one saved account must give exactly one quota
  // item.
  ASSERT_EQ(quota["items"].size(), 1u);
  EXPECT_EQ(quota["items"][0]["available"], true) << quota.dump();
  // Order matters: the list, rename and switch entries need the saved account, so account_remove
  // comes last. account_status is checked twice, with and without a billing refresh, because both
  // forms must fit the same declaration.
  expect_declared({
      {"account_save_current", saved},
      {"account_status", status},
      {"account_status", run("account_status", {{"refreshBilling", false}})},
      {"accounts_list", run("accounts_list")},
      {"accounts_quota", quota},
      {"account_rename", run("account_rename", {{"id", id}, {"label", "Home"}})},
      {"account_switch", run("account_switch", {{"id", id}})},
      {"account_login_cancel", run("account_login_cancel")},
      {"account_remove", run("account_remove", {{"id", id}})},
  });
  // The access token written to auth.json above must not appear anywhere in the status answer.
  EXPECT_EQ(status.dump().find("tok-secret"), std::string::npos);
}

// Providers with every optional key, their checks against a fake provider on loopback, and the
// import preview of the other tool's database.
TEST_F(SettingsPagesResultsTest, ProviderAnswers) {
  // m1 carries the optional fields and m2 only its id, so the listed models cover both a full and
  // a bare entry. The chat route answers 401; a command that meets it must report the refusal
  // within its answer, because run fails the test on a command error.
  vorrel::testing::FakeServer provider(
      {.routes = {
           {{"path", "/v1/models"},
            {"json",
             {{"data",
               {{{"id", "m1"},
                 {"owned_by", "me"},
                 {"supports_backend_search", true},
                 {"context_length", 8192},
                 {"supports_vision", true},
                 {"supports_video", true}},
                {{"id", "m2"}}}}}}},
           {{"path", "/v1/chat/completions"}, {"status", 401}, {"json", {{"error", "no"}}}},
       }});
  // The fake routes include /v1 in their paths, so the base address must carry it too.
  const std::string base = provider.base_url() + "/v1";
  // The same pairing on the saving side: M1 has the optional keys filled, M2 has just an id and a
  // name.
  const Json models =
      Json::array({{{"id", "m1"},
                    {"name", "M1"},
                    {"contextWindow", 8192u},
                    {"supportsVision", true},
                    {"supportsVideo", false},
                    {"efforts", {{{"id", "high"}, {"name", "High"}, {"isDefault", true}}}}},
                   {{"id", "m2"}, {"name", "M2"}}});
  const Json upserted =
      run("providers_upsert", {{"id", "fast"},
                               {"name", "Fast"},
                               {"model", "m1"},
                               {"baseUrl", base},
                               {"apiKey", "sk-fast"},
                               {"apiBackend", "chat_completions"},
                               {"models", models},
                               {"efforts", models[0]["efforts"]},
                               {"contextWindow", 8192u},
                               {"appendPrompt", "be brief"},
                               {"supportsVision", true},
                               {"extraHeaders", {{{"name", "X-A"}, {"value", "1"}}}},
                               {"setAsDefault", true}});
  ASSERT_EQ(upserted["providers"].size(), 1u) << upserted.dump();
  const Json listed = run("providers_list_models", {{"baseUrl", base}, {"providerId", "fast"}});
  ASSERT_EQ(listed["models"].size(), 2u) << listed.dump();

  // The other tool's database: one row of each kind the preview tells apart.
  const fs::path cc = standin.root() / "cc";
  // sqlite3_open creates a missing database file but not its folder.
  fs::create_directories(cc);
  standin.set_env("VORREL_APP_CC_SWITCH_DIR", cc.string());
  standin.unset_env("CC_SWITCH_HOME");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((cc / "cc-switch.db").c_str(), &db), SQLITE_OK);
  // The TOML sits as a string inside JSON, and dump escapes its quotes and line breaks. The result
  // is pasted into a single-quoted SQL literal without further escaping, so this text must stay
  // free of single quotes.
  const auto good = Json{{"config",
                          "[models]\ndefault = \"t\"\n[model.t]\nmodel = \"m1\"\n"
                          "base_url = \"https://up.example/v1\"\napi_key = \"sk-upstream\"\n"}}
                        .dump();
  // fmt reads the braces: '{}' in the first row is replaced by good, while '{{}}' in the second
  // comes out as a literal '{}', an empty config.
  const auto sql = fmt::format(
      "CREATE TABLE providers (id TEXT, name TEXT, website_url TEXT, category TEXT, "
      "settings_config TEXT, is_current INTEGER, app_type TEXT, sort_index INTEGER);"
      "INSERT INTO providers VALUES ('s1', 'Up', 'https://up.example', 'custom', '{}', 1, "
      "'vorrelbuild', 0);"
      "INSERT INTO providers VALUES ('s2', 'Official', NULL, 'official', '{{}}', 0, "
      "'vorrelbuild', 1);",
      good);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const Json scan = run("providers_cc_switch_scan");
  // Both rows must be listed, including the official one, whose config is empty and whose website
  // is NULL.
  ASSERT_EQ(scan["items"].size(), 2u) << scan.dump();
  EXPECT_EQ(scan.dump().find("sk-upstream"), std::string::npos) << "only a hint of the key";

  // The provider "fast" is listed, made default and activated before the last entry removes it.
  // providers_ping runs once against the fake server and once against port 1 on loopback, so an
  // answer about an unreachable address is held to the declaration as well.
  expect_declared({
      {"providers_upsert", upserted},
      {"providers_list", run("providers_list")},
      {"providers_set_default", run("providers_set_default", {{"modelId", "fast"}})},
      {"providers_activate",
       run("providers_activate", {{"source", "custom"}, {"providerId", "fast"}})},
      {"providers_list_models", listed},
      {"providers_test_model",
       run("providers_test_model", {{"model", "m1"}, {"baseUrl", base}, {"apiKey", "sk"}})},
      {"providers_ping", run("providers_ping", {{"baseUrl", base}, {"apiKey", "sk"}})},
      {"providers_ping", run("providers_ping", {{"baseUrl", "http://127.0.0.1:1/v1"}})},
      {"providers_balance", run("providers_balance", {{"baseUrl", base}})},
      {"provider_ping", run("provider_ping")},
      {"providers_cc_switch_scan", scan},
      {"providers_cc_switch_import",
       run("providers_cc_switch_import",
           {{"body", {{"sourceIds", {"s1", "s2"}}, {"onConflict", "rename"}}}})},
      {"providers_remove", run("providers_remove", {{"id", "fast"}})},
  });
}

// The stored keys show only as flags: a key given to the host never comes back.
TEST_F(SettingsPagesResultsTest, SecretsAnswersCarryNoKey) {
  const Json set = run("secrets_set", {{"officialApiKey", "sk-official-secret"},
                                       {"relayBaseUrl", "https://relay.example/v1"},
                                       {"relayApiKey", "sk-relay-secret"}});
  const Json masked = run("secrets_get_masked");
  EXPECT_EQ(masked["hasOfficialKey"], true) << masked.dump();
  // Both keys stored above end in "-secret", so one search covers the official and the relay key.
  EXPECT_EQ(masked.dump().find("-secret"), std::string::npos) << masked.dump();
  expect_declared({{"secrets_set", set}, {"secrets_get_masked", masked}});
}

}  // namespace
}  // namespace vorrel::commands
