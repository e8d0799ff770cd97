// The settings commands' answers against the record the page's contract declares for them: the
// real commands on a stored record with every key set and on one with every key unset. A key
// whose written form and description disagree (a key that can be left out declared as always
// there, null where the writer never writes it) fails here. Then the diagnostics and agent CLI
// commands, each in turn on the agent CLI stand-in's home.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/services.hpp"
#include "commands/result_shapes.hpp"
#include "commands/standin_commands_fixture.hpp"
#include "commands/table.hpp"
#include "core/event_catalog.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "settings/record.hpp"
#include "store/store_fixture.hpp"
#include "support/app_hooks.hpp"

namespace vorrel::commands {
void register_settings_commands(CommandTable& table);
namespace {

using settings::AppSettings;

using vorrel::commands::testing::declared_keys;

std::string_view record_fields(std::string_view name) {
  for (const auto& r : settings::settings_records())
    if (r.name == name) return r.fields;
  ADD_FAILURE() << "no record " << name;
  return {};
}

// Where `answer` departs from the result the table declares for `command`, from its body's record.
std::string shape_problems(const CommandTable& table, std::string_view command,
                           const Json& answer) {
  const auto& declared = table.typed_results();
  std::string_view shape;
  for (const auto& r : declared.results)
    if (r.command == command) shape = r.shape;
  if (shape.empty()) return "no result declared for " + std::string(command);
  std::string out;
  for (const auto& line :
       core::events::shape_mismatches(shape, nlohmann::json(answer), declared.records))
    out += line + "\n";
  return out;
}

// Every optional key set and every list and map filled.
AppSettings filled() {
  AppSettings s = AppSettings::defaults();
  s.manual_cli_path = "/opt/agent/bin/agent";
  s.wsl_distro = "Debian";
  s.wsl_cli_path = "/usr/bin/agent";
  s.acp_server_addr = "127.0.0.1:7000";
  s.max_agent_turns = 12;
  s.disallowed_tools = {"Bash"};
  s.allowed_tools = {"Read", "Edit"};
  s.last_session_id = "s-1";
  s.last_project_id = "p-1";
  s.sidebar_collapsed_project_ids = {"p-2"};
  s.project_spaces = {{"space-1", "Work"}};
  s.active_project_space_id = "space-1";
  s.project_space_by_id = {{"p-1", "space-1"}};
  s.ssh_watch_aliases = {"build-box"};
  s.stt_custom_base_url = "http://127.0.0.1:9000/v1";
  s.stt_custom_model = "whisper";
  s.stt_custom_language = "en";
  s.proxy_url = "http://127.0.0.1:3128";
  s.proxy_no_proxy = "localhost";
  s.last_cli_checksum_verified = true;
  return s;
}

// Every optional key unset and every list and map empty.
AppSettings unset() {
  AppSettings s = AppSettings::defaults();
  s.model_id.reset();
  s.effort.reset();
  return s;
}

class SettingsResultsTest : public store::testing::DataRootTest {
 protected:
  // The runtime stops first: its workers may still tell the emitter of a follow-up sync.
  ~SettingsResultsTest() override { runtime.stop(); }
  void SetUp() override {
    DataRootTest::SetUp();
    states.manage(SessionManager::create());
    services::wire_services(app);
    register_settings_commands(table);
  }
  Json run(const std::string& name, Json payload = Json::object()) {
    auto got = invoke_and_wait(table, app, name, std::move(payload));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  // The answers of a read, a patch and a whole save of `stored`.
  std::vector<std::pair<std::string, Json>> answers_for(const AppSettings& stored) {
    EXPECT_TRUE(store::save_settings(stored));
    std::vector<std::pair<std::string, Json>> out;
    out.emplace_back("settings_get", run("settings_get"));
    out.emplace_back("settings_patch", run("settings_patch", {{"patch", {{"theme", "dark"}}}}));
    out.emplace_back("settings_set",
                     run("settings_set", {{"settings", Json::parse(stored.to_json())}}));
    return out;
  }
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  const vorrel::testing::AppHooksGuard drop_hooks;
  CommandTable table;
};

TEST_F(SettingsResultsTest, EveryKeyOfAFilledRecordIsDeclaredAndSent) {
  const auto keys = declared_keys(record_fields("AppSettings"));
  ASSERT_EQ(keys.size(), AppSettings::kFieldCount);
  for (const auto& [command, answer] : answers_for(filled())) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shape_problems(table, command, answer), "");
    // A key the test leaves unset would go unseen below.
    for (const auto& k : keys) {
      ASSERT_TRUE(answer.contains(k.key)) << k.key << " is unset in the filled record";
      EXPECT_FALSE(answer[k.key].is_null()) << k.key;
    }
  }
}

TEST_F(SettingsResultsTest, AKeyLeftOutOrNullIsDeclaredSo) {
  const auto keys = declared_keys(record_fields("AppSettings"));
  for (const auto& [command, answer] : answers_for(unset())) {
    SCOPED_TRACE(command);
    EXPECT_EQ(shape_problems(table, command, answer), "");
    // Exactly where the description allows it: a key it says may be missing is, and a key it
    // says may be null is, when unset; every other key is there with a value.
    for (const auto& k : keys) {
      EXPECT_EQ(answer.contains(k.key), !k.may_be_missing) << k.key;
      if (answer.contains(k.key)) {
        EXPECT_EQ(answer[k.key].is_null(), k.nullable) << k.key;
      }
    }
  }
}

TEST_F(SettingsResultsTest, APatchTakesEveryKeyAndNullWhereTheHostGivesTheDefault) {
  EXPECT_EQ(record_fields("ProjectSpace"), "id: string, name: string");
  const auto answer = declared_keys(record_fields("AppSettings"));
  const auto patch = declared_keys(record_fields("AppSettingsPatch"));
  ASSERT_EQ(patch.size(), answer.size());
  ASSERT_TRUE(store::save_settings(filled()));
  for (std::size_t i = 0; i < patch.size(); ++i) {
    SCOPED_TRACE(patch[i].key);
    EXPECT_EQ(patch[i].key, answer[i].key);
    EXPECT_TRUE(patch[i].may_be_missing);
    // The patch's null is taken exactly where the description allows it.
    auto got =
        invoke_and_wait(table, app, "settings_patch", Json{{"patch", {{patch[i].key, nullptr}}}});
    EXPECT_EQ(got.has_value(), patch[i].nullable) << (got ? "" : got.error());
  }
}

TEST(SettingsRecordsTest, NamesDoNotClashWithTheCatalogue) {
  for (const auto& r : settings::settings_records())
    for (const auto& e : core::events::event_records()) EXPECT_NE(r.name, e.name);
}

}  // namespace
}  // namespace vorrel::commands

