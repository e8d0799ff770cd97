// The plugin and marketplace commands: how the CLI's answers are read (tables of cases), and the
// commands run against the agent stand-in, whose plugins live in the test's HOME.
#include <gtest/gtest.h>

#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "extensions/cli_plugins.hpp"
#include "extensions/marketplaces.hpp"
#include "session_manager/registry/manager.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
namespace {

using nlohmann::json;
namespace p2 = extensions::cli_plugins;
namespace m1 = extensions::marketplaces;

// Each typed source is normalised first, and the name is then derived from the normalised text, so
// the second step never sees outer blanks or paired quotes.
TEST(PluginSourceTest, NormalisedSourcesAndDerivedNames) {
  struct Case {
    const char* typed;
    const char* source;
    std::optional<std::string> name;
  };
  // Quotes go only as a pair, so a lone one stays in both source and name. A file URL becomes a
  // plain path with %20 decoded. Remote sources lose .git endings, even a doubled one, while the
  // local folder /srv/tools.git keeps its own. A fragment can supply the name, as x#tools?ref=1
  // gives tools, but the URL ending in b#sub/dir is named b. Sources with nothing left for a name
  // give nullopt.
  const std::vector<Case> cases = {
      {"  team/tools ", "team/tools", "tools"},
      {"\"tools@market\"", "tools@market", "tools"},
      {"'team/tools@market'", "team/tools@market", "tools"},
      {"\"tools", "\"tools", "\"tools"},
      {"git@h:team/tools.git", "git@h:team/tools.git", "tools"},
      {"https://h.example/team/tools.git.git/", "https://h.example/team/tools.git.git/", "tools"},
      {"/srv/tools.git", "/srv/tools.git", "tools.git"},
      {"/work/plugins/tools/", "/work/plugins/tools/", "tools"},
      {"file:///work/my%20tools", "/work/my tools", "my tools"},
      {"x#tools?ref=1", "x#tools?ref=1", "tools"},
      {"https://h.example/a/b#sub/dir", "https://h.example/a/b#sub/dir", "b"},
      {"@market", "@market", std::nullopt},
      {"team/", "team/", std::nullopt},
      {"https://h.example/.git", "https://h.example/.git", std::nullopt},
  };
  for (const auto& c : cases) {
    auto source = p2::normalize_plugin_source(c.typed);
    ASSERT_TRUE(source) << c.typed;
    EXPECT_EQ(*source, c.source) << c.typed;
    EXPECT_EQ(p2::plugin_name_from_source(*source), c.name) << c.typed;
  }
  // Paired quotes around nothing leave an empty source, which gets the same error as plain blanks.
  for (const char* blank : {"   ", "\"\"", "''"})
    EXPECT_EQ(p2::normalize_plugin_source(blank).error(), "plugin source required") << blank;
}

TEST(PluginListTest, DisabledEntriesAreReadFromThePluginsTableOnly) {
  struct Case {
    const char* config;
    std::set<std::string> disabled;
  };
  // The same key in another table or in a sub-table such as plugins.sub does not count. An array
  // may span lines, but a table header before its closing bracket discards what was collected, so
  // "a" is lost. Escaped quotes are resolved, a bare word is skipped, and CRLF line ends are
  // accepted.
  const std::vector<Case> cases = {
      {"[plugins]\ndisabled = [\"demo\", 'm1/x']\n", {"demo", "m1/x"}},
      {"[other]\ndisabled = [\"demo\"]\n", {}},
      {"[plugins.sub]\ndisabled = [\"demo\"]\n", {}},
      {"[plugins]\ndisabled = [\n  \"a\",\n  \"b\",\n]\n", {"a", "b"}},
      {"[plugins]\ndisabled = [\n  \"a\",\n[next]\n\"b\"]\n", {}},
      {"[plugins]\ndisabled = [\"q\\\"uote\", bare]\n", {"q\"uote"}},
      {"[plugins]\r\nenabled = [\"z\"]\r\ndisabled = [\"y\"]\r\n", {"y"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(p2::read_disabled_plugin_entries(c.config), c.disabled) << c.config;
}

TEST(PluginListTest, EntriesJoinTheInspectionAndTheDisabledEntriesAndSortByName) {
  // "tools" can be found here twice, once by its name and once through the path /p/tools of
  // "other". The differing scopes and skill counts show later which record was used.
  const auto index = p2::index_inspect_plugins(Json::parse(R"({"plugins": [
      {"name": "tools", "scope": "by-name", "provides": {"skills": 2}},
      {"name": "other", "path": "/p/tools", "scope": "by-path",
       "provides": {"skills": 1, "agents": 3, "hooks": true, "mcp_servers": 4}},
      {"name": "texty", "provides": "many"}]})"));
  // Seven of the ten elements survive. The blank name, the bare number and the numeric name are
  // dropped without failing the list.
  const auto list = p2::build_plugin_list(R"([
      {"name": " beta ", "status": " ", "repo_key": 5, "repoKey": "ignored"},
      {"name": "Alpha", "marketplace": "m1"},
      {"name": "tools", "path": "/p/tools", "version": ""},
      {"name": "alpha", "path": "/x/installed-plugins/alpha"},
      {"name": "demo", "marketplace": "m2"},
      {"name": "kit", "repoKey": "acme/kit"},
      {"name": "texty"},
      {"name": "   "}, 7, {"name": 3}])",
                                          index, {"m1/demo", "team/acme/kit"});
  ASSERT_TRUE(list) << list.error();
  std::vector<std::string> names;
  for (const auto& e : *list) names.push_back(e.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Alpha", "alpha", "beta", "demo", "kit", "texty", "tools"}));
  // The fixed positions used from here on rely on the sorted order checked just above.
  const auto& beta = (*list)[2];
  EXPECT_EQ(beta.status, "installed");
  EXPECT_FALSE(beta.repo_key);  // "repo_key" is present, so it decides, and it is no text
  // Alpha has no inspection record, so its marketplace serves as its scope. The lower-case alpha,
  // with a path below installed-plugins, gets "user".
  EXPECT_EQ((*list)[0].scope, "m1");
  EXPECT_EQ((*list)[1].scope, "user");
  EXPECT_FALSE((*list)[3].enabled);  // m1/demo disables demo of any marketplace
  EXPECT_FALSE((*list)[4].enabled);  // an entry ending in "/" + its repo key
  // The match by path beats the match by name: the scope is by-path and skills is 1, not 2. The
  // empty version is left out of the record, and mcp_servers comes out as mcpServers.
  const auto tools = core::records::to_json<Json>((*list)[6]);
  EXPECT_EQ(tools, Json::parse(R"({"name": "tools", "path": "/p/tools", "status": "installed",
      "enabled": true, "scope": "by-path",
      "provides": {"skills": 1, "agents": 3, "hooks": true, "mcpServers": 4}})"));
  // The inspection gave text instead of an object for provides, which counts as nothing provided
  // rather than as an error.
  EXPECT_EQ(core::records::to_json<Json>((*list)[5])["provides"],
            Json::parse(R"({"skills": 0, "agents": 0, "hooks": false, "mcpServers": 0})"));

  // Valid JSON of the wrong shape and broken JSON have separate errors. For the second one just
  // the prefix is compared, because the rest depends on the parser.
  EXPECT_EQ(p2::build_plugin_list("{}", {}, {}).error(), "plugin list JSON is not an array");
  EXPECT_TRUE(p2::build_plugin_list("[1,", {}, {})
                  .error()
                  .starts_with("Failed to parse plugin list JSON: "));
}

TEST(PluginValidateTest, ReportsReadTheRunAndMarkAnOldCli) {
  using Out = cli_exec::CliRunOutput;
  struct Case {
    // A run is either an error text, when the CLI gave no result, or the output of a finished
    // process with its success flag.
    p2::CliRun run;
    bool ok;
    std::vector<std::string> messages;
    json reason;
  };
  const std::string old_text =
      "This Vorrel CLI does not support `plugin validate`; version 0.2.112 or newer is required. "
      "Run `vorrel update`, then fully restart the app.";
  // An unknown subcommand or argument marks the CLI as too old, whatever the letter case and even
  // if the run reports success. Silent runs get a default message chosen by the flag. In the last
  // case the second text is read before the first, lines are trimmed, blank ones dropped and
  // repeats removed, giving same, first, last. A missing CLI has a reason of its own, while a
  // timeout has none.
  const std::vector<Case> cases = {
      {std::unexpected(std::string("Vorrel Build CLI not found")),
       false,
       {"Vorrel Build CLI not found"},
       "cli_missing"},
      {std::unexpected(std::string("vorrel command timed out after 30s")),
       false,
       {"vorrel command timed out after 30s"},
       nullptr},
      {Out{"", "error: Unrecognized Subcommand 'validate'", true},
       false,
       {old_text},
       "cli_too_old"},
      {Out{"", "validate: unknown argument --x", false}, false, {old_text}, "cli_too_old"},
      {Out{"", "", true}, true, {"Plugin manifest is valid."}, nullptr},
      {Out{"", "", false}, false, {"Plugin validation failed."}, nullptr},
      {Out{"same\nlast", " same \r\n\nfirst", false}, false, {"same", "first", "last"}, nullptr},
  };
  for (const auto& c : cases) {
    const auto report = core::records::to_json<Json>(p2::validate_report(std::string("t"), c.run));
    EXPECT_EQ(report["ok"], c.ok);
    EXPECT_EQ(report["messages"], json(c.messages));
    EXPECT_EQ(report["reason"], c.reason);
    EXPECT_EQ(report["path"], "t");
  }
  // Without a target the path stays absent instead of becoming an empty string.
  EXPECT_EQ(p2::validate_report(std::nullopt, Out{"", "", true}).path, std::nullopt);
}

TEST(MarketplaceTest, ListsAvailablePluginsAndRemoveTargets) {
  // Blank output means that there are no marketplaces and is not treated as broken JSON.
  EXPECT_TRUE(m1::parse_marketplace_list("  ")->empty());
  // When both keys are present sources decides, so its wrong type is an error even though
  // marketplaces holds a proper array.
  EXPECT_EQ(m1::parse_marketplace_list(R"({"sources": {}, "marketplaces": []})").error(),
            "marketplace list JSON is not an array");
  // For "odd" the nested url is a number, so the top-level url is used, ahead of the nested git
  // text. The numeric kind is passed over and the result is git although type says local. The
  // unnamed entry and the bare text are dropped.
  const auto listed = m1::parse_marketplace_list(R"({"marketplaces": [
      {"name": " main ", "source": {"git": "https://g.example/m.git"}},
      {"name": "odd", "kind": 3, "type": "local", "source": {"url": 5, "git": "x"},
       "url": "https://top.example", "path": " /srv/odd "},
      {"name": ""}, "text"]})");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ(core::records::to_json<Json>((*listed)[0]),
            Json::parse(R"({"name": "main", "kind": "git", "url": "https://g.example/m.git"})"));
  EXPECT_EQ(core::records::to_json<Json>((*listed)[1]),
            Json::parse(R"({"name": "odd", "kind": "git",
      "url": "https://top.example", "path": "/srv/odd"})"));

  struct Target {
    const char* input;
    const char* target;
  };
  // A name matches regardless of case and is replaced by the URL of its source, so MAIN becomes
  // the address of main. Paths, drive letters, repository names and unknown words go through
  // unchanged.
  for (const auto& t : std::vector<Target>{{"MAIN", "https://g.example/m.git"},
                                           {"~/m", "~/m"},
                                           {"c:/m", "c:/m"},
                                           {"c:", "c:"},
                                           {"x.git", "x.git"},
                                           {"unknown", "unknown"}})
    EXPECT_EQ(m1::marketplace_remove_target(t.input, *listed), t.target) << t.input;

  // A missing status counts as available, but an empty one does not, so d is left out along with
  // the installed a. For b the skill count of 0 gives way to the three listed skills. For c the
  // count of -1 is dropped, and the listed server sets hasMcp.
  const auto available = m1::parse_available_plugins(R"([
      {"name": "a", "status": "installed"},
      {"name": "b", "status": "AVAILABLE", "skill_count": 0, "components": {"skills": [1, 2, 3]}},
      {"name": "c", "skillCount": -1, "hasHooks": true, "components": {"mcp_servers": [1]}},
      {"name": "d", "status": ""}])");
  ASSERT_TRUE(available);
  EXPECT_EQ(core::records::to_json<Json>(*available), Json::parse(R"([
      {"name": "b", "status": "AVAILABLE", "skillCount": 3, "hasHooks": false, "hasAgents": false,
       "hasMcp": false},
      {"name": "c", "status": "available", "hasHooks": true, "hasAgents": false, "hasMcp": true}])"));
  EXPECT_EQ(m1::parse_available_plugins(R"({"plugins": 1})").error(),
            "available plugins JSON is not an array");
}

