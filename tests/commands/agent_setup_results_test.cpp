// The answers of the extension commands (plugins, marketplaces, MCP servers, skills, hooks and
// the managed set-up, workflows, memory and the agent home's option views), from the real
// commands against the agent CLI stand-in in a temporary HOME and data root: what each answer
// says in the state the test makes.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/http_client.hpp"
#include "hooks/hooks_fixture.hpp"
#include "mcp_oauth/oauth_fixture.hpp"
#include "support/eventually.hpp"

namespace vorrel::commands::agent_setup_result_tests {
namespace {

namespace fs = std::filesystem;

// The whole command table on the hooks fixture's HOME, data root (in the independent mode) and
// trusted project.
class AgentSetupResultsTest : public hooks::testing_support::HooksCommandTest {
 protected:
  // The answer of a command that must succeed.
  Json run(const std::string& name, Json args = Json::object()) {
    // A failed command is recorded as a non-fatal failure with its name and error, because a
    // function that returns a value cannot hold a fatal gtest assertion. The caller then gets a
    // null Json and goes on, so one broken command does not hide what the later ones answer.
    auto got = invoke_and_wait(command_table(), app_, name, std::move(args),
                               {.window_label = "main", .via = Caller::Via::WebView});
    EXPECT_TRUE(got) << name << ": " << (got ? "" : got.error());
    return got ? *got : Json();
  }
  std::string in_project(const std::string& relative, std::string_view text) {
    return standin.write_file(fs::path("proj") / relative, text).string();
  }
};

// The steps take one plugin and one marketplace through their whole life, so their order counts:
// tools is installed before it is read, switched or removed, and the marketplace is added before
// its offers are listed. A call without an expectation of its own still has to succeed, since run
// checks that.
TEST_F(AgentSetupResultsTest, PluginsAndMarketplaces) {
  // This inspect answer is the only place in the set-up that states what the plugin provides; the
  // manifest below says nothing of it, and the list is later expected to carry the key.
  standin.write_config({{"vorrel",
                         {{"inspect",
                           {{"plugins",
                             {{{"name", "tools"},
                               {"scope", "user"},
                               {"provides", {{"skills", 2}, {"hooks", true}}}}}}}}}}});
  standin.write_file("home/.vorrel/marketplace-cache/m1/plugins/tools/.claude-plugin/plugin.json",
                     R"({"name": "tools", "version": "1.2.0", "description": "Tools",
                         "author": {"name": "A"}, "homepage": "https://h.example/tools",
                         "license": "MIT", "keywords": ["k"],
                         "interface": {"displayName": "Tools", "category": "dev"}})");
  // The icon lies under the cached plugin and is the only image the test writes; the logoPath
  // looked for in the meta index needs such a file. Its content is just three letters, not a real
  // picture.
  standin.write_file("home/.vorrel/marketplace-cache/m1/plugins/tools/assets/icon.png", "png");
  standin.write_file("market/plugins/demo/.vorrel-plugin/plugin.json",
                     R"({"name": "demo", "description": "A demo plugin"})");
  // The folder's last part, market, is also the name that the update and the removal below pass,
  // so renaming the folder means changing those calls too.
  const auto market = (standin.root() / "market").string();

