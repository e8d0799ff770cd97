// The answers of the settings pages' commands (accounts, providers, secrets and the rest), run
// for real on a temporary home and data root: what each answer says in the state the test makes,
// and that the rest of each page's commands succeed in it. Outside services are fake servers on
// 127.0.0.1.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_cli/leader.hpp"
#include "automations/keepalive.hpp"
#include "commands/command_calls.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/emitter.hpp"
#include "core/event_catalog.hpp"
#include "core/runtime.hpp"
#include "core/state_registry.hpp"
#include "mirror/host.hpp"
#include "models/official_home.hpp"
#include "platform/paths.hpp"
#include "remote_im/state.hpp"
#include "session_api/link.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/turn/send_road.hpp"
#include "settings/file.hpp"
#include "settings/secrets.hpp"
#include "store/data_root.hpp"
#include "support/socket_path.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"
#include "voice/voice_host.hpp"

namespace vorrel::commands {
namespace {

namespace fs = std::filesystem;

using testing::Call;

class ConnectionsResultsTest : public vorrel::testing::StandinTest {
 protected:
  ConnectionsResultsTest() {
    secrets::forget_cached_secrets();  // another test may have left a key in the cache
    states.manage(manager);
    states.manage(session_manager::SendRoad::create(manager));
    states.manage(VoiceHost::create());
    states.manage(RemoteImState::create());
  }
  ~ConnectionsResultsTest() override {
    runtime.stop();
    secrets::forget_cached_secrets();
  }

  // The commands write and remove below these places when a call names no path: each must lie
  // in the test's temporary root before anything runs, or a fault in the stand-in environment
  // would have them change this machine's own files (the tests run as root).
  void SetUp() override {
    const fs::path tmp = standin.root() / "tmp";
    fs::create_directories(tmp);
    standin.set_env("TMPDIR", tmp.string());
    secrets::set_keychain_backend(nullptr);  // the keys go to the data root, never a keychain
    for (const char* name : {"VORREL_HOME", "VORREL_CONFIG", "VORREL_LEADER_SOCKET",
                             "VORREL_APP_CC_SWITCH_DIR", "CC_SWITCH_HOME", "VORREL_MIRROR_DIST"})
      ASSERT_TRUE(env_unset_or_in_root(name));
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
    ASSERT_TRUE(in_root(vorrel::platform::paths::user_config_dir()));
    ASSERT_TRUE(in_root(vorrel::platform::paths::user_data_dir()));
    // What the commands run to open a page or manage a service are the stand-ins.
    for (const char* program : {"xdg-open", "systemctl", "vorrel"})
      ASSERT_EQ(first_on_path(program), vorrel::testing::standins_dir() / program);
  }

  // Whether PATH lies in the test's temporary root, links and ".." resolved.
  ::testing::AssertionResult in_root(const std::optional<fs::path>& path) const {
    if (!path || path->empty()) return ::testing::AssertionFailure() << "no path";
    return vorrel::testing::path_under(*path, standin.root());
  }
  ::testing::AssertionResult env_unset_or_in_root(const char* name) const {
    const char* value = std::getenv(name);
    if (value == nullptr) return ::testing::AssertionSuccess();
    return in_root(fs::path(value)) << " (" << name << ")";
  }
  // The first executable NAME on PATH, empty when there is none.
  static fs::path first_on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    }
    return {};
  }

  Result call(const std::string& name, Json args = Json::object()) {
    return invoke_and_wait(command_table(), app, name, std::move(args));
  }
  // The answer of a call that must succeed.
  Json run(const std::string& name, Json args = Json::object()) {
    auto got = call(name, std::move(args));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }

  void run(const Call& c) { run(c.command, c.args); }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  std::shared_ptr<session_manager::SessionManager> manager =
      session_manager::SessionManager::create();
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
};