class PluginMetaTest : public vorrel::testing::StandinTest {};

TEST_F(PluginMetaTest, ManifestsOfThreeLayoutsAndLogosThatStayInsideThePlugin) {
  const auto cache = standin.root() / "cache";
  // Starting from .claude-plugin, four steps up lead to cache/outside.png. That file is created
  // below, so the logo is refused for where it lies and not because it is missing.
  standin.write_file("cache/m1/plugins/tools/.claude-plugin/plugin.json",
                     R"({"name": "Tools", "author": {"name": " Ann "}, "keywords": [" a ", "", 3],
                        "interface": {"shortDescription": "short", "logo": "../../../../outside.png",
                                      "websiteURL": "https://w.example"}})");
  // This plugin has no manifest. It is indexed under its folder name, and its logo is found in
  // assets.
  standin.write_file("cache/m1/plugins/logos/assets/icon.png", "png");
  standin.write_file("cache/outside.png", "png");
  standin.write_file("cache/m2/plugins/tools/plugin.json",
                     R"({"name": "tools", "description": "a longer description"})");
  standin.write_file("cache/m2/plugins/linked/plugin.json", R"({"logo": "logo.png"})");
  // The logo's own path lies inside the plugin and just the link target is outside, so comparing
  // paths without following links would let it through.
  std::filesystem::create_symlink(cache / "outside.png", cache / "m2/plugins/linked/logo.png");
  standin.write_file("cache/m2/plugins/bare/readme", "");
  // A root that does not exist is skipped without an error. The two tools folders share one key,
  // which leaves four entries: tools, logos, linked and bare.
  const auto index = m1::scan_plugin_meta_roots({cache, standin.root() / "missing"});
  ASSERT_EQ(index.size(), 4u);
  const auto& tools = index.at("tools");
  // of two records without a logo, the longer description wins whichever comes first
  EXPECT_EQ(tools.description, "a longer description");
  EXPECT_EQ(index.at("logos").logo_path, (cache / "m1/plugins/logos/assets/icon.png").string());
  const auto& linked = index.at("linked");
  EXPECT_FALSE(linked.logo_path) << "a linked logo leading out of the plugin";
  const auto bare = core::records::to_json<Json>(index.at("bare"));
  // A plugin without any metadata still has a keywords array, while an absent logo leaves its key
  // out altogether.
  EXPECT_EQ(bare["keywords"], json::array());
  EXPECT_FALSE(bare.contains("logoPath"));

  const auto logos = cache / "m1/plugins/logos";
  const auto manifest = Json::parse(
      R"({"interface": {"logo": "https://x/logo.png", "composerIcon": "/assets//./icon.png"}})");
  // The web address yields no logo file. The answer is a path inside the plugin, even though
  // composerIcon starts with a slash, and the doubled slash and the dot are gone from it.
  EXPECT_EQ(m1::pick_plugin_logo(logos, logos / ".claude-plugin", manifest),
            logos / "assets/icon.png");
  EXPECT_EQ(m1::resolve_logo_candidate(logos, logos, "../../../../outside.png"), std::nullopt);
}

