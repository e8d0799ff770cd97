// The sign-in of a plugin MCP server through the plugin's own script: the arguments it gets,
// the secrets it gets only through its environment, the status read after a change, the limit.
#include <signal.h>

#include <thread>

#include "extensions/mcp_sign_in.hpp"
#include "mcp_oauth/oauth_fixture.hpp"

namespace vorrel::extensions::mcp_sign_in {
namespace {

using nlohmann::json;
using vorrel::mcp_oauth::test::read_text;

class PluginSignInTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    const std::string server =
        std::string(VORREL_SOURCE_DIR) + "/tests/fixtures/agora_plugin/dist/mcp/server.mjs";
    standin.write_file("home/.vorrel/config.toml", "[plugins]\nenabled = [\"market/agora\"]\n");
    standin.write_file("home/.vorrel/plugins/agora/.vorrel-plugin/plugin.json",
                       R"({"name": "market/agora"})");
    standin.write_file(
        "home/.vorrel/plugins/agora/.mcp.json",
        json{{"mcpServers", {{"agora", {{"command", "node"}, {"args", {server}}}}}}}.dump());
    standin.set_env("AGORA_STATE_FILE", (standin.root() / "state.json").string());
    standin.set_env("AGORA_RECORD_FILE", runs_file().string());
  }
  void TearDown() override { set_limits({}); }
  std::filesystem::path runs_file() const { return standin.root() / "runs.jsonl"; }
  std::vector<json> runs() const { return vorrel::testing::read_json_lines(runs_file()); }
};

TEST_F(PluginSignInTest, SecretsReachTheScriptOnlyThroughItsEnvironment) {
  const auto before = plugin_mcp_auth_status_command({" agora "});
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ(before->authorized, false);
  EXPECT_EQ(before->auth_kind, "agora-api");

  const auto oauth2 = plugin_mcp_auth_oauth2_command({"agora", " id1 ", " s3cret "});
  ASSERT_TRUE(oauth2) << oauth2.error();
  EXPECT_EQ(oauth2->authorized, true) << "the answer is the status read after the change";
  EXPECT_EQ(oauth2->method, "oauth2");

  const auto keys = plugin_mcp_auth_save_tokens_command({"agora", "k", " ks ", "t", "ts"});
  ASSERT_TRUE(keys) << keys.error();
  EXPECT_EQ(keys->method, "oauth1");
  EXPECT_EQ(keys->username, "key-user");

  const auto out = plugin_mcp_auth_logout_command({"agora"});
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->authorized, false);

  std::vector<json> changes;
  for (const auto& run : runs())
    if (run["args"][0] != "status") changes.push_back(run);
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]["args"], json({"login", "--oauth2", "--no-prompt", "--client-id", "id1"}));
  EXPECT_EQ(changes[0]["env"], json({{"AGORA_CLIENT_SECRET", "s3cret"}}));
  EXPECT_EQ(changes[1]["args"],
            json({"login", "--tokens", "--no-prompt", "--api-key", "k", "--access-token", "t"}));
  EXPECT_EQ(changes[1]["env"],
            json({{"AGORA_API_SECRET", "ks"}, {"AGORA_ACCESS_TOKEN_SECRET", "ts"}}));
  EXPECT_EQ(changes[2]["args"], json({"logout"}));
  for (const auto& run : runs())
    for (const char* secret : {"s3cret", "ks", "ts"})
      EXPECT_EQ(run["args"].dump().find(secret), std::string::npos) << run.dump();
}

TEST_F(PluginSignInTest, NamesAreCheckedBeforeAnyRun) {
  EXPECT_EQ(plugin_mcp_auth_status_command({"  "}).error(), "server name required");
  EXPECT_EQ(plugin_mcp_auth_logout_command({" "}).error(), "server name required");
  EXPECT_EQ(plugin_mcp_auth_logout_command({"Agora"}).error(), "plugin MCP 'Agora' not found");
  EXPECT_EQ(plugin_mcp_auth_oauth2_command({" nope ", "i", std::nullopt}).error(),
            "plugin MCP 'nope' not found");
  EXPECT_TRUE(runs().empty());
}

TEST_F(PluginSignInTest, ASleepingScriptIsStoppedAtItsLimit) {
  standin.set_env("AGORA_FIXTURE_SLEEP", "1");
  SignInLimits limits;
  limits.oauth2_secs = 1;
  set_limits(limits);
  EXPECT_EQ(plugin_mcp_auth_oauth2_command({"agora", "i", "s"}).error(),
            "agora-api auth timed out after 1s");
  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  const pid_t pid = all[0]["pid"].get<pid_t>();
  EXPECT_NE(::kill(pid, 0), 0) << "node is gone";
}

}  // namespace
}  // namespace vorrel::extensions::mcp_sign_in