// A signed-in CLI with every identity field, saved, renamed, switched to and its quota read
// from a fake vendor on loopback.
TEST_F(ConnectionsResultsTest, AccountAnswers) {
  vorrel::testing::FakeServer vendor(
      {.routes = {
           {{"pathPrefix", "/v1/billing"},
            {"json",
             {{"creditUsagePercent", 40},
              {"billingPeriodEnd", "2027-01-01T00:00:00Z"},
              {"productUsage", {{{"product", "chat"}, {"usagePercent", 12.5}}}}}}},
       }});
  standin.set_env("VORREL_APP_BILLING_URL", vendor.base_url());
  standin.set_env("VORREL_APP_CLI_PROXY_URL", vendor.base_url());
  standin.unset_env("VORREL_HOME");
  const fs::path auth = standin.home() / ".vorrel" / "auth.json";
  fs::create_directories(auth.parent_path());
  std::ofstream(auth) << R"({"u":{"access_token":"tok-secret",
      "refresh_token":"r","auth_mode":"oauth","email":"a@example.com","first_name":"Ada",
      "last_name":"L","user_id":"u1","team_id":"t1","principal_type":"user",
      "expires_at":"2099-01-01T00:00:00Z","oidc_issuer":"https://issuer.example"}})";

  const Json saved = run("account_save_current", {{"label", "Work"}});
  ASSERT_TRUE(saved.contains("id")) << saved.dump();
  const std::string id = saved["id"];
  const Json status = run("account_status", {{"refreshBilling", true}});
  EXPECT_EQ(status["profile"]["email"], "a@example.com");
  EXPECT_FALSE(status["billing"]["products"].empty()) << status["billing"].dump();
  const Json quota = run("accounts_quota");
  ASSERT_EQ(quota["items"].size(), 1u);
  EXPECT_EQ(quota["items"][0]["available"], true) << quota.dump();
  for (const Call& c : std::vector<Call>{
           {"account_status", {{"refreshBilling", false}}},
           {"accounts_list"},
           {"account_rename", {{"id", id}, {"label", "Home"}}},
           {"account_switch", {{"id", id}}},
           {"account_login_cancel"},
           {"account_remove", {{"id", id}}},
       })
    run(c);
  EXPECT_EQ(status.dump().find("tok-secret"), std::string::npos);
}

// A device sign-in through the stand-in CLI, the vendor's pages opened and the sign-out.
TEST_F(ConnectionsResultsTest, SignInAnswers) {
  const Json login = run("account_login", {{"method", "device"}});
  EXPECT_EQ(login["ok"], true) << login.dump();
  EXPECT_TRUE(login["deviceCode"].is_string()) << login.dump();
  for (const Call& c : std::vector<Call>{
           {"account_open_usage"},
           {"account_open_subscribe"},
           {"account_logout"},
       })
    run(c);
}

// Providers with every optional key, their checks against a fake provider on loopback, and the
// import preview of the other tool's database.
TEST_F(ConnectionsResultsTest, ProviderAnswers) {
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
           {{"path", "/user/balance"},
            {"json",
             {{"is_available", true},
              {"balance_infos",
               {{{"currency", "CNY"},
                 {"total_balance", "10.00"},
                 {"granted_balance", "0"},
                 {"topped_up_balance", "10.00"}}}}}}},
       }});
  const std::string base = provider.base_url() + "/v1";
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
  fs::create_directories(cc);
  standin.set_env("VORREL_APP_CC_SWITCH_DIR", cc.string());
  standin.unset_env("CC_SWITCH_HOME");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((cc / "cc-switch.db").c_str(), &db), SQLITE_OK);
  const auto good = Json{{"config",
                          "[models]\ndefault = \"t\"\n[model.t]\nmodel = \"m1\"\n"
                          "base_url = \"https://up.example/v1\"\napi_key = \"sk-upstream\"\n"}}
                        .dump();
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
  ASSERT_EQ(scan["items"].size(), 2u) << scan.dump();
  EXPECT_EQ(scan.dump().find("sk-upstream"), std::string::npos) << "only a hint of the key";

  // The balance of a provider at the host the balance probe knows, here the fake one.
  standin.set_env("VORREL_APP_DEEPSEEK_API_HOST", "127.0.0.1");
  const Json balance = run("providers_balance", {{"baseUrl", base}, {"apiKey", "sk"}});
  EXPECT_EQ(balance["balances"].size(), 1u) << balance.dump();
  standin.unset_env("VORREL_APP_DEEPSEEK_API_HOST");
  for (const Call& c : std::vector<Call>{
           {"providers_list"},
           {"providers_set_default", {{"modelId", "fast"}}},
           {"providers_activate", {{"source", "custom"}, {"providerId", "fast"}}},
           {"providers_test_model", {{"model", "m1"}, {"baseUrl", base}, {"apiKey", "sk"}}},
           {"providers_ping", {{"baseUrl", base}, {"apiKey", "sk"}}},
           {"providers_ping", {{"baseUrl", "http://127.0.0.1:1/v1"}}},
           {"providers_balance", {{"baseUrl", base}}},
           {"provider_ping"},
           {"providers_cc_switch_import",
            {{"body", {{"sourceIds", {"s1", "s2"}}, {"onConflict", "rename"}}}}},
           {"providers_remove", {{"id", "fast"}}},
       })
    run(c);
}