namespace vorrel::commands::diagnostics_result_tests {
namespace {

namespace fs = std::filesystem;
using namespace vorrel::commands::testing;

class DiagnosticsCommandsTest : public StandinCommandsTest {};

TEST_F(DiagnosticsCommandsTest, DiagnosticsInTurn) {
  for (const char* host :
       {"VORREL_APP_AUTH_HOST", "VORREL_APP_CLI_CHAT_HOST", "VORREL_APP_API_HOST"})
    standin.set_env(host, kClosed);
  for (const char* proxy :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    standin.unset_env(proxy);
  audit_ledger::append({.ts = "2026-03-02T10:00:00.000Z",
                        .session_id = "s-1",
                        .tool_name = "bash",
                        .event = "permission",
                        .permission = "allow_once",
                        .summary = "ls"});
  auto db = agora_evidence::open_db();
  ASSERT_TRUE(db) << db.error();
  ASSERT_TRUE(agora_evidence::store_items(
      db->get(), {{.evidence_id = "ev-1",
                   .status_id = "12345678",
                   .url = "https://example.invalid/u/status/12345678",
                   .author = "someone",
                   .text = "a post",
                   .created_at = "2026-03-01",
                   .likes = 3,
                   .query = "posts",
                   .session_tag = "tag",
                   .source = "agora_search",
                   .verified = true,
                   .fetched_at_ms = 1},
                  {.evidence_id = "ev-2", .text = "bare", .source = "agora_search"}}));
  db->reset();
  // The agent's search, signed in, answers one post.
  fs::create_directories(standin.home() / ".vorrel");
  std::ofstream(standin.home() / ".vorrel/auth.json") << "{}";
  standin.write_config(Json::parse(R"({"vorrel": {"commands": [{
      "contains": ["--json-schema"],
      "stdoutJson": {"structuredOutput": {"items": [{
          "url": "https://x.example/u/status/87654321", "username": "@a", "text": "found",
          "likes": 2}]}}}]}})"));

