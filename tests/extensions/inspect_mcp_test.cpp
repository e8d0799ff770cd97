// The MCP server list of Settings: the agent CLI's inspection joined with the plugins' servers
// and the switches, and the plugin scan it reads.
#include "extensions/mcp_inspect.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "extensions/mcp_discovery.hpp"
#include "extensions/mcp_plugins.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"

namespace vorrel::extensions::mcp_inspect {
namespace {

using nlohmann::json;

// Each test starts with three server names from four definitions: fs is both in the user's config
// and in the plugin, while signin and web are only in the plugin.
class InspectMcpTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    const auto root = standin.root().string();
    // Both files are empty, so only their places count: a server under dist/mcp with a script next
    // door under dist/scripts.
    standin.write_file("p/dist/mcp/server.mjs", "");
    standin.write_file("p/dist/scripts/agora-api.mjs", "");
    // The enabled entry equals the name in the plugin's manifest, while its directory is just
    // called tools.
    standin.write_file("home/.vorrel/config.toml",
                       "[plugins]\nenabled = [\n  \"market/tools\",\n]\n\n[mcp_servers.fs]\n"
                       "command = \"npx\"\n");
    standin.write_file("home/.vorrel/plugins/tools/.vorrel-plugin/plugin.json",
                       R"({"name": "market/tools"})");
    // The command "shadowed" would show up in a target if the plugin's fs ever won over the
    // configured npx. The placeholder and the capitals in "HTTP" are there to be expanded and
    // folded.
    standin.write_file(
        "home/.vorrel/plugins/tools/.mcp.json",
        json{{"mcpServers",
              {{"signin",
                {{"command", "${VORREL_PLUGIN_ROOT}/bin/run"},
                 {"args", {root + "/p/dist/mcp/server.mjs"}}}},
               {"fs", {{"command", "shadowed"}}},
               {"web", {{"url", "https://web.example/mcp"}, {"transport", "HTTP"}}}}}}
            .dump());
  }
};

TEST_F(InspectMcpTest, WithoutACliThePluginServersAreStillListed) {
  standin.set_env("PATH", (standin.root() / "empty").string());
  auto s = store::load_settings();
  s.manual_cli_path = (standin.root() / "missing" / "vorrel").string();
  ASSERT_TRUE(store::save_settings(s));
  // Neither the config nor the plugin says anything about web being off, so the false expected
  // below can only come from this file.
  standin.write_file("data/extensions.json", R"({"mcp": {"web": false}})");
  const auto reply = core::records::to_json(inspect_mcp_reply(run_inspect_json(std::nullopt)));
  EXPECT_EQ(reply["error"], "Vorrel Build CLI not found");
  // The fixed indexes below rely on name order: fs, signin, web.
  ASSERT_EQ(reply["servers"].size(), 3u);
  const auto& signin = reply["servers"][1];
  EXPECT_EQ(signin["name"], "signin");
  // The plugin's JSON never says agora-api. The fixture's only trace of it is the script
  // dist/scripts/agora-api.mjs, beside the dist/mcp directory that the server's argument points
  // into.
  EXPECT_EQ(signin["authKind"], "agora-api");
  EXPECT_EQ(signin["pluginName"], "market/tools");
  // The target is the command and its arguments joined by spaces, after the placeholder has become
  // the plugin's own directory.
  EXPECT_EQ(signin["target"].get<std::string>(),
            (standin.home() / ".vorrel/plugins/tools/bin/run").string() + " " +
                (standin.root() / "p/dist/mcp/server.mjs").string());
  EXPECT_EQ(reply["servers"][2]["target"], "https://web.example/mcp");
  EXPECT_EQ(reply["servers"][2]["transport"], "http");
  EXPECT_EQ(reply["servers"][2]["enabled"], false);
  // With no inspection the key is left out altogether, which differs from the null that a badly
  // typed status gives.
  EXPECT_FALSE(reply["servers"][2].contains("compatibilityStatus"));
}