// The stored keys show only as flags: a key given to the host never comes back.
TEST_F(ConnectionsResultsTest, SecretsAnswersCarryNoKey) {
  const Json set = run("secrets_set", {{"officialApiKey", "sk-official-secret"},
                                       {"relayBaseUrl", "https://relay.example/v1"},
                                       {"relayApiKey", "sk-relay-secret"}});
  const Json masked = run("secrets_get_masked");
  EXPECT_EQ(masked["hasOfficialKey"], true) << masked.dump();
  EXPECT_EQ(masked.dump().find("-secret"), std::string::npos) << masked.dump();
}

// The auxiliary model slots read, changed, pointed at the official model and reset.
TEST_F(ConnectionsResultsTest, ModelsAnswers) {
  run("secrets_set", {{"officialApiKey", "sk-official"}});
  // The shared mode leaves the CLI's own configuration alone: the slots are the app's own.
  ASSERT_TRUE(
      store::update_settings([](store::AppSettings& s) { s.session_data_mode = "independent"; }));
  ASSERT_TRUE(in_root(vorrel::official_aux::home_dir()));
  for (const Call& c : std::vector<Call>{
           {"models_aux_get"},
           {"models_aux_set", {{"webSearch", "auto"}}},
           {"models_aux_apply_save_vorrel"},
           {"models_aux_reset_defaults"},
           {"official_aux_status"},
           {"official_aux_ensure_home"},
       })
    run(c);
}

// The leader and the server of the stand-in CLI, the server on a loopback port of its own.
TEST_F(ConnectionsResultsTest, LeaderAndServeAnswers) {
  const auto socket = vorrel::testing::socket_path_in(standin.root(), "leader.sock");
  standin.set_env("VORREL_LEADER_SOCKET", socket.string());
  ASSERT_EQ(vorrel::leader::socket_path(), socket);
  vorrel::testing::FakeServer target;
  const Json started = run("leader_start");
  EXPECT_EQ(started["state"], "running") << started.dump();
  const Json listed = run("leader_list");
  const Json serving = run("serve_start", {{"bind", "127.0.0.1:0"}});
  ASSERT_TRUE(serving.contains("secretMasked")) << serving.dump();
  for (const Call& c : std::vector<Call>{
           {"leader_status"},
           {"leader_info", {{"pid", started["pid"]}}},
           {"leader_info", {{"pid", 1}}},
           {"leader_stop"},
           {"leader_kill_all"},
           {"serve_status"},
           {"serve_stop"},
           {"serve_tcp_probe", {{"addr", "127.0.0.1:" + std::to_string(target.port())}}},
           {"serve_tcp_probe", {{"addr", "http://x/"}}},
       })
    run(c);
}

// The session API's state, with and without the command-line link in the temporary home.
TEST_F(ConnectionsResultsTest, SessionApiAnswers) {
  std::ofstream(standin.data_root() / "session-api.json")
      << R"({"url":"http://127.0.0.1:1/","token":"t","pid":1})";
  ASSERT_TRUE(in_root(vorrel::session_api::cli_link_path()));
  const Json installed = run("session_api_install_cli");
  EXPECT_EQ(installed["cli"]["installed"], true) << installed.dump();
  for (const Call& c : std::vector<Call>{
           {"session_api_status"},
           {"session_api_reveal_cli_link"},
           {"session_api_reveal_token_file"},
           {"session_api_remove_cli"},
       })
    run(c);
}

