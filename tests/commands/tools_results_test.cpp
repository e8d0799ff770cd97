// The answers of the diagnostics, export, agent CLI, skin, pet and remaining session commands,
// from the real commands (the agent CLI is the stand-in) against the results the catalogue
// declares: a body that adds, drops or retypes a key fails here until the declaration says the
// same.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "agent_cli/cli_install.hpp"
#include "agent_cli/fake_http.hpp"
#include "commands/result_shapes.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "diagnostics/evidence.hpp"
#include "diagnostics/export_save.hpp"
#include "diagnostics/tool_ledger.hpp"
#include "session_manager/gates/answers.hpp"
#include "session_manager/records/plan_bar.hpp"
#include "session_manager/registry/lease.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_deeplink.hpp"
#include "skins/skin_pack.hpp"
#include "store/journal.hpp"
#include "store/sessions_index.hpp"
#include "support/standin_env.hpp"
#include "support/temp_guard.hpp"

namespace vorrel::commands::tools_result_tests {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCliSession = "11111111-aaaa-4bbb-8ccc-000000000001";
// A loopback port nothing listens on.
constexpr const char* kClosed = "127.0.0.1:1";
// A session folder under the fixture's entry for /tmp/other. The agent CLI test opens a file
// inside it, and an output stream makes no folders, so the folder has to come with the fixture.
constexpr const char* kNewestOfOther = "44444444-aaaa-4bbb-8ccc-000000000004";
// A 1x1 PNG.
constexpr const char* kPngBase64 =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg"
    "==";

// Gives the picture as raw bytes for the files the tests write themselves. skin_staging_append
// takes the base64 text instead, so it gets the constant directly.
std::string png() {
  return export_save::decode_base64(kPngBase64).value();
}

// Pairs a command's name with an answer already received. A command may stand in a list several
// times, once for each state whose answer differs, such as a chat with a stored plan and one
// without.
struct Case {
  std::string command;
  Json answer;
};

class ToolsResultsTest : public vorrel::testing::StandinTest {
 protected:
  // Members are destroyed in reverse order, so the runtime declared first would go last, after the
  // registry, emitter and App. Stopping it in the destructor's body ends its work while those
  // still exist.
  ~ToolsResultsTest() override { runtime.stop(); }
  void SetUp() override {
    // The registry gets the same shared objects the fixture holds: a live record set on manager,
    // or an import put into pending_skin, is what a command then finds through the App.
    states.manage(manager);
    states.manage(pending_skin);
    // Staged exports and probe runs stay inside the test's folder.
    fs::create_directories(standin.root() / "tmp");
    // The folder is made before the variable names it, because the standard library's lookup of
    // the temporary folder fails when TMPDIR is not an existing directory.
    standin.set_env("TMPDIR", (standin.root() / "tmp").string());
    // So do the places the commands write to by default (HOME, the data root, the agent home).
    ASSERT_TRUE(vorrel::testing::default_places_under(standin.root()));
    // Copied only after the check above has passed, since a failed ASSERT leaves SetUp at once.
    // The tests import from this tree and write into it, so they work on a copy and the fixture in
    // the source folder stays as it is.
    fs::copy(vorrel::testing::source_dir() / "tests/fixtures/agent_home_sessions", standin.home(),
             fs::copy_options::recursive);
  }
  // Path grants are kept outside the fixture. Without this reset, the grant of the skin test's
  // root would still hold in a later test of the same process.
  void TearDown() override { path_scope::reset_for_tests(); }