TEST_F(InspectMcpTest, TheInspectedRowsComeFirstAndClaimTheirPluginServers) {
  // The spaces around the path must be gone before it becomes the working directory; the recorded
  // cwd below is compared with the bare root.
  const auto reply = core::records::to_json(
      inspect_mcp_reply(run_inspect_json(" " + standin.root().string() + " ")));
  EXPECT_FALSE(reply.contains("error")) << reply.dump();
  ASSERT_EQ(reply["servers"].size(), 3u) << reply.dump();
  const auto& fs = reply["servers"][0];
  EXPECT_EQ(fs["name"], "fs");
  // Plugin rows are claimed by name alone: the row keeps npx from the inspection, yet is labelled
  // as the plugin's. When the inspection fails, the same fs is listed with the vendor "config".
  EXPECT_EQ(fs["fromPlugin"], true) << "a plugin server has the same name";
  EXPECT_EQ(fs["vendor"], "plugin");
  EXPECT_EQ(fs["compatibilityStatus"], "compatible");
  EXPECT_EQ(fs["target"], "npx");
  const auto starts = standin.events("start");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back()["cwd"], standin.root().string());
  EXPECT_EQ(starts.back()["env"]["VORREL_HOME"], (standin.home() / ".vorrel").string());
}

// The configured servers are what every chat is given, so a CLI that cannot inspect (an older
// one answers exit 2) must not empty the list: the rows stand, and the CLI's words beside them.
TEST_F(InspectMcpTest, AFailedInspectionStillListsTheConfiguredServers) {
  standin.write_config({{"vorrel",
                         {{"commands",
                           {{{"words", {"inspect"}},
                             {"stderr", "error: unrecognized subcommand 'inspect'"},
                             {"exit", 2}}}}}}});
  // The app's own agent home, whose config.toml joins the user's.
  auto settings = store::load_settings();
  settings.session_data_mode = "independent";
  ASSERT_TRUE(store::save_settings(settings));
  standin.write_file("data/agent-home/config.toml",
                     "[mcp_servers.docs]\nurl = \"https://docs.example/mcp\"\n\n"
                     "[mcp_servers.cat]\ncommand = \"/usr/bin/cat\"\nargs = [\"-u\"]\n");
  standin.write_file("data/extensions.json", R"({"mcp": {"cat": false}})");
  const auto reply = core::records::to_json(inspect_mcp_reply(run_inspect_json(std::nullopt)));
  EXPECT_EQ(reply["error"], "error: unrecognized subcommand 'inspect'");
  std::vector<std::string> rows;
  // Joining five fields into one string lets a single comparison check the order, the number of
  // rows and their contents.
  for (const auto& s : reply["servers"])
    rows.push_back(s["name"].get<std::string>() + "|" + s["transport"].get<std::string>() + "|" +
                   s["target"].get<std::string>() + "|" + s["vendor"].get<std::string>() + "|" +
                   (s["enabled"].get<bool>() ? "on" : "off"));
  // Rows from all sources are sorted together by name: cat and docs from the app's home, fs from
  // the user's config, signin and web from the plugin. docs gives no transport and gets http from
  // having a url.
  EXPECT_EQ(rows,
            (std::vector<std::string>{
                "cat|stdio|/usr/bin/cat -u|config|off",
                "docs|http|https://docs.example/mcp|config|on", "fs|stdio|npx|config|on",
                "signin|stdio|" + (standin.home() / ".vorrel/plugins/tools/bin/run").string() +
                    " " + (standin.root() / "p/dist/mcp/server.mjs").string() + "|plugin|on",
                "web|http|https://web.example/mcp|plugin|on"}));
}