// The mirror on loopback without a tunnel. The LAN switch is only stored while it is stopped:
// nothing listens beyond this computer.
TEST_F(ConnectionsResultsTest, MirrorAnswers) {
  standin.set_env("VORREL_MIRROR_NO_TUNNEL", "1");
  standin.set_env("VORREL_MIRROR_DIST", (standin.root() / "dist").string());
  standin.unset_env("VORREL_MIRROR_PORT");
  standin.unset_env("VORREL_MIRROR_ALLOW_LAN");
  auto host = MirrorHost::from_env();
  states.manage(host);
  const Json started = run("mirror_start");
  ASSERT_EQ(started["running"], true) << started.dump();
  EXPECT_EQ(started["publicUrl"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
  for (const Call& c : std::vector<Call>{
           {"mirror_status"},
           {"mirror_set_max_clients", {{"maxClients", 2}}},
           {"mirror_set_read_only", {{"readOnly", false}}},
           {"mirror_rotate_token"},
           {"mirror_stop"},
       })
    run(c);
  const Json lan = run("mirror_set_allow_lan", {{"allowLan", true}});
  EXPECT_EQ(lan["allowLan"], true);
  EXPECT_EQ(lan["running"], false);
  EXPECT_TRUE(lan["lanUrl"].is_null());
  for (const Call& c : std::vector<Call>{
           {"mirror_set_allow_lan", {{"allowLan", false}}},
       })
    run(c);
}

// Bots saved without connecting, the bridge's state (the ready bot listed while it has not
// connected) and settings, and the doctor. Nothing connects: no bot with credentials is tested
// and the bridge is never started.
TEST_F(ConnectionsResultsTest, ChatPlatformAnswers) {
  const auto bot = [](const char* id, bool enabled) {
    return Json{{"id", id},
                {"channel", "telegram"},
                {"name", "Bot"},
                {"enabled", enabled},
                {"hasCredentials", false},
                {"options", Json::object()},
                {"acl", Json::object()},
                {"projectScope", nullptr},
                {"presenter", "plain"},
                {"status", "unconfigured"},
                {"lastError", nullptr}};
  };
  const auto save = [&](const char* id, bool enabled, Json secrets) {
    return run("remote_im_save_instance", {{"body",
                                            {{"instance", bot(id, enabled)},
                                             {"secrets", std::move(secrets)},
                                             {"connectAfterSave", false}}}});
  };
  const Json ready = save("bot1", true, {{"token", "123:bot-token"}});
  const Json bare = save("bot2", false, Json::object());
  EXPECT_EQ(ready.dump().find("bot-token"), std::string::npos) << ready.dump();
  // As at the application's start: a ready bot and no bridge settings yet make it enabled.
  states.manage(RemoteImState::create());
  const Json status = run("remote_im_bridge_status");
  ASSERT_EQ(status["connectedChannels"].size(), 1u) << status.dump();
  for (const Call& c : std::vector<Call>{
           {"remote_im_list_instances"},
           {"remote_im_test_connection", {{"channel", "telegram"}, {"instanceId", "bot2"}}},
           {"remote_im_bridge_set_config", {{"lifecycle", "detached"}, {"allowRemoteYolo", true}}},
           {"remote_im_bridge_stop"},
           {"remote_im_doctor"},
           {"remote_im_delete_instance", {{"instanceId", "bot1"}}},
           {"remote_im_delete_instance", {{"instanceId", "bot2"}}},
       })
    run(c);
}

// A device-code sign-in of a new bot against a fake accounts service on loopback (TLS, with the
// test's own authority). The finished poll hands the page the new bot's secret to save.
TEST_F(ConnectionsResultsTest, ChatPlatformScanAnswers) {
  const std::string path = "/oauth/v1/app/registration";
  vorrel::testing::FakeServer accounts(
      {.routes = {{{"path", path}, {"bodyContains", "action=init"}, {"json", Json::object()}},
                  {{"path", path},
                   {"bodyContains", "action=begin"},
                   {"json",
                    {{"device_code", "dev-1"},
                     {"verification_uri_complete", "https://accounts.example/verify?c=dev-1"},
                     {"interval", 5},
                     {"expire_in", 600}}}},
                  {{"path", path},
                   {"bodyContains", "action=poll"},
                   {"times", 1},
                   {"json", {{"error", "authorization_pending"}}}},
                  {{"path", path},
                   {"bodyContains", "action=poll"},
                   {"json",
                    {{"client_id", "cli_1"},
                     {"client_secret", "new-bot-secret"},
                     {"user_info", {{"open_id", "ou_1"}, {"tenant_brand", "feishu"}}}}}}},
       .tls = true});
  standin.set_env("VORREL_REMOTE_IM_BASE_FEISHU_ACCOUNTS", accounts.base_url());
  standin.set_env("VORREL_REMOTE_IM_CA_FILE", accounts.ca_path().string());
  const Json begun = run("remote_im_scan_begin", {{"channel", "feishu"}});
  const Json pending = run("remote_im_scan_poll", {{"channel", "feishu"}, {"deviceCode", "dev-1"}});
  EXPECT_EQ(pending["status"], "pending") << pending.dump();
  const Json done = run("remote_im_scan_poll", {{"channel", "feishu"}, {"deviceCode", "dev-1"}});
  EXPECT_EQ(done["appSecret"], "new-bot-secret") << done.dump();
}

// The voice session in the mock mode, its tools and dictation.
TEST_F(ConnectionsResultsTest, VoiceAnswers) {
  standin.set_env("VORREL_APP_VOICE", "mock");
  const fs::path project = standin.root() / "voice-project";
  fs::create_directories(project);
  const Json started =
      run("voice_start",
          {{"projectPath", project.string()}, {"projectName", "p"}, {"keepAgentsOnEnd", true}});
  EXPECT_EQ(started["mode"], "mock") << started.dump();
  for (const Call& c : std::vector<Call>{
           {"voice_status"},
           {"voice_state"},
           {"voice_invoke_tool", {{"name", "list_sessions"}}},
           {"voice_stop"},
           {"voice_dictation_transcribe", {{"audioBase64", "AAAA"}, {"mime", "audio/webm"}}},
           {"voice_transcribe", {{"audioBase64", "AAAA"}, {"mime", "audio/webm"}}},
       })
    run(c);
}

// The update check against a release feed on loopback, the updater, schedules, the runner and
// a reset of the temporary data root.
TEST_F(ConnectionsResultsTest, UpdateScheduleAndResetAnswers) {
  vorrel::testing::FakeServer feed(
      {.routes = {{{"path", "/latest"},
                   {"json",
                    {{"tag_name", "v99.0.0"},
                     {"name", "Big"},
                     {"html_url", "${base}/release"},
                     {"published_at", "2026-12-01T00:00:00Z"},
                     {"body", "notes"},
                     {"assets",
                      {{{"name", "vorrel-app.deb"},
                        {"browser_download_url", "https://dl.example/vorrel-app.deb"}}}}}}}}});
  standin.set_env("VORREL_APP_RELEASES_URL", feed.base_url() + "/latest");
  standin.set_env("VORREL_APP_RELEASES_HTML_URL", feed.base_url() + "/release");
  const Json update = run("app_check_update");
  EXPECT_EQ(update["updateAvailable"], true) << update.dump();
  run("automation_create", {{"input",
                             {{"title", "daily"},
                              {"prompt", "hi"},
                              {"projectId", nullptr},
                              {"modelId", nullptr},
                              {"effort", nullptr},
                              {"frequency", "daily"},
                              {"time", "09:00"},
                              {"weekdays", Json::array()},
                              {"nextRunAt", nullptr}}}});
  // The service's unit, its helpers and the folders the reset removes.
  ASSERT_TRUE(in_root(vorrel::automation::user_unit_dir()));
  ASSERT_TRUE(in_root(vorrel::automation::helper_dir()));
  ASSERT_TRUE(in_root(store::app_data_root()));
  const Json enabled = run("schedules_launch_agent_set_enabled", {{"enabled", true}});
  for (const Call& c : std::vector<Call>{
           {"updater_status"},
           {"is_updater_plugin_enabled"},
           {"automations_list"},
           {"automation_runner_status"},
           {"schedules_launch_agent_status"},
           {"schedules_launch_agent_reveal_helper"},
           {"schedules_launch_agent_set_enabled", {{"enabled", false}}},
           {"wsl_status"},
           {"reset_app_data", {{"keepSecrets", true}}},
       })
    run(c);
}

}  // namespace
}  // namespace vorrel::commands