  run("plugin_install", {{"source", "tools"}, {"trust", true}});
  const Json listed = run("plugins_list");
  // Fatal, because the next line indexes element 0 of a const array, which must exist.
  ASSERT_EQ(listed["plugins"].size(), 1u);
  EXPECT_TRUE(listed["plugins"][0].contains("provides"));
  run("plugin_details", {{"name", "tools"}});
  // Validated by the full path of the installed copy in the home, so this has to come after the
  // install.
  run("plugin_validate",
      {{"pathOrName", (standin.home() / ".vorrel" / "plugins" / "tools").string()}});
  run("plugin_update", {{"name", "tools"}});
  run("plugin_disable", {{"name", "tools"}});
  run("plugin_enable", {{"name", "tools"}});
  run("marketplace_add", {{"source", market}});
  run("marketplace_list");
  const Json offered = run("marketplace_available");
  ASSERT_EQ(offered["plugins"].size(), 1u);
  run("marketplace_update", {{"name", "market"}});
  const Json metas = run("marketplace_plugin_meta_index");
  ASSERT_FALSE(metas["plugins"].empty());
  // The whole answer is searched as text, so the key is found at whatever depth it stands.
  EXPECT_NE(metas.dump().find("logoPath"), std::string::npos) << metas.dump();
  run("marketplace_remove", {{"nameOrUrl", "market"}});
  run("plugin_uninstall", {{"name", "tools"}});
  // A CLI too old to validate, and a list that cannot be read, answer their own forms.
  standin.write_config({{"vorrel",
                         {{"version", "vorrel 0.2.111 (abc)"},
                          {"commands",
                           {{{"words", {"plugin", "list"}},
                             {"contains", {"--available"}},
                             {"stdoutJson",
                              {{{"name", "big"},
                                {"skill_count", 3},
                                {"has_hooks", true},
                                {"components", {{"mcpServers", {"m"}}}}}}}},
                            {{"words", {"plugin", "list"}}, {"stdout", "{}"}}}}}}});
  // An old CLI is an answer with a reason, not a failed command: run still demands success. The
  // version that counts as too old here is the 0.2.111 configured above.
  EXPECT_EQ(run("plugin_validate", {{"pathOrName", "plugins/tools"}})["reason"], "cli_too_old");
  // The two configured plugin list answers differ by --available. The plain call gets an object,
  // {}, where a list is expected, and so the answer carries an error.
  EXPECT_TRUE(run("plugins_list").contains("error"));
  // The call with --available gets the entry named big, whose skill_count must come out under the
  // key skillCount.
  EXPECT_TRUE(run("marketplace_available")["plugins"][0].contains("skillCount"));
}

TEST_F(AgentSetupResultsTest, McpServersTheirSwitchesDoctorAndSignIn) {
  // A plugin's own server, without the sign-in script: its status is read from the files alone.
  standin.write_file("home/.vorrel/config.toml", "[plugins]\nenabled = [\"market/agora\"]\n");
  // The folder is called agora while the manifest says market/agora. The enabled list in
  // config.toml uses the manifest's name, and the sign-in status below is asked for with the short
  // one.
  standin.write_file("home/.vorrel/plugins/agora/.vorrel-plugin/plugin.json",
                     R"({"name": "market/agora"})");
  // The server's argument points at dist/mcp/server.mjs inside the plugin, a file the test never
  // writes. With nothing there to offer a sign-in, the method expected below is none.
  standin.write_file(
      "home/.vorrel/plugins/agora/.mcp.json",
      Json{{"mcpServers",
            {{"agora",
              {{"command", "node"},
               {"args",
                {(standin.home() / ".vorrel/plugins/agora/dist/mcp/server.mjs").string()}}}}}}}
          .dump());
  // The doctor's report names one server, files, with a failed check, although the test also sets
  // up web and agora. That gap is why the summary is expected to have an unchecked entry.
  standin.write_config({{"vorrel",
                         {{"commands",
                           {{{"words", {"mcp", "doctor"}},
                             {"stdoutJson",
                              {{"servers",
                                {{{"name", "files"},
                                  {"transport", "stdio"},
                                  {"target", "files-mcp"},
                                  {"source", "config"},
                                  {"healthy", false},
                                  {"checks",
                                   {{{"label", "start"},
                                     {"passed", false},
                                     {"detail", "no such program"},
                                     {"hint", "install it"}}}}}}},
                               {"sources",
                                {{{"path", "/cfg/config.toml"},
                                  {"status", {{"status", "ok"}, {"server_count", 1}}}}}}}}}}}}}});

  // The two additions cover both shapes of a server: a local program with arguments, and a remote
  // address with a header.
  run("mcp_add", {{"name", "files"}, {"command", "files-mcp"}, {"args", {"--root", "/srv"}}});
  run("mcp_add",
      {{"name", "web"}, {"url", "https://mcp.example/x"}, {"headers", {{"X-Key", "k"}}}});
  // Invoked directly instead of through run so that a failure ends the test: the switch read back
  // next would mean nothing if it had not been set.
  ASSERT_TRUE(invoke_and_wait(command_table(), app_, "extensions_set_mcp",
                              Json{{"name", "web"}, {"enabled", false}}));
  const Json switches = run("extensions_get");
  EXPECT_EQ(switches["mcp"]["web"], false);
  const Json inspected = run("inspect_mcp", {{"projectPath", project_.string()}});
  // The test sets up three servers: files, web (switched off but still configured) and the
  // plugin's agora. The bound is a lower one, so further servers do not fail it.
  ASSERT_GE(inspected["servers"].size(), 3u) << inspected.dump();
  const Json doctor = run("mcp_doctor");
  EXPECT_TRUE(doctor["summary"].contains("unchecked")) << doctor.dump();
  EXPECT_EQ(run("plugin_mcp_auth_status", {{"name", "agora"}})["method"], "none");
  // No sign-in was started for web, so its flow is at rest and the answer is a phase, not an
  // error.
  EXPECT_EQ(run("mcp_oauth_status", {{"name", "web"}})["phase"], "idle");
}

TEST_F(AgentSetupResultsTest, SkillsHooksSetupAndProjectRules) {
  in_project(".vorrel/skills/lint/SKILL.md", "---\nname: lint\ndescription: Lints\n---\n");
  // This file and style.md below are the two rules that the project's rule list is expected to
  // count.
  in_project("AGENTS.md", "be brief");
  in_project(".vorrel/rules/style.md", "style");
  standin.write_file("home/.vorrel/docs/user-guide/10-hooks.md", "hooks");
  const auto hook = script(user_hooks() / "pre.sh", "#!/bin/sh\necho hi\n");
  // Ends with code 3, so that trying it gives the exit_nonzero reason; pre.sh beside it prints a
  // line and ends well.
  const auto failing = script(user_hooks() / "fail.sh", "#!/bin/sh\nexit 3\n");
  in_project(".vorrel/hooks/post.sh", "#!/bin/sh\nexit 0\n");
  standin.write_config(
      {{"vorrel",
        {{"inspect",
          {{"permissions",
            {{"managedSettingsActive", true},
             {"managedSettingsExists", true},
             {"managedSettingsPath", "/etc/vorrel/managed.toml"}}},
           {"signatures", {{"verified", true}}}}},
         {"commands",
          {{{"args", {"setup", "--dry-run", "--json"}}, {"stdout", R"({"a": 1})"}}}}}}});

  const Json created = run("skill_create", {{"name", "Review"}, {"description", "Reviews"}});
  const Json read = run("skill_read", {{"path", created["path"]}});
  // The write hands back the modification time that skill_read reported, as the state it expects
  // to replace. Creation, read and write therefore have to stay in this order, with nothing
  // touching the skill between the last two.
  run("skill_write", {{"path", created["path"]},
                      {"content", "---\nname: review\n---\nmore"},
                      {"expectedMtimeMs", read["mtimeMs"]}});
  run("skill_roots", {{"projectPath", project_.string()}});
  const Json skills = run("skills_list", {{"projectPath", project_.string()}});
  EXPECT_FALSE(skills["skills"].empty()) << skills.dump();
  const Json hooks = run("hooks_list", {{"projectPath", project_.string()}});
  EXPECT_TRUE(hooks.contains("docsPath") && hooks.contains("projectDir")) << hooks.dump();
  run("hooks_try_run", {{"path", hook.string()}});
  // A hook that fails is still a successful try-run: the command answers, and the hook's failure
  // is told in the reason.
  EXPECT_EQ(run("hooks_try_run", {{"path", failing.string()}})["reason"], "exit_nonzero");
  run("managed_setup_status");
  run("setup_preview");
  run("setup_install");
  const Json rules = run("project_rules_list", {{"projectPath", project_.string()}});
  EXPECT_EQ(rules["rules"].size(), 2u) << rules.dump();
  // Without the CLI the reports say what they could not read.
  hide_cli();
  // These checks come last because the steps above need the CLI that hide_cli has just taken away.
  // Each command still succeeds; the managed set-up explains itself under reason, the other three
  // under error.
  EXPECT_TRUE(run("managed_setup_status").contains("reason"));
  EXPECT_TRUE(run("skills_list", {{"projectPath", project_.string()}}).contains("error"));
  EXPECT_TRUE(run("inspect_mcp").contains("error"));
  EXPECT_TRUE(run("marketplace_list").contains("error"));
}

TEST_F(AgentSetupResultsTest, AgentsWorkflowsAndMemory) {
  const auto memory = standin.data_root() / "agent-home" / "memory";
  standin.write_file(fs::relative(memory / "w" / "MEMORY.md", standin.root()), "remember NOTE");
  standin.write_file("home/.vorrel/agents/helper.md", "---\ndescription: Helps\n---\n");
  standin.write_file("home/.vorrel/personas/calm.toml", "x = 1");
  in_project("agents/local.md", "local");
  standin.write_file("home/.tamsel/config.json", R"({"apiKey": "k", "baseUrl": "https://r"})");
  standin.write_file("home/.vorrel/auth.json", "{}");

  // The workflow must exist before it can be listed or run; the run below finds it by the same
  // name and project.
  run("workflows_create",
      {{"name", "Nightly"}, {"scope", "project"}, {"projectPath", project_.string()}});
  run("workflows_list", {{"projectPath", project_.string()}});
  run("workflows_run", {{"name", "Nightly"}, {"projectPath", project_.string()}});
  run("agents_scaffold", {{"name", "Reviewer"}});
  run("agents_list", {{"projectPath", project_.string()}});
  run("agents_catalog", {{"projectPath", project_.string()}});
  run("batch_agents_headless", {{"projectPath", project_.string()}, {"prompt", "hi"}});
  // The one entry is w/MEMORY.md, the only memory file the test writes.
  EXPECT_EQ(run("memory_list")["entries"].size(), 1u);
  run("memory_list", {{"cwd", project_.string()}});
  // The stored text says NOTE and the query says note, so the single hit shows that the search
  // ignores case.
  EXPECT_EQ(run("memory_search", {{"query", "note"}})["hits"].size(), 1u);
  // Clearing comes after the list and the search, which need the stored memory.
  run("memory_clear", {{"scope", "workspace"}, {"cwd", project_.string()}});
  run("import_tamsel_config");
  run("import_vorrel_cli_config");
}

// Each group is read before it is written, so the views must also answer while nothing has been
// set. The first read of the config file does not check whether it exists; the last one, after the
// setters, requires it.
TEST_F(AgentSetupResultsTest, TheAgentHomeOptionViews) {
  run("agent_config_toml_read");
  run("agent_config_edit_get");
  run("agent_config_edit_set", {{"permissionMode", "acceptEdits"}, {"memoryEnabled", true}});
  run("privacy_config_get");
  run("privacy_config_set", {{"telemetry", false}});
  run("codebase_indexing_get");
  run("codebase_indexing_set", {{"enabled", true}});
  run("memory_embed_config_get");
  run("memory_embed_config_set",
      {{"embeddingModel", "m"}, {"embeddingDimensions", 8}, {"mmrEnabled", true}});
  run("permission_rules_get");
  run("permission_rules_set", {{"allow", {"Read"}}, {"deny", {"Bash(rm:*)"}}});
  EXPECT_EQ(run("agent_config_toml_read")["exists"], true);
}

// A remote server's sign-in through the browser, against a fake authorization server on the
// loopback interface: the start, the wait, and both ends of the flow.
class McpSignInResultsTest : public mcp_oauth::test::OAuthTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, then the fake server starts with the standard sign-in routes, so
    // both are ready before a flow begins.
    OAuthTest::SetUp();
    start_fake(mcp_oauth::test::oauth_routes(), "/mcp/");
  }
  // The phase the flow ends in once the browser came back with this query.
  Json finish(const Json& started, const std::string& query) {
    const std::string auth_url = started["authUrl"];
    // Takes all that follows "&state=", whose length is 7, so the state has to be the last
    // parameter of the address. The query passed in must end in "state=" for the value to be
    // appended: "code=c1&state=" becomes "code=c1&state=" plus the state.
    const auto state = auth_url.substr(auth_url.find("&state=") + 7);
    core::http::Request request;
    request.url = started["redirectUri"].get<std::string>() + "?" + query + state;
    // This request plays the browser's return to the redirect address.
    EXPECT_TRUE(core::http::get(request, {}));
    Json done;
    // The phase is polled, since the flow may still be finishing when the browser's request has
    // been answered.
    EXPECT_TRUE(vorrel::testing::eventually([&] {
      done = core::records::to_json<Json>(
          *extensions::mcp_sign_in::mcp_oauth_status_command({"remote"}));
      return done["phase"] != "pending";
    }));
    return done;
  }
};