  // Calls a command that has to succeed and returns its answer. A failure is recorded with the
  // command's name and error, and a null Json is returned so that the remaining calls still run; a
  // test that needs a value from the answer has to assert on it.
  Json run(const std::string& name, Json args = Json::object(),
           Caller caller = {.window_label = "main", .via = Caller::Via::InProcess}) {
    // The error is read only when there is no value, because the message is built from the result
    // and a successful one has no error to give.
    auto got = invoke_and_wait(command_table(), app, name, std::move(args), std::move(caller));
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  // As a mirror client asks: a file to save is offered as a download.
  Json run_remote(const std::string& name, Json args = Json::object()) {
    // Differs from run just in the caller's route. The trace, bundle and ledger exports use it, as
    // through the in-process route they would have a file to save instead of a download to offer.
    return run(name, std::move(args), {.window_label = "main", .via = Caller::Via::Mirror});
  }
  // An empty string from result_mismatches means the answer fits its declaration. EXPECT is used
  // instead of ASSERT so that one run reports the mismatches of the whole list, with the answer
  // printed beside each.
  static void expect_declared(const std::vector<Case>& cases) {
    for (const auto& c : cases)
      EXPECT_EQ(commands::testing::result_mismatches(c.command, c.answer), "")
          << c.command << ": " << c.answer.dump();
  }

  // Declared ahead of the App because members are initialised in the order they are declared, and
  // the App's initialiser below uses the runtime, the registry and the emitter.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<session_manager::SessionManager> manager =
      session_manager::SessionManager::create();
  // Held here as well as in the registry, so that the skin test can leave an import waiting
  // without a deep link having to arrive.
  std::shared_ptr<skin_deeplink::PendingSlot> pending_skin =
      std::make_shared<skin_deeplink::PendingSlot>();
};

TEST_F(ToolsResultsTest, SessionAndComposerReadsAnswerTheirDeclaredShapes) {
  // The import provides the chat that the rest of this test decorates. Its id is needed at once
  // for the message, the plan, the lease and the gates, so the test stops if it is empty.
  const Json imported = run("cli_session_import", {{"agentSessionId", kCliSession}});
  const std::string id = imported.value("id", "");
  ASSERT_FALSE(id.empty()) << imported.dump();
  // The text contains the word that sessions_search asks for further down, as does the transcript
  // imported below.
  ASSERT_TRUE(
      store::upsert_message(id, {.id = "m-9", .role = "user", .content = "find the hello"}));
  // A stored plan for the imported chat alone. session_plan_chrome_get is asked for both chats, so
  // the declaration is checked with a plan present and with none saved.
  session_manager::control::PlanChromeStored chrome;
  chrome.title = "Plan";
  chrome.rpc_id = 4;
  chrome.tool_call_id = "t-1";
  chrome.updated_at = session_manager::control::plan_chrome_now();
  ASSERT_TRUE(session_manager::control::save_plan_chrome(id, chrome));
  // An interrupted turn with a tool still pending, saved for this chat only.
  // session_interrupt_context is then asked for this chat and for the other, which has no lease
  // from this test.
  turn_lease::TurnLease lease;
  lease.status = turn_lease::Status::Interrupted;
  lease.session_id = id;
  lease.pending_tool = turn_lease::PendingTool{
      .tool_call_id = "t-1", .tool_name = "bash", .title = "ls", .command = "ls -la"};
  ASSERT_TRUE(turn_lease::save(lease));
  // The plain chat of the pair: it gets no plan, lease or gate here, and so supplies the answers
  // for a chat where nothing is waiting.
  const Json other = run("session_import_transcript", {{"text", "User: hi\n\nAssistant: hello"}});
  // The live chat waits on a permission and a question of its agent.
  store::SessionMeta row;
  row.id = id;
  // The live record is made from a row that carries nothing but the id. Its request numbers 7 and
  // 8 equal the rpc_id values of the two gates set below; keep them in step, as both describe the
  // same open requests.
  auto live = session_manager::SessionRecord::for_row(row);
  live.pending_permission_request = 7;
  live.pending_question_request = 8;
  manager->set_live_record(std::move(live));
  // The gates' details are kept apart from the live record and are changed inside this callback.
  // Both are filled in one call: a permission with a single option, and a question with a single
  // choice.
  session_manager::gates::with_gate_extras(
      *manager, id, [&](session_manager::gates::GateExtras& x) {
        x.pending_permission = session_manager::events::PendingPermission{
            .rpc_id = 7,
            .session_id = id,
            .tool_call_id = "t1",
            .tool_name = "Bash",
            .options = Json::array({{{"optionId", "allow-once"}, {"kind", "allow_once"}}})};
        x.pending_ask_user = session_manager::events::PendingAskUser{
            .rpc_id = 8,
            .session_id = id,
            .questions = {{.id = "q", .question = "Which?", .options = {{"a", "A", "the first"}}}}};
      });

  // Asked ahead of the list so that the test can first insist on objects. That shows the gates set
  // above were found, before the shapes are compared.
  const Json permission = run("session_pending_permission", {{"sessionId", id}});
  const Json question = run("session_pending_ask_user", {{"sessionId", id}});
  ASSERT_TRUE(permission.is_object() && question.is_object()) << permission << question;

  // The elements of a braced list are evaluated from left to right, so the calls run in the order
  // written. session_delete has to stay last, because earlier entries still read the chat it
  // removes.
  expect_declared({
      {"cli_session_import", imported},
      {"session_import_transcript", other},
      {"sessions_search", run("sessions_search", {{"query", "hello"}})},
      {"session_rewind_points", run("session_rewind_points", {{"sessionId", id}})},
      {"session_plan_chrome_get", run("session_plan_chrome_get", {{"sessionId", id}})},
      {"session_plan_chrome_get", run("session_plan_chrome_get", {{"sessionId", other["id"]}})},
      {"session_interrupt_context", run("session_interrupt_context", {{"sessionId", id}})},
      {"session_interrupt_context", run("session_interrupt_context", {{"sessionId", other["id"]}})},
      {"session_pending_permission", permission},
      {"session_pending_ask_user", question},
      {"session_pending_permission",
       run("session_pending_permission", {{"sessionId", other["id"]}})},
      {"session_cli_export", run("session_cli_export", {{"sessionId", id}})},
      {"session_trace_export", run_remote("session_trace_export", {{"sessionId", id}})},
      {"export_session_bundle", run_remote("export_session_bundle", {{"sessionId", id}})},
      {"composer_prefs_resolve", run("composer_prefs_resolve", {{"sessionId", id}})},
      {"composer_prefs_set", run("composer_prefs_set", {{"sessionId", id}, {"mode", "agent"}})},
      {"settings_remember_last_session",
       run("settings_remember_last_session", {{"sessionId", id}})},
      {"general_workspace_path", run("general_workspace_path")},
      {"desktop_notify_available", run("desktop_notify_available")},
      {"store_take_quarantine", run("store_take_quarantine")},
      {"session_delete", run("session_delete", {{"id", other["id"]}})},
  });
}

TEST_F(ToolsResultsTest, DiagnosticsAnswerTheirDeclaredShapes) {
  // Points the sign-in, chat and API hosts at the closed port, so that the probes get a quick
  // refusal on this machine instead of reaching out to a real service.
  for (const char* host :
       {"VORREL_APP_AUTH_HOST", "VORREL_APP_CLI_CHAT_HOST", "VORREL_APP_API_HOST"})
    standin.set_env(host, kClosed);
  // A proxy from the developer's environment would take the requests in place of the closed port.
  // Both spellings are removed because environment names are case-sensitive on Unix and programs
  // differ in which one they read.
  for (const char* proxy :
       {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    standin.unset_env(proxy);
  // One ledger entry, so that the list and the export have a row whose keys can be checked. Its
  // time is fixed and grows older with the calendar, which is why the prune with 30 days of
  // retention comes after both of them in the list.
  audit_ledger::append({.ts = "2026-03-02T10:00:00.000Z",
                        .session_id = "s-1",
                        .tool_name = "bash",
                        .event = "permission",
                        .permission = "allow_once",
                        .summary = "ls"});
  // The evidence is written straight to the database. The first item fills its optional fields and
  // the second gives just an id, a text and a source, so the answers are checked with those values
  // present and absent.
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
  // The arrow reaches the owning pointer inside the result, so this closes the connection. The
  // commands below then open the database without this test still holding it.
  db->reset();
  // The agent's search, signed in, answers one post.
  fs::create_directories(standin.home() / ".vorrel");
  std::ofstream(standin.home() / ".vorrel/auth.json") << "{}";
  // The rule answers a CLI call that carries --json-schema. The post it returns ends in 87654321
  // while the seeded one ends in 12345678, so the search brings in a post that was not stored
  // before.
  standin.write_config(Json::parse(R"({"vorrel": {"commands": [{
      "contains": ["--json-schema"],
      "stdoutJson": {"structuredOutput": {"items": [{
          "url": "https://x.example/u/status/87654321", "username": "@a", "text": "found",
          "likes": 2}]}}}]}})"));

