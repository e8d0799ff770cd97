// The Agora API sign-in script of a plugin MCP server: its status, its failures and its limit.
#include "extensions/plugin_mcp.hpp"

#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "support/standin_env.hpp"

namespace vorrel::plugin_mcp {
namespace {

using nlohmann::json;

// Installs one enabled plugin with two MCP servers in separate folders. Only p is given an auth
// script, through script(), so "signin" has a sign-in CLI and "plain" has none.
class AgoraScriptTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    const auto root = standin.root().string();
    standin.write_file("home/.vorrel/config.toml", "[plugins]\nenabled = [\"market/tools\"]\n");
    standin.write_file("home/.vorrel/plugins/tools/.vorrel-plugin/plugin.json",
                       R"({"name": "market/tools"})");
    // The server arguments are absolute paths, and the plugin root is taken from them:
    // <root>/p/mcp/server.mjs gives <root>/p.
    standin.write_file(
        "home/.vorrel/plugins/tools/.mcp.json",
        json{{"mcpServers",
              {{"signin", {{"command", "node"}, {"args", {root + "/p/mcp/server.mjs"}}}},
               {"plain", {{"command", "node"}, {"args", {root + "/q/mcp/server.mjs"}}}}}}}
            .dump());
    standin.write_file("p/mcp/server.mjs", "");
    standin.write_file("q/mcp/server.mjs", "");
  }
  void script(const std::string& body) { standin.write_file("p/scripts/agora-api.mjs", body); }
};

// The script prints a plain line before its JSON, so the reply has to be picked out of mixed
// output.
TEST_F(AgoraScriptTest, StatusReply) {
  script(
      R"js(console.log("notice"); console.log(JSON.stringify({oauth1: {configured: true, username: "ann"}, shortestPath: "s"}));)js");
  // The lookup trims the name, yet the reply carries it exactly as it was asked for.
  const auto status = auth_status(" signin ");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->server, " signin ");
  EXPECT_EQ(status->authorized, true);
  EXPECT_EQ(status->method, "oauth1");
  EXPECT_EQ(status->username, "ann");
  EXPECT_EQ(status->callback, "http://127.0.0.1:8787/callback");
  EXPECT_EQ(status->plugin_root, (standin.root() / "p").string());

  // A known server without a script is a successful answer with has_cli false; only an unknown
  // name is an error.
  const auto none = auth_status("plain");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->has_cli, false);
  EXPECT_EQ(none->method, "none");
  EXPECT_EQ(none->auth_kind, std::nullopt);
  EXPECT_EQ(none->callback, std::nullopt);
  EXPECT_EQ(auth_status("missing").error(), "plugin MCP 'missing' not found");
}

TEST_F(AgoraScriptTest, FailedRunsGiveOneReadableText) {
  // From stderr, the first line is kept without its "Error: " prefix. In the last case the valid
  // first line is not used as a fallback once the later line fails to parse.
  const struct {
    const char* body;
    std::string error;
  } cases[] = {
      {R"js(console.error("Error: bad key\n    at x (node:internal/y)"); process.exit(1);)js",
       "bad key"},
      {R"js(console.log("plain text");)js", "agora-api status was not JSON"},
      {R"js(process.exit(1);)js", "agora-api auth failed"},
      {R"js(console.log('{"a": 1}'); console.log('{broken');)js", "agora-api status was not JSON"},
  };
  for (const auto& c : cases) {
    script(c.body);
    EXPECT_EQ(auth_status("signin").error(), c.error) << c.body;
  }
  // A failed fetch gets a connection message of its own, so only its start is compared.
  script(R"js(console.error("TypeError: fetch failed"); process.exit(1);)js");
  EXPECT_TRUE(auth_status("signin").error().starts_with("无法连接 "));
}

TEST_F(AgoraScriptTest, AScriptPastItsLimitIsStopped) {
  const auto pid_file = standin.root() / "script.pid";
  // The script records its pid before it idles for a minute, far beyond the limit of one second.
  // Dumping the path as JSON gives a quoted and escaped JavaScript string.
  script("import { writeFileSync } from 'fs'; writeFileSync(" + json(pid_file.string()).dump() +
         ", String(process.pid)); setTimeout(() => {}, 60000);");
  EXPECT_EQ(auth_status("signin", 1).error(), "agora-api auth timed out after 1s");
  std::ifstream in(pid_file);
  pid_t pid = 0;
  ASSERT_TRUE(in >> pid);
  // Signal 0 only asks whether the process exists. A killed child that nobody has waited for still
  // exists, so this fails unless the script was reaped as well.
  EXPECT_NE(::kill(pid, 0), 0) << "the script is killed and reaped";
  EXPECT_EQ(run_agora_api_script(standin.root() / "q", {"status"}, 1).error(),
            "this plugin has no scripts/agora-api.mjs auth CLI");
}

TEST(ParseScriptJson, LastJsonLineOrTheWholeText) {
  EXPECT_EQ(parse_script_json(" {\n\"a\": 1\n} "), json({{"a", 1}}));
  EXPECT_EQ(parse_script_json("note\n{\"a\": 1}\n{\"b\": 2}"), json({{"b", 2}}));
  // The whole text is not JSON because of the note, and no single line of the spread object is an
  // object either, so nothing is found.
  EXPECT_EQ(parse_script_json("note\n{\n\"a\": 1\n}"), std::nullopt);
  EXPECT_EQ(parse_script_json("nothing"), std::nullopt);
}

}  // namespace
}  // namespace vorrel::plugin_mcp