// The commands against the stand-in: its plugins are folders in the test's HOME.
class PluginCommandsTest : public vorrel::testing::StandinTest {
 protected:
  // Fills the state registry and the command table before the test body makes its first call.
  void SetUp() override {
    states.manage(manager);
    register_plugin_commands(table);
  }
  // Runs one command and waits for its result. The caller defaults to the app window, so a test
  // that needs another origin must pass it.
  Result call(std::string name, Json payload = Json::object(),
              Caller caller = {"main", Caller::Via::WebView}) {
    return invoke_and_wait(table, app, std::move(name), std::move(payload), std::move(caller));
  }
  std::vector<std::vector<std::string>> cli_runs(std::string_view word) {
    std::vector<std::vector<std::string>> runs;
    for (const auto& e : standin.events("start"))
      if (e.contains("argv") && e["argv"].size() > 1 && e["argv"][0] == word)
        runs.push_back(e["argv"].get<std::vector<std::string>>());
    return runs;
  }

  // The order of these members matters: app is built from runtime, states and emitter, and members
  // are constructed in the order they are declared.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<session_manager::SessionManager> manager =
      session_manager::SessionManager::create();
  CommandTable table;
};

TEST_F(PluginCommandsTest, InstallNeedsTrustFromTheWindowThenEnablesAndListsThePlugin) {
  // Three refusals come first: no trust given, trust given through the control channel, and a
  // source with a leading dash, which a command line could read as an option.
  EXPECT_EQ(call("plugin_install", {{"source", "tools"}}).error(),
            "plugin install needs your confirmation to trust the plugin's code");
  EXPECT_EQ(
      call("plugin_install", {{"source", "tools"}, {"trust", true}}, {"main", Caller::Via::Control})
          .error(),
      "plugin install with trust is only allowed from the app window");
  EXPECT_EQ(call("plugin_install", {{"source", "-x"}, {"trust", true}}).error(),
            "plugin source must not start with '-'");
  // Refusing must happen before a process starts; an error reported after the CLI had run would
  // fail here.
  EXPECT_TRUE(cli_runs("plugin").empty()) << "nothing ran for a refused install";

  auto installed = call("plugin_install", {{"source", " tools "}, {"trust", true}});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ((*installed)["name"], "tools");
  EXPECT_EQ((*installed)["message"], "Installed tools from tools. \u00b7 Enabled tools.");
  // Installing takes two runs, install and then enable, with the typed blanks already removed from
  // the source. Comparing the whole list also rules out extra runs.
  EXPECT_EQ(cli_runs("plugin"),
            (std::vector<std::vector<std::string>>{{"plugin", "install", "tools", "--trust"},
                                                   {"plugin", "enable", "tools"}}));

  ASSERT_TRUE(call("plugin_disable", {{"name", "tools"}}));
  auto list = call("plugins_list");
  ASSERT_TRUE(list) << list.error();
  // A disabled plugin stays in the list and just its flag changes.
  ASSERT_EQ((*list)["plugins"].size(), 1u);
  EXPECT_EQ((*list)["plugins"][0]["enabled"], false);

  auto removed = call("plugin_uninstall", {{"name", "tools"}});
  ASSERT_TRUE(removed) << removed.error();
  // The disable and list calls were recorded too, so the uninstall is looked for at the end.
  EXPECT_EQ(cli_runs("plugin").back(),
            (std::vector<std::string>{"plugin", "uninstall", "tools", "--confirm"}));
  EXPECT_EQ((*call("plugins_list"))["plugins"], json::array());
  // The text comes from the CLI's own failure and is passed on as it is, whereas the blank name
  // below is refused with a message of the command.
  EXPECT_EQ(call("plugin_enable", {{"name", "gone"}}).error(),
            "error: plugin gone is not installed");
  EXPECT_EQ(call("plugin_enable", {{"name", "  "}}).error(), "plugin name required");
}

