// An agent start in the application's agent home writes the agent options there first and
// hands the agent the auto-wake overlay.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "acp_client/acp_support.hpp"
#include "agent_options/wiring.hpp"
#include "support/eventually.hpp"

namespace vorrel::agent_options {
namespace {

using acp_client::test::Json;
using namespace std::chrono_literals;

struct AgentStartOptionsTest : testing::StandinTest {
  Json agent_start() {
    Json found;
    (void)vorrel::testing::eventually([&] {
      for (auto& s : standin.events("start"))
        if (s["argv"].is_array() && !s["argv"].empty() && s["argv"].back() == "stdio") {
          found = s;
          return true;
        }
      return false;
    });
    return found;
  }
  std::string home_file(const char* name) {
    std::ifstream in(standin.data_root() / "agent-home" / name);
    std::stringstream b;
    b << in.rdbuf();
    return b.str();
  }
};

TEST_F(AgentStartOptionsTest, TheStartWritesTheOptionKeysAndTheOverlay) {
  standin.write_scenario(Json::object());
  standin.unset_env("VORREL_CONFIG");
  acp_client::SpawnSettings settings;
  settings.session_data_mode = "independent";
  settings.experimental_memory = true;
  settings.auto_wake_enabled = true;
  settings.subagents_enabled = false;
  settings.todo_gate_enabled = true;
  settings.todo_gate_max_fires_per_prompt = 50;
  acp_client::SpawnOptions options;
  options.permission_policy = "accept_edits";
  auto hooks = acp_client::default_spawn_hooks();
  bool route_prepared = false;
  hooks.prepare_agent_home =
      [&](const std::string&, const acp_client::SpawnSettings&,
          const acp_client::SpawnOptions&) -> std::expected<void, std::string> {
    route_prepared = true;
    return {};
  };
  install_spawn_hooks(hooks);

  auto agent = acp_client::test::spawn_standin(standin.root().string(), options, settings, hooks);
  const auto start = agent_start();
  EXPECT_TRUE(route_prepared) << "the route's preparation still runs";
  EXPECT_EQ(start["env"].value("VORREL_CONFIG", Json()), R"({"features":{"auto_wake":true}})");
  const auto config = home_file("config.toml");
  for (const char* line :
       {"[memory]\nenabled = true\n", "[subagents]\nenabled = false\n",
        "todo_gate_max_fires_per_prompt = 20\n", "auto_wake_enabled = true\n",
        "permission_mode = \"acceptEdits\"\n", "two_pass_compaction_enabled = false\n",
        "subagent_worktree_snapshot_enabled = false\n"})
    EXPECT_NE(config.find(line), std::string::npos) << line << " in\n" << config;
  EXPECT_NE(home_file(".claude/settings.json").find("\"acceptEdits\""), std::string::npos);
  acp_client::test::run(acp_client::kill_agent(agent.connection));
}

TEST_F(AgentStartOptionsTest, TheSharedHomeIsNeverWritten) {
  standin.write_scenario(Json::object());
  acp_client::SpawnSettings settings;
  settings.session_data_mode = "shared";
  settings.experimental_memory = true;
  auto hooks = acp_client::default_spawn_hooks();
  install_spawn_hooks(hooks);
  auto agent = acp_client::test::spawn_standin(standin.root().string(), {}, settings, hooks);
  (void)agent_start();
  EXPECT_FALSE(std::filesystem::exists(standin.home() / ".vorrel" / "config.toml"));
  EXPECT_FALSE(std::filesystem::exists(standin.data_root() / "agent-home" / "config.toml"));
  acp_client::test::run(acp_client::kill_agent(agent.connection));
}

// A permission-mode write that fails stops the start only when it would have tightened the mode
// the agent home holds (or that mode cannot be read); the agent must not run looser than chosen.
TEST_F(AgentStartOptionsTest, AFailedStricterPermissionModeWriteStopsTheStart) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool config_is_folder;  // else `.claude` is a file, so the second write fails
    const char* held;       // config.toml's text when it is a file
    const char* policy;
    const char* refusal;  // nullptr: the start goes on
  };
  const Case cases[] = {
      {"unreadable file, stricter", true, "", "ask",
       R"(permission mode "default" could not be written)"},
      {"unreadable file, loosest", true, "", "always_approve", nullptr},
      {"yolo held, stricter", false, "[ui]\npermission_mode = \"default\"\nyolo = true\n",
       "accept_edits", R"(it holds the looser mode "always-approve")"},
      {"auto held, dont ask", false, "[ui]\npermission_mode = \"auto\"\n", "dont_ask",
       R"(permission mode "dontAsk" could not be written)"},
      {"same mode", false, "[ui]\npermission_mode = \"acceptEdits\"\n", "accept_edits", nullptr},
      {"looser mode", false, "", "always_approve", nullptr},
  };
  standin.write_scenario(Json::object());
  const auto home = standin.data_root() / "agent-home";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home);
    fs::create_directories(home);
    if (c.config_is_folder) {
      fs::create_directories(home / "config.toml" / "inside");
    } else {
      std::ofstream(home / "config.toml") << c.held;
      std::ofstream(home / ".claude") << "a file where the folder belongs";
    }
    acp_client::SpawnSettings settings;
    settings.session_data_mode = "independent";
    acp_client::SpawnOptions options;
    options.permission_policy = c.policy;
    auto hooks = acp_client::default_spawn_hooks();
    install_spawn_hooks(hooks);
    auto spawned = acp_client::test::run(acp_client::spawn_agent(
        acp_client::test::runtime().executor(), acp_client::test::standin_cli(),
        standin.root().string(), std::move(options), std::move(settings), std::move(hooks)));
    if (!c.refusal) {
      ASSERT_TRUE(spawned.has_value()) << spawned.error().message;
      acp_client::test::run(acp_client::kill_agent(spawned->connection));
      continue;
    }
    ASSERT_FALSE(spawned.has_value());
    EXPECT_EQ(spawned.error().code, acp_client::SessionErrorCode::CONNECT_FAILED);
    EXPECT_NE(spawned.error().message.find(c.refusal), std::string::npos)
        << spawned.error().message;
    const auto write_error = c.config_is_folder ? "is not a file" : "settings.json";
    EXPECT_NE(spawned.error().message.find(write_error), std::string::npos)
        << spawned.error().message;
  }
}

}  // namespace
}  // namespace vorrel::agent_options