TEST_F(McpSignInResultsTest, EveryPhaseOfTheBrowserSignIn) {
  using extensions::mcp_sign_in::mcp_oauth_start_command;
  using extensions::mcp_sign_in::mcp_oauth_status_command;
  const auto status = [] {
    const auto got = mcp_oauth_status_command({"remote"});
    EXPECT_TRUE(got);
    return got ? core::records::to_json<Json>(*got) : Json();
  };
  const auto started = mcp_oauth_start_command({"remote"});
  ASSERT_TRUE(started) << started.error();
  // Nobody has come back from the browser yet, so the flow must still be waiting.
  EXPECT_EQ(status()["phase"], "pending");
  EXPECT_EQ(finish(core::records::to_json<Json>(*started), "code=c1&state=")["phase"], "success");
  EXPECT_EQ(status()["phase"], "success");
  // A finished sign-in does not block a new one for the same server, and the new flow's outcome
  // replaces the old: the status goes from success to error.
  const auto again = mcp_oauth_start_command({"remote"});
  ASSERT_TRUE(again) << again.error();
  // The state is right but no code comes with it, so the flow ends with an error.
  EXPECT_TRUE(finish(core::records::to_json<Json>(*again), "state=").contains("error"));
  EXPECT_EQ(status()["phase"], "error");
}

}  // namespace
}  // namespace vorrel::commands::agent_setup_result_tests