TEST_F(PluginCommandsTest, AListThatIsNoArrayAnswersItsError) {
  standin.write_config(
      {{"vorrel", {{"commands", {{{"words", {"plugin", "list"}}, {"stdout", "{}"}}}}}}});
  auto list = call("plugins_list");
  // The command itself succeeds. The problem travels in the error field beside an empty plugins
  // array, so a caller that looks just at success would take it for an empty list.
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, Json::parse(R"({"plugins": [], "error": "plugin list JSON is not an array"})"));
}

TEST_F(PluginCommandsTest, AnOldCliCannotValidateAndMarketplacesComeAndGo) {
  // One version below the 0.2.112 that validation needs.
  standin.write_config({{"vorrel", {{"version", "vorrel 0.2.111 (abc)"}}}});
  auto report = call("plugin_validate", {{"pathOrName", "plugins/tools"}});
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["reason"], "cli_too_old");
  EXPECT_EQ((*report)["path"], "plugins/tools");

  // The marketplace is a local folder and has to exist before it is added. Its name in the list,
  // "market", equals the folder name.
  standin.write_file("market/plugins/demo/.vorrel-plugin/plugin.json",
                     R"({"name": "demo", "description": "A demo plugin"})");
  const auto market = (standin.root() / "market").string();
  auto added = call("marketplace_add", {{"source", market}});
  ASSERT_TRUE(added) << added.error();
  auto sources = call("marketplace_list");
  ASSERT_TRUE(sources);
  ASSERT_EQ((*sources)["sources"].size(), 1u);
  EXPECT_EQ((*sources)["sources"][0]["name"], "market");
  auto offered = call("marketplace_available");
  ASSERT_TRUE(offered);
  ASSERT_EQ((*offered)["plugins"].size(), 1u);
  // The description comes from the plugin.json written above, so listing reads the manifests
  // inside the marketplace.
  EXPECT_EQ((*offered)["plugins"][0]["description"], "A demo plugin");
  // The name is matched regardless of case and turned into the source it was added with, so the
  // answer holds the folder path and not the typed MARKET.
  auto removed = call("marketplace_remove", {{"nameOrUrl", "MARKET"}});
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ((*removed)["removed"], market);
  // A marketplace source follows the same two rules as a plugin source: it may not be blank or
  // begin with a dash.
  EXPECT_EQ(call("marketplace_add", {{"source", " "}}).error(), "marketplace source required");
  EXPECT_EQ(call("marketplace_add", {{"source", "-oops"}}).error(),
            "marketplace source must not start with '-'");
}

}  // namespace
}  // namespace vorrel::commands