  // Run in the written order: the evidence is read, listed and counted before the search for posts
  // can add to it. The blank query and the real one cover two different answers of the same
  // command, as do probe_cli with its defaults and with a path where no file exists.
  expect_declared({
      {"doctor_report", run("doctor_report")},
      {"cli_doctor_fix", run("cli_doctor_fix", {{"id", "stale-config"}})},
      {"network_probe", run("network_probe")},
      {"probe_cli", run("probe_cli")},
      {"probe_cli", run("probe_cli", {{"manualPath", (standin.root() / "none").string()}})},
      {"probe_streaming_acp_ndjson", run("probe_streaming_acp_ndjson")},
      {"streaming_messages_json_probe", run("streaming_messages_json_probe")},
      {"process_budget_snapshot", run("process_budget_snapshot")},
      {"audit_ledger_list", run("audit_ledger_list")},
      {"audit_ledger_export", run_remote("audit_ledger_export")},
      {"audit_ledger_prune", run("audit_ledger_prune", {{"retentionDays", 30}})},
      {"agora_evidence_get", run("agora_evidence_get", {{"ids", {"ev-1", "ev-2"}}})},
      {"agora_evidence_list", run("agora_evidence_list")},
      {"agora_evidence_stats", run("agora_evidence_stats")},
      {"agora_evidence_search", run("agora_evidence_search", {{"query", " "}})},
      {"agora_evidence_search", run("agora_evidence_search", {{"query", "posts"}})},
      {"agora_quote_pack", run("agora_quote_pack", {{"ids", {"ev-1"}}})},
      {"export_support_bundle", run_remote("export_support_bundle", {{"doctorJson", "{}"}})},
  });
}

TEST_F(ToolsResultsTest, AgentCliCommandsAnswerTheirDeclaredShapes) {
  // Port 0 lets the system choose a free port, so parallel runs don't collide. The process reports
  // the chosen port as JSON on its output, which the next lines wait for.
  auto agent = vorrel::testing::ChildProcess::spawn({"vorrel", "--listen", "127.0.0.1:0"});
  const auto ready = agent.read_json(std::chrono::seconds(20));
  // The check for the port runs only if something was read within the 20 seconds. On failure the
  // process's own error output is shown, as it is the likeliest place to tell why it did not
  // start.
  ASSERT_TRUE(ready && ready->contains("port")) << agent.stderr_text();
  const std::string listening = "127.0.0.1:" + std::to_string((*ready)["port"].get<int>());
  // Replaces the session's history with a single user message. The parent folder's name is
  // /tmp/other with its slashes percent-encoded, which ties this session to the project path that
  // cli_session_continue_cwd is given below.
  std::ofstream(standin.home() / ".vorrel/sessions/%2Ftmp%2Fother" / kNewestOfOther /
                "chat_history.jsonl")
      << R"({"role": "user", "content": "continue here"})"
      << "\n";
  // The app's own release feed, on loopback: a newer app is out.
  vorrel::testing::FakeServer releases{
      {.routes = {{"routes",
                   {{{"path", "/latest"},
                     {"json", {{"tag_name", "v9.9.9"}, {"html_url", "${base}/release"}}}}}}}}};
  // Both the feed and the release page lead to the loopback server. The feed's v9.9.9 makes this
  // app the older one, which goes with the acknowledgeAppBehind flag passed to cli_update_install.
  standin.set_env("VORREL_APP_RELEASES_URL", releases.base_url() + "/latest");
  standin.set_env("VORREL_APP_RELEASES_HTML_URL", releases.base_url() + "/release");
  // The CLI the sidecar repair is pointed at is the test's own: the link it makes (and anything
  // later written through that link) stays in the test's folder, never the stand-in's source.
  const fs::path own_cli = standin.write_file(
      "cli/vorrel",
      "#!/bin/sh\nexec '" + (vorrel::testing::standins_dir() / "vorrel").string() + "' \"$@\"\n");
  // The script can't be started without its execute bit. The add option keeps the permission bits
  // the file already has instead of replacing them.
  fs::permissions(own_cli, fs::perms::owner_all, fs::perm_options::add);

  // The order matters: cli_sessions_list is asked once before cli_sessions_import_all and once
  // after it, so its rows are checked in both states. The refused connection and the unknown
  // folder cover the answers that have nothing to report.
  expect_declared({
      {"acp_server_probe", run("acp_server_probe", {{"addr", listening}})},
      {"acp_server_probe", run("acp_server_probe", {{"addr", kClosed}})},
      {"acp_test_connection", run("acp_test_connection", {{"addr", listening}})},
      {"acp_test_connection", run("acp_test_connection", {{"addr", kClosed}})},
      {"cli_install_commands", run("cli_install_commands")},
      {"cli_update_check", run("cli_update_check")},
      {"cli_update_install",
       run("cli_update_install", {{"version", "0.2.160"}, {"acknowledgeAppBehind", true}})},
      {"cli_sessions_list", run("cli_sessions_list")},
      {"cli_session_find_latest_for_cwd",
       run("cli_session_find_latest_for_cwd", {{"projectPath", "/home/dev/my app"}})},
      {"cli_session_find_latest_for_cwd",
       run("cli_session_find_latest_for_cwd", {{"projectPath", "/nowhere"}})},
      {"cli_session_continue_cwd",
       run("cli_session_continue_cwd", {{"projectPath", "/tmp/other"}})},
      {"cli_session_continue_cwd", run("cli_session_continue_cwd", {{"projectPath", "/nowhere"}})},
      {"cli_sessions_import_all", run("cli_sessions_import_all")},
      {"cli_sessions_list", run("cli_sessions_list")},
      {"cli_sessions_search", run("cli_sessions_search", {{"query", "parser"}})},
      {"cli_repair_agent_sidecar",
       run("cli_repair_agent_sidecar", {{"vorrelPath", own_cli.string()}})},
  });

  // An install from the vendor's mirrors, served on loopback, into the test's home.
  const auto mirror = standin.root() / "mirror";
  // The mirror is built for the platform word of the machine running the test, since an installer
  // asks for its own platform's file. It comes after the list above so that a CLI installed into
  // the home can't change what those commands find.
  cli_test::build_mirror(mirror, "0.2.170", cli_install::platform_word(), {"checksums.txt"});
  cli_test::FakeHttp downloads(Json::array({{{"pathPrefix", "/cli"}, {"dir", mirror.string()}}}),
                               true, standin.root() / "ca");
  standin.set_env("VORREL_CLI_ARTIFACT_BUCKET_BASE", downloads.base_url() + "/cli");
  standin.set_env("VORREL_CLI_DOWNLOAD_SITE_BASE", downloads.base_url() + "/cli");
  // The download server has a certificate authority of its own, which no system store knows. The
  // installer is told of it here, as otherwise it would have no ground to accept the server's
  // certificate.
  standin.set_env("VORREL_CLI_CA_FILE", downloads.ca());
  expect_declared({{"cli_install_latest", run("cli_install_latest")}});
}

TEST_F(ToolsResultsTest, SkinWallpaperAndPetCommandsAnswerTheirDeclaredShapes) {
  // The skin and wallpaper commands below are given absolute paths, and the grant covers the whole
  // test root they lie in. TearDown takes it back.
  path_scope::grant_user_path(standin.root().string());
  const auto site = standin.root() / "site";
  fs::create_directories(site);
  // A pack with a wallpaper, baked from an upload as the page sends it.
  const Json upload = run("skin_staging_begin");
  // The picture is small enough for one chunk. The answer is not kept, but run still fails the
  // test if the append is refused; the upload's id then links these bytes to the export.
  run("skin_staging_append", {{"stagingId", upload["uploadId"]}, {"chunkBase64", kPngBase64}});
  const Json manifest = {
      {"schemaVersion", 3},     {"name", "Ocean"},
      {"skin", "ocean"},        {"themePreference", "dark"},
      {"textColor", "#336699"}, {"wallpaper", {{"file", "assets/wallpaper.png"}, {"name", "Dot"}}}};
  // The pack is exported straight into the folder that is served later, so the catalogue's
  // download link finds it without a copy.
  const auto pack = site / "look.vorrelskin";
  const Json exported =
      run("skin_pack_export",
          {{"destPath", pack.string()}, {"stagingId", upload["uploadId"]}, {"manifest", manifest}});
  // Each step hands an id to the next: the inspection's id is what the preset is saved from, and
  // the saved preset's id is what skin_preset_materialize asks for in the list.
  const Json inspected = run("skin_pack_inspect", {{"path", pack.string()}});
  const Json saved = run("skin_preset_save_from_inspect", {{"inspectId", inspected["id"]}});
  // A catalogue of that pack, served on loopback.
  std::ifstream packed(pack, std::ios::binary);
  // Read back in binary after the export, because the catalogue must state the digest and length
  // of exactly the bytes that will be served. Any change to the pack after this point would make
  // the two disagree.
  const std::string bytes{std::istreambuf_iterator<char>(packed), {}};
  vorrel::testing::FakeServer server{
      {.routes = {{"routes", {{{"pathPrefix", "/"}, {"dir", site.string()}}}}}}};
  // Allows the loopback server as a source of skins. Its port is known only once it is running, so
  // this can't be set earlier.
  standin.set_env("VORREL_APP_SKIN_TEST_ORIGINS", server.base_url());
  std::ofstream(site / "preview.png", std::ios::binary) << png();
  // Written after the server has started, since its links contain the server's own base. The
  // stream is a temporary, so the file is flushed and closed at the end of the statement, before
  // skin_sources_add asks for it.
  std::ofstream(site / "catalog.json") << Json{
      {"schemaVersion", 1},
      {"packs",
       {{{"id", "ocean"},
         {"name", "Ocean"},
         {"skin", "ocean"},
         {"hasWallpaper", true},
         {"downloadUrl", server.base_url() + "/look.vorrelskin"},
         {"previewUrl", server.base_url() + "/preview.png"},
         {"sha256", skin_pack::sha256_hex(bytes)},
         {"bytes", bytes.size()}}}}}.dump();
  const Json source = run("skin_sources_add", {{"url", server.base_url() + "/catalog.json"}});
  const Json pack_of_source = {{"sourceId", source["id"]}, {"packId", "ocean"}};
  // Leaves a single import waiting. The list takes it twice: the first call gets the file, and the
  // second shows the answer of an empty slot.
  pending_skin->put(skin_deeplink::FileImport{pack.string()});
  // A picture inside the data root's wallpapers folder gives wallpaper_library_list an entry, and
  // the same path serves as the local source for wallpaper_fetch_media.
  const auto wallpaper = standin.data_root() / "wallpapers" / "mine" / "w.png";
  fs::create_directories(wallpaper.parent_path());
  std::ofstream(wallpaper, std::ios::binary) << png();
  // The pushes are here for their effect, so that pet_get_focus and pet_get_tasks have a session
  // and a running task to return. Without them the keys inside those answers would go unchecked.
  run("pet_push_focus", {{"focus",
                          {{"kind", "session"},
                           {"sessionId", "s-1"},
                           {"rank", 1},
                           {"updatedAt", 5},
                           {"composing", false}}}});
  run("pet_push_tasks", {{"tasks",
                          {{{"sessionId", "s-1"},
                            {"kind", "turn"},
                            {"phase", "running"},
                            {"progress", 0.5},
                            {"updatedAt", 5}}}}});

  // The first three answers were received earlier, as the later steps needed their ids and the
  // file. The blank prompt and blank query let the two wallpaper commands answer without anything
  // to generate or look for.
  expect_declared({
      {"skin_staging_begin", upload},
      {"skin_pack_export", exported},
      {"skin_pack_inspect", inspected},
      {"skin_preset_list", run("skin_preset_list")},
      {"skin_preset_materialize", run("skin_preset_materialize", {{"id", saved["id"]}})},
      {"skin_import_take_pending", run("skin_import_take_pending")},
      {"skin_import_take_pending", run("skin_import_take_pending")},
      {"skin_sources_list", run("skin_sources_list")},
      {"skin_undo_prepare", run("skin_undo_prepare")},
      {"skin_catalog_fetch", run("skin_catalog_fetch", {{"sourceId", source["id"]}})},
      {"skin_catalog_preview_path", run("skin_catalog_preview_path", pack_of_source)},
      {"skin_catalog_download", run("skin_catalog_download", pack_of_source)},
      {"skin_pack_fetch_url",
       run("skin_pack_fetch_url", {{"href", server.base_url() + "/look.vorrelskin"}})},
      {"wallpaper_library_list", run("wallpaper_library_list")},
      {"wallpaper_fetch_media", run("wallpaper_fetch_media", {{"url", wallpaper.string()}})},
      {"wallpaper_imagine", run("wallpaper_imagine", {{"prompt", " "}})},
      {"wallpaper_agora_search", run("wallpaper_agora_search", {{"query", " "}})},
      {"list_system_font_families", run("list_system_font_families")},
      {"pet_get_focus", run("pet_get_focus")},
      {"pet_get_tasks", run("pet_get_tasks")},
      {"pet_is_visible", run("pet_is_visible")},
      {"pet_overlay_policy", run("pet_overlay_policy")},
  });
}

}  // namespace
}  // namespace vorrel::commands::tools_result_tests
