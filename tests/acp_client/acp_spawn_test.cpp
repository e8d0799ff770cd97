// The agent's command line and environment as the stand-in recorded them, the version gates,
// and agents reached over SSH and TCP.
#include <algorithm>
#include <thread>

#include "acp_client/handshake.hpp"
#include "acp_client/prompt.hpp"
#include "acp_client/session_open.hpp"
#include "acp_support.hpp"
#include "support/eventually.hpp"

namespace vorrel::acp_client::test {
namespace {

// Starts agents through spawn_agent, directly or by way of spawn_standin, and judges each spawn
// mainly by the transcript the started process leaves behind. Settings go in first, then comes the
// spawn, then last_start waits for the record, and kill_agent ends the connection. One transcript
// serves a whole test, so the table-driven tests clear it before each spawn; otherwise last_start
// could hand back an earlier case's record. The SSH and TCP tests go on through handshake and
// prompt on the same connection.
struct AcpSpawnTest : testing::StandinTest {
  std::string cwd() { return standin.root().string(); }
  // The agent's own start record (the version probe records one too).
  Json last_start() {
    // Stays null if no such record turns up before the wait ends; argv_of then throws on it and
    // the test fails.
    Json found;
    (void)vorrel::testing::eventually([&] {
      // A last argument of "stdio" marks the agent's run. The first match is taken, so the
      // transcript must hold no earlier spawn when this is called.
      for (auto& s : standin.events("start"))
        if (s["argv"].is_array() && !s["argv"].empty() && s["argv"].back() == "stdio") {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  void use_version(const std::string& line) { standin.set_env("VORREL_STANDIN_VERSION", line); }
};

std::vector<std::string> argv_of(const Json& start) {
  return start["argv"].get<std::vector<std::string>>();
}

// Matches seq as one unbroken run in order, so {"--sandbox", "workspace"} proves that the value
// follows its flag, which two separate lookups would not. A one-element seq is a plain presence
// check.
bool has_seq(const std::vector<std::string>& argv, const std::vector<std::string>& seq) {
  return std::search(argv.begin(), argv.end(), seq.begin(), seq.end()) != argv.end();
}

TEST_F(AcpSpawnTest, ArgumentsAndEnvironmentFollowTheSettings) {
  use_version("vorrel 0.2.151 (abc)");
  SpawnSettings segments;
  // Case and outer spaces must not matter: the argument and the variable are both expected as
  // "segments", and "Balanced" likewise becomes "balanced".
  segments.compaction_mode = " SEGMENTS ";
  segments.compaction_detail = "Balanced";
  segments.subagents_enabled = false;
  segments.experimental_memory = true;
  // Entries are split at commas, trimmed and joined again, with repeats dropped whatever their
  // case and the first spelling kept: Read, Bash, bash, Edit becomes "Read,Bash,Edit".
  segments.allowed_tools = {"Read, Bash", "bash,Edit"};
  segments.preferred_agent = "Reviewer";
  // Above the ceiling: 500 is expected to arrive as "--max-turns 200".
  segments.max_agent_turns = 500;
  segments.plan_enabled = false;
  SpawnOptions bypass;
  // Contradicts the plan mode set next. The policy wins, giving "--permission-mode
  // bypassPermissions" together with "--always-approve".
  bypass.permission_policy = "Always-Approve";
  bypass.mode = "plan";
  bypass.model = "vorrel-4.6";
  bypass.effort = "high-1.5";
  // Trimming makes the first two equal and the third is blank, so a single "--plugin-dir plug"
  // remains.
  bypass.plugin_dirs = {" plug ", "plug", ""};
  bypass.sandbox = "  ";

  SpawnSettings plain;
  plain.sandbox_profile = "OFF";
  SpawnOptions plan_ask;
  plan_ask.mode = "  PLAN ";
  plan_ask.effort = "-bad";

  // Each list in present must occur unbroken, so it fixes order as well as presence; other
  // arguments may stand between two lists.
  struct Case {
    std::string name;
    SpawnOptions options;
    SpawnSettings settings;
    std::vector<std::vector<std::string>> present;
    std::vector<std::string> absent;
    std::map<std::string, Json> env;  // null: unset
  } cases[] = {
      {"segments, bypass, tools",
       bypass,
       segments,
       {{"--no-auto-update", "--compaction-mode", "segments", "--compaction-detail", "balanced",
         "--permission-mode", "bypassPermissions", "--sandbox", "workspace", "--max-turns", "200"},
        {"--tools", "Read,Bash,Edit"},
        {"--no-plan", "--agent", "Reviewer", "--no-subagents", "--experimental-memory", "agent",
         "--no-leader", "--model", "vorrel-4.6", "--reasoning-effort", "high-1.5",
         "--always-approve", "--plugin-dir", "plug", "stdio"}},
       {"--disallowed-tools", "--no-memory"},
       {{"VORREL_COMPACTION_MODE", "segments"},
        {"VORREL_COMPACTION_DETAIL", "balanced"},
        {"VORREL_SUBAGENTS", "0"},
        {"VORREL_MEMORY", "1"},
        {"VORREL_SANDBOX", "workspace"},
        {"VORREL_CLAUDE_MCPS_ENABLED", "false"},
        {"VORREL_CURSOR_MCPS_ENABLED", "false"},
        {"VORREL_SUBAGENT_WORKTREE_SNAPSHOT", "0"}}},
      {"plan mode, sandbox off, bad effort",
       plan_ask,
       plain,
       {{"--compaction-mode", "summary", "--permission-mode", "plan"},
        {"--no-memory", "agent", "--no-leader", "stdio"}},
       {"--sandbox", "--compaction-detail", "--reasoning-effort", "--always-approve", "--max-turns",
        "--no-subagents", "--model"},
       {{"VORREL_COMPACTION_MODE", "summary"},
        {"VORREL_COMPACTION_DETAIL", nullptr},
        {"VORREL_SANDBOX", nullptr},
        {"VORREL_SUBAGENTS", nullptr},
        {"VORREL_MEMORY", "0"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin.clear_transcript();
    standin.write_scenario(Json::object());
    auto agent = spawn_standin(cwd(), c.options, c.settings);
    auto start = last_start();
    auto argv = argv_of(start);
    for (const auto& seq : c.present) EXPECT_TRUE(has_seq(argv, seq)) << start["argv"].dump();
    for (const auto& flag : c.absent)
      EXPECT_EQ(std::count(argv.begin(), argv.end(), flag), 0) << flag;
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--plugin-dir"),
              c.options.plugin_dirs.empty() ? 0 : 1);
    for (const auto& [name, value] : c.env) {
      if (value.is_null())
        EXPECT_FALSE(start["env"].contains(name)) << name;
      else
        EXPECT_EQ(start["env"].value(name, Json()), value) << name;
    }
    EXPECT_EQ(start["env"]["VORREL_HOME"], (standin.data_root() / "agent-home").string());
    EXPECT_EQ(start["cwd"], cwd());
    run(kill_agent(agent.connection));
  }
}

// The versions stand in pairs on either side of a threshold: 0.2.111 is refused and 0.2.112 runs,
// 0.2.116 lacks the compaction flags and 0.2.117 has them.
TEST_F(AcpSpawnTest, VersionGates) {
  struct Case {
    std::string version;
    bool refused, sandbox, compaction_flags, snapshot_env;
  } cases[] = {
      {"vorrel 0.2.111 (x)", true, false, false, false},
      {"vorrel 0.2.112 (x)", false, true, false, false},
      {"vorrel 0.2.116 (x)", false, true, false, false},
      {"vorrel 0.2.117 (x)", false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    standin.clear_transcript();
    use_version(c.version);
    standin.write_scenario(Json::object());
    // Called directly because spawn_standin turns a refusal into a runtime_error, which would lose
    // the error code.
    auto spawned = run(spawn_agent(runtime().executor(), standin_cli(), cwd(), {}, {}));
    if (c.refused) {
      ASSERT_FALSE(spawned);
      EXPECT_EQ(spawned.error().code, SessionErrorCode::CLI_TOO_OLD);
      EXPECT_EQ(spawned.error().message, "vorrel CLI 0.2.111 is older than the required 0.2.112");
      continue;
    }
    ASSERT_TRUE(spawned) << spawned.error().message;
    auto start = last_start();
    auto argv = argv_of(start);
    EXPECT_EQ(has_seq(argv, {"--sandbox", "workspace"}), c.sandbox);
    EXPECT_EQ(has_seq(argv, {"--compaction-mode"}), c.compaction_flags);
    EXPECT_EQ(start["env"].contains("VORREL_SUBAGENT_WORKTREE_SNAPSHOT"), c.snapshot_env);
    EXPECT_EQ(start["env"].contains("VORREL_TWO_PASS_COMPACTION"), c.snapshot_env);
    run(kill_agent(spawned->connection));
  }
  // No readable version: the spawn goes on, the two variables are set, the flags are not.
  SpawnHooks unknown = default_spawn_hooks();
  unknown.cli_version = [](const std::string&) { return std::optional<std::string>(); };
  standin.clear_transcript();
  auto agent = spawn_standin(cwd(), {}, {}, unknown);
  auto start = last_start();
  EXPECT_FALSE(has_seq(argv_of(start), {"--compaction-mode"}));
  EXPECT_TRUE(start["env"].contains("VORREL_TWO_PASS_COMPACTION"));
  run(kill_agent(agent.connection));
}

TEST_F(AcpSpawnTest, SshAgentOpensASessionAndRunsAPrompt) {
  standin.write_scenario(Json::object());
  SpawnOptions options;
  options.ssh_alias = "devbox";
  options.model = "my-provider/model";
  SpawnHooks hooks = default_spawn_hooks();
  // With the hook claiming this prefix, the model name does not reach the remote agent as given:
  // argv is expected to hold "vorrel-4.6" and no "--agent-profile".
  hooks.is_provider_model = [](const std::string& m) { return m.starts_with("my-provider/"); };
  auto agent = spawn_standin("~/project", options, {}, hooks);
  EXPECT_EQ(agent.connection->program, "vorrel");
  auto opened = run(handshake_and_open(agent.connection, std::nullopt, false, signed_out()));
  ASSERT_TRUE(opened) << opened.error().message;
  auto turn = run(prompt(agent.connection, opened->session_id, "over ssh"));
  ASSERT_TRUE(turn) << turn.error().message;
  auto ssh = standin.events("ssh", "ssh");
  ASSERT_FALSE(ssh.empty());
  EXPECT_EQ(ssh[0]["alias"], "devbox");
  // BatchMode makes ssh fail instead of asking for a password, and strict checking refuses a host
  // whose key is not already known.
  EXPECT_EQ(ssh[0]["ssh_config"].value("batchmode", ""), "yes");
  EXPECT_EQ(ssh[0]["ssh_config"].value("stricthostkeychecking", ""), "yes");
  Json agent_start;
  // No wait is needed, since an answered prompt means the agent has started. The last matching
  // record wins here.
  for (auto& s : standin.events("start"))
    if (s["argv"].dump().find("stdio") != std::string::npos) agent_start = s;
  auto argv = argv_of(agent_start);
  EXPECT_TRUE(has_seq(argv, {"--model", "vorrel-4.6"}));
  EXPECT_TRUE(has_seq(argv, {"agent", "--leader"}) || has_seq(argv, {"agent", "--no-leader"}));
  EXPECT_FALSE(agent_start["env"].contains("VORREL_HOME"));
  EXPECT_EQ(std::count(argv.begin(), argv.end(), "--agent-profile"), 0);
  run(kill_agent(agent.connection));
}

TEST_F(AcpSpawnTest, TcpAgentOpensASessionAndRunsAPrompt) {
  standin.write_scenario(Json::object());
  // Port 0 lets the system pick a free port; the server reports its choice as JSON, which has to
  // be read before the address can be built.
  auto server = testing::ChildProcess::spawn({standin_cli(), "--listen", "127.0.0.1:0"});
  auto ready = server.read_json(20s);
  ASSERT_TRUE(ready);
  std::string addr = "127.0.0.1:" + std::to_string((*ready)["port"].get<int>());
  SpawnSettings settings;
  settings.acp_server_addr = "  " + addr + " ";
  // The path is meant to lead to no program, so success shows that a configured server address
  // does without the local CLI.
  auto spawned = run(spawn_agent(runtime().executor(), "/nonexistent/cli", cwd(), {}, settings));
  ASSERT_TRUE(spawned) << spawned.error().message;
  EXPECT_EQ(spawned->connection->program, "tcp://" + addr);
  auto opened = run(handshake_and_open(spawned->connection, std::nullopt, false, signed_out()));
  ASSERT_TRUE(opened) << opened.error().message;
  auto turn = run(prompt(spawned->connection, opened->session_id, "over tcp"));
  ASSERT_TRUE(turn) << turn.error().message;
  auto done = wait_event<events::PromptComplete>(spawned->events);
  ASSERT_TRUE(done);
  run(kill_agent(spawned->connection));
  server.close_stdin();

  SpawnSettings closed;
  closed.acp_server_addr = "127.0.0.1:1";
  auto refused = run(spawn_agent(runtime().executor(), "", cwd(), {}, closed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, SessionErrorCode::CLI_NOT_FOUND);
  // Only the prefix is compared, because the reason after it can differ between systems.
  EXPECT_TRUE(refused.error().message.starts_with("failed to connect ACP server 127.0.0.1:1: "))
      << refused.error().message;
}

}  // namespace
}  // namespace vorrel::acp_client::test