  for (const Call& c : std::vector<Call>{
           {"doctor_report"},
           {"cli_doctor_fix", {{"id", "stale-config"}}},
           {"network_probe"},
           {"probe_cli"},
           {"probe_cli", {{"manualPath", (standin.root() / "none").string()}}},
           {"probe_streaming_acp_ndjson"},
           {"streaming_messages_json_probe"},
           {"process_budget_snapshot"},
           {"audit_ledger_list"},
           {"audit_ledger_export", Json::object(), kMirror},
           {"audit_ledger_prune", {{"retentionDays", 30}}},
           {"agora_evidence_get", {{"ids", {"ev-1", "ev-2"}}}},
           {"agora_evidence_list"},
           {"agora_evidence_stats"},
           {"agora_evidence_search", {{"query", " "}}},
           {"agora_evidence_search", {{"query", "posts"}}},
           {"agora_quote_pack", {{"ids", {"ev-1"}}}},
           {"export_support_bundle", {{"doctorJson", "{}"}}, kMirror},
       })
    run(c);
}

TEST_F(DiagnosticsCommandsTest, AgentCliCommandsInTurn) {
  auto agent = vorrel::testing::ChildProcess::spawn({"vorrel", "--listen", "127.0.0.1:0"});
  const auto ready = agent.read_json(std::chrono::seconds(20));
  ASSERT_TRUE(ready && ready->contains("port")) << agent.stderr_text();
  const std::string listening = "127.0.0.1:" + std::to_string((*ready)["port"].get<int>());
  std::ofstream(standin.home() / ".vorrel/sessions/%2Ftmp%2Fother" / kNewestOfOther /
                "chat_history.jsonl")
      << R"({"role": "user", "content": "continue here"})"
      << "\n";
  // The app's own release feed, on loopback: a newer app is out.
  vorrel::testing::FakeServer releases{
      {.routes = {{"routes",
                   {{{"path", "/latest"},
                     {"json", {{"tag_name", "v9.9.9"}, {"html_url", "${base}/release"}}}}}}}}};
  standin.set_env("VORREL_APP_RELEASES_URL", releases.base_url() + "/latest");
  standin.set_env("VORREL_APP_RELEASES_HTML_URL", releases.base_url() + "/release");
  // The CLI the sidecar repair is pointed at is the test's own: the link it makes (and anything
  // later written through that link) stays in the test's folder, never the stand-in's source.
  const fs::path own_cli = standin.write_file(
      "cli/vorrel",
      "#!/bin/sh\nexec '" + (vorrel::testing::standins_dir() / "vorrel").string() + "' \"$@\"\n");
  fs::permissions(own_cli, fs::perms::owner_all, fs::perm_options::add);

  for (const Call& c : std::vector<Call>{
           {"acp_server_probe", {{"addr", listening}}},
           {"acp_server_probe", {{"addr", kClosed}}},
           {"acp_test_connection", {{"addr", listening}}},
           {"acp_test_connection", {{"addr", kClosed}}},
           {"cli_install_commands"},
           {"cli_update_check"},
           {"cli_update_install", {{"version", "0.2.160"}, {"acknowledgeAppBehind", true}}},
           {"cli_sessions_list"},
           {"cli_session_find_latest_for_cwd", {{"projectPath", "/home/dev/my app"}}},
           {"cli_session_find_latest_for_cwd", {{"projectPath", "/nowhere"}}},
           {"cli_session_continue_cwd", {{"projectPath", "/tmp/other"}}},
           {"cli_session_continue_cwd", {{"projectPath", "/nowhere"}}},
           {"cli_sessions_import_all"},
           {"cli_sessions_list"},
           {"cli_sessions_search", {{"query", "parser"}}},
           {"cli_repair_agent_sidecar", {{"vorrelPath", own_cli.string()}}},
       })
    run(c);

  // An install from the vendor's mirrors, served on loopback, into the test's home.
  const auto mirror = standin.root() / "mirror";
  cli_test::build_mirror(mirror, "0.2.170", cli_install::platform_word(), {"checksums.txt"});
  cli_test::FakeHttp downloads(Json::array({{{"pathPrefix", "/cli"}, {"dir", mirror.string()}}}),
                               true, standin.root() / "ca");
  standin.set_env("VORREL_CLI_ARTIFACT_BUCKET_BASE", downloads.base_url() + "/cli");
  standin.set_env("VORREL_CLI_DOWNLOAD_SITE_BASE", downloads.base_url() + "/cli");
  standin.set_env("VORREL_CLI_CA_FILE", downloads.ca());
  for (const Call& c : std::vector<Call>{
           {"cli_install_latest"},
       })
    run(c);
}

}  // namespace
}  // namespace vorrel::commands::diagnostics_result_tests