TEST_F(InspectMcpTest, AHangingInspectionIsKilledAtItsLimit) {
  standin.write_config({{"vorrel", {{"commands", {{{"words", {"inspect"}}, {"hang", true}}}}}}});
  const auto outcome = run_inspect_json(std::nullopt, 1);
  EXPECT_EQ(outcome.error, "vorrel inspect timed out after 1s");
  std::vector<pid_t> inspections;
  for (const auto& start : standin.events("start"))
    if (start["argv"] == json::array({"inspect", "--json"}))
      inspections.push_back(start["pid"].get<pid_t>());
  ASSERT_EQ(inspections.size(), 1u);
  // Signal 0 delivers nothing and only asks whether the process exists. A killed child that nobody
  // has waited for still exists, so this needs it to be reaped as well.
  EXPECT_NE(::kill(inspections[0], 0), 0) << "the inspection is not left running";
}

TEST(InspectMcpRows, FromTheInspectionDocument) {
  // The presence of mcpServers decides, not its type: an object there gives no rows and "a" under
  // mcp is not read. In the second case four entries give one name: " a " is trimmed, while 3, "x"
  // and the blank name are dropped.
  const struct {
    const char* what;
    std::string doc;
    std::vector<std::string> names;
  } cases[] = {
      {"mcpServers not an array blocks mcp", R"({"mcpServers": {}, "mcp": [{"name": "a"}]})", {}},
      {"mcp when mcpServers is absent",
       R"({"mcp": [{"name": " a "}, {"name": 3}, "x", {"name": " "}]})",
       {"a"}},
      {"equal names kept", R"({"mcpServers": [{"name": "a"}, {"name": "a"}]})", {"a", "a"}},
  };
  for (const auto& c : cases) {
    InspectOutcome outcome{json::parse(c.doc), std::nullopt};
    std::vector<std::string> names;
    const auto reply = core::records::to_json(inspect_mcp_reply(outcome));
    // The reply can also hold plugin servers that the document does not name, so those rows are
    // left out of the comparison.
    for (const auto& s : reply["servers"])
      if (!s["fromPlugin"].get<bool>()) names.push_back(s["name"]);
    EXPECT_EQ(names, c.names) << c.what;
  }
  const auto reply = core::records::to_json(inspect_mcp_reply(
      {json::parse(R"({"mcp": [{"name": "b", "transport": " x ", "compatibilityStatus": 1,
                                 "compatibility_status": "ok"}]})"),
       std::nullopt}));
  // Names are trimmed, but the transport is passed on exactly as the document has it.
  EXPECT_EQ(reply["servers"][0]["transport"], " x ");
  // The first spelling is present but is a number, so the answer is null and the "ok" under the
  // second spelling is not used.
  EXPECT_EQ(reply["servers"][0]["compatibilityStatus"], nullptr) << "a non-string still blocks";
}

TEST(PluginMcp, LocalRootAndNameLists) {
  using extensions::McpServerEntry;
  // Only the arguments are filled in, so the root has to be found from them alone.
  auto root_of = [](std::vector<std::string> args) {
    McpServerEntry e;
    e.args = std::move(args);
    return plugin_mcp::local_root(e);
  };
  // The root is the directory that holds mcp, so two levels are dropped from
  // /p/dist/mcp/server.mjs.
  EXPECT_EQ(root_of({"/p/dist/mcp/server.mjs"}), std::filesystem::path("/p/dist"));
  EXPECT_EQ(root_of({"--dir", ".", "/p/mcp/server.js"}), std::nullopt) << "the dot ends the search";
  // A path whose directory is not mcp is passed over and the search goes on, unlike the lone dot
  // above.
  EXPECT_EQ(root_of({"--stdio", "/p/other/server.js", "/q/mcp/server.js"}),
            std::filesystem::path("/q"));
  // An empty path is still a found root and is not the same answer as nullopt.
  EXPECT_EQ(root_of({"mcp/server.js"}), std::filesystem::path(""));

  // Only the first list counts: it mixes both quote styles and gives a and m/B. disabled and
  // [plugins.x] are other lists, and the second enabled list is cut off by [other] before it
  // closes, so "d" is not taken.
  const std::string config =
      "[plugins]\nenabled = ['a', \"m/B\"]\ndisabled = [\"c\"]\n[plugins.x]\nenabled = [\"no\"]\n"
      "[plugins]\nenabled = [\n\"d\",\n[other]\n";
  EXPECT_EQ(extensions::read_plugin_name_list(config, "enabled"),
            (std::set<std::string>{"a", "m/B"}));
  // A name matches the whole entry or the part after its slash, ignoring case. "ools" ends
  // market/tools but does not start at the slash, so it fails.
  const std::set<std::string> listed{"market/tools", "Other"};
  EXPECT_TRUE(extensions::plugin_name_listed(listed, "tools"));
  EXPECT_TRUE(extensions::plugin_name_listed(listed, "other"));
  EXPECT_FALSE(extensions::plugin_name_listed(listed, "ools"));
  EXPECT_FALSE(extensions::plugin_name_listed(listed, " "));
}

TEST(McpDiscovery, ListAnswersAndUrlHosts) {
  // No list and an empty list look alike after this helper, which is why the missing case is
  // checked on the optional itself.
  auto names = [](const std::optional<std::vector<extensions::McpServerEntry>>& list) {
    std::vector<std::string> out;
    if (list)
      for (const auto& e : *list) out.push_back(e.name + ":" + e.transport.value_or("-"));
    return out;
  };
  using extensions::servers_from_mcp_list;
  EXPECT_EQ(names(servers_from_mcp_list(json::parse(R"([{"name": " a ", "url": "u"}])"))),
            (std::vector<std::string>{"a:http"}));
  // Here a key of the wrong type is passed over: servers is 1, so mcpServers is read. An entry
  // with neither url nor command stays, without a transport.
  EXPECT_EQ(
      names(servers_from_mcp_list(json::parse(
          R"({"servers": 1, "mcpServers": [{"name": "b", "command": "c"}, {"name": "n"}]})"))),
      (std::vector<std::string>{"b:stdio", "n:-"}));
  EXPECT_FALSE(servers_from_mcp_list(json::parse(R"({"x": []})")));
  // The pointer leads into a temporary that lives only until the end of this statement, so it is
  // good for this one call.
  const auto env = extensions::json_object_as_text_map(
      &json::parse(R"({"env": {"P": 8080, "B": true, "N": null}})")["env"]);
  // Numbers and booleans become their text, and a null value drops its key.
  EXPECT_EQ(env, (std::map<std::string, std::string>{{"B", "true"}, {"P", "8080"}}));

  // The single target becomes a url or a command. SSE makes "local" a url, no transport makes it a
  // command, and an https target is a url even when the transport says stdio.
  const auto inspected = extensions::servers_from_inspection(
      json::parse(R"({"mcp": [{"name": "s", "transport": "SSE", "target": "local"},
                             {"name": "t", "target": "local"},
                             {"name": "u", "transport": "stdio", "target": "https://x"}]})"));
  ASSERT_EQ(inspected.size(), 3u);
  EXPECT_EQ(inspected[0].url, "local");
  EXPECT_EQ(inspected[1].command, "local");
  EXPECT_EQ(inspected[2].url, "https://x");

  // The first case trims the spaces, drops everything up to the last @, then the port and path,
  // and lowers the case. The scheme itself must be lower case, and an empty host gives no answer.
  const struct {
    const char* url;
    std::optional<std::string> host;
  } hosts[] = {
      {" https://u@p@Host.Example:443/path?q ", "host.example"},
      {"HTTPS://host", std::nullopt},
      {"ftp://host", std::nullopt},
      {"https://", std::nullopt},
      {"http://h#x", "h"},
  };
  for (const auto& h : hosts) EXPECT_EQ(extensions::mcp_url_host(h.url), h.host) << h.url;
}

}  // namespace
}  // namespace vorrel::extensions::mcp_inspect
