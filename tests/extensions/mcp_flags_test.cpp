// The MCP tables read from the agent configuration's text, the switches written into their
// `enabled` flags, and the settings follow-up hooks of this build wired to both agent-home syncs.
#include "extensions/mcp_flags.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "agent_cli/agent_home_config.hpp"
#include "app/services.hpp"
#include "core/app.hpp"
#include "extensions/mcp_tables.hpp"
#include "models/media_hook.hpp"
#include "providers/providers_fixture.hpp"
#include "session_manager/registry/manager.hpp"
#include "settings/file.hpp"
#include "settings/settings_commands.hpp"

namespace vorrel::extensions {
namespace {

TEST(McpTables, OnlyServersWithACommandOrAUrlAreRead) {
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    std::function<void(const std::vector<McpServerEntry>&)> more;
  } cases[] = {
      {"nothing", "", {}, nullptr},
      {"stdio with args",
       "[mcp_servers.a]\ncommand = \"npx\"\nargs = [\"-y\", \"pkg\"]\n",
       {"a"},
       [](const auto& e) {
         EXPECT_EQ(e[0].transport, "stdio");
         EXPECT_EQ(e[0].args, (std::vector<std::string>{"-y", "pkg"}));
         EXPECT_FALSE(e[0].enabled);
       }},
      {"url before command",
       "[mcp_servers.b]\nurl = \"u\"\ncommand = \"c\"\nenabled = TRUE,\n",
       {"b"},
       [](const auto& e) {
         EXPECT_EQ(e[0].transport, "http");
         EXPECT_EQ(e[0].enabled, true);
       }},
      {"only enabled, only env, another table",
       "[mcp_servers.x]\nenabled = false\n[mcp_servers.y.env]\nK = \"v\"\n[[mcp_servers.z]]\n"
       "url = \"u\"\n",
       {},
       nullptr},
      {"args over lines, a header comment",
       "[mcp_servers.c]\ncommand = \"c\"\nargs = [\n\"a\",\n\"url = x\"]\n[mcp_servers.d] # no\n"
       "url = \"counts for c\"\n",
       {"c"},
       [](const auto& e) {
         EXPECT_EQ(e[0].args, (std::vector<std::string>{"a", "url = x"}));
         EXPECT_EQ(e[0].url, "counts for c");
       }},
      {"sorted, sub-tables joined",
       "[mcp_servers.z.env]\nPORT = 8080\n[mcp_servers.z]\ncommand=z\n"
       "[mcp_servers.m]\nurl='m'\n",
       {"m", "z"},
       [](const auto& e) {
         EXPECT_EQ(e[1].env, (std::map<std::string, std::string>{{"PORT", "8080"}}));
       }},
  };
  for (const auto& c : cases) {
    const auto entries = parse_mcp_servers_toml(c.text);
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
    if (c.more && names == c.names) c.more(entries);
  }
}

class McpFlagsTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  void write_switches(const std::string& json) { write_file(root() / "extensions.json", json); }
  std::string config_text() { return read_file(config()); }
  // A custom main route with official credentials: official-aux injection is ready.
  void make_inject_ready() {
    write_file(config(),
               "[models]\ndefault = \"gw\"\n[model.gw]\nmodel = \"m\"\nbase_url = "
               "\"https://gw.example/v1\"\n" +
                   config_text());
    write_file(root() / "secrets.json", R"({"officialApiKey": "sk-official"})");
    secrets::forget_cached_secrets();
  }
};

constexpr const char* kTables =
    "[mcp_servers.s]\ncommand = \"s\"\n\n[mcp_servers.t]\nurl = \"https://t\"\nenabled = false\n\n"
    "[mcp_servers.official-aux]\ncommand = \"node\"\n";

TEST_F(McpFlagsTest, TheSwitchesSetTheFlagsAndOfficialAuxStaysOn) {
  write_file(config(), kTables);
  write_switches(R"({"mcp": {"s": false, "official-aux": false}, "skills": {}})");
  ASSERT_TRUE(sync_agent_home_mcp_enabled_flags("independent"));
  auto entries = parse_mcp_servers_toml(config_text());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "official-aux");
  EXPECT_EQ(entries[0].enabled, true) << "its own switch does not turn it off";
  EXPECT_EQ(entries[1].enabled, false) << "switched off";
  EXPECT_EQ(entries[2].enabled, true) << "no switch is on";
  EXPECT_NE(config_text().find("url = \"https://t\"\nenabled = true\n"), std::string::npos)
      << "the existing line changed in place";

  make_inject_ready();
  auto settings = store::load_settings();
  settings.official_aux_with_user_mcp = false;
  ASSERT_TRUE(store::save_settings(settings));
  ASSERT_TRUE(official_aux_inject_ready());
  write_switches("{not json");  // unusable: every switch on, which solo mode overrides anyway
  ASSERT_TRUE(sync_agent_home_mcp_enabled_flags("independent"));
  entries = parse_mcp_servers_toml(config_text());
  EXPECT_EQ(entries[0].enabled, true);
  EXPECT_EQ(entries[1].enabled, false) << "official-aux alone";
  EXPECT_EQ(entries[2].enabled, false) << "official-aux alone";
}

TEST_F(McpFlagsTest, TheSharedModeAndABlankFileAreLeftAlone) {
  write_switches(R"({"mcp": {"s": false}})");
  write_file(config(), kTables);
  ASSERT_TRUE(sync_agent_home_mcp_enabled_flags("shared"));
  EXPECT_EQ(config_text(), kTables);
  write_file(config(), "  \n");
  ASSERT_TRUE(sync_agent_home_mcp_enabled_flags("independent"));
  EXPECT_EQ(config_text(), "  \n") << "no table is created";
  EXPECT_FALSE(is_enabled({}, "  "));
  EXPECT_TRUE(is_enabled({{"a", true}}, " b "));
}

// The settings follow-up of this build: both agent-home hooks are wired, and a save that turns
// the auxiliary switch leaves the agent home as the new switch says.
TEST_F(McpFlagsTest, TheFollowUpHooksAreWiredToBothSyncs) {
  core::Runtime runtime{{.workers = 1, .blocking_threads = 1}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app(runtime, states, emitter);
  auto wired = services::default_services(app, SessionManager::create());
  write_file(config(), kTables);
  write_switches(R"({"mcp": {"t": true, "s": false}})");
  make_inject_ready();
  auto with_user = store::load_settings();
  with_user.official_aux_with_user_mcp = true;  // the user's servers beside official-aux
  with_user.session_data_mode = "independent";
  ASSERT_TRUE(store::save_settings(with_user));
  const auto hook = root() / "agent-home" / "hooks" / std::string(official_aux::kHookConfigName);

  for (const auto& sync : wired.subscriptions.listeners(settings::SettingsEvent::HomeSwitches))
    ASSERT_TRUE(sync(with_user));
  auto entries = parse_mcp_servers_toml(config_text());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].enabled, true) << "t switched on";
  EXPECT_TRUE(std::filesystem::exists(hook)) << "installed while injection is ready";

  // Through the settings command: the hooks follow the switch just made, not the one before.
  auto change = [&](bool inject) {
    auto next = store::load_settings();
    next.official_aux_inject = inject;
    return boost::asio::co_spawn(runtime.executor(), settings::set_settings(wired, next),
                                 boost::asio::use_future)
        .get();
  };
  auto off = change(false);
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(std::filesystem::exists(hook)) << "removed once injection is off";
  auto on = change(true);
  ASSERT_TRUE(on) << on.error();
  EXPECT_TRUE(std::filesystem::exists(hook)) << "back once it is on again";
}

}  // namespace
}  // namespace vorrel::extensions

namespace vorrel::extensions {
namespace {

// The one-pass writer gives what writing the switches one after the other gives, in the cases
// where the order of the writes leaves no trace (which line of a table a flag takes).
TEST(McpFlagsText, OnePassWritesWhatOneWriteASwitchWrites) {
  const std::map<std::string, bool> switches = {{"a", false}, {"b", true}, {"new", true}};
  const std::string cases[] = {
      "",
      "# only a comment\n",
      "[mcp_servers.a]\ncommand = \"x\"\nenabled = true\n\n[mcp_servers.b]\nurl = \"u\"\n\n[z]\n",
      "[mcp_servers.a]\ncommand = \"x\"\n[mcp_servers.b]\nenabled = false # kept off\n[other]\n",
      "[mcp_servers.a]\nenabled = true",
      "top = 1\n[mcp_servers.b]\ncommand = \"b\"\n[mcp_servers.b.env]\nK = \"v\"\n[tail]\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    std::string one_by_one = text;
    for (const auto& [name, on] : switches) one_by_one = set_mcp_enabled_toml(one_by_one, name, on);
    EXPECT_EQ(set_mcp_flags_toml(text, switches), one_by_one);
  }
}

// Many switches cost one pass over the text, not one a switch.
TEST(McpFlagsText, ManySwitchesAreWrittenInOnePass) {
  std::map<std::string, bool> switches;
  std::string text;
  for (int i = 0; i < 20'000; ++i) {
    switches[fmt::format("s{}", i)] = i % 2 == 0;
    if (i % 2 == 0) text += fmt::format("[mcp_servers.s{}]\ncommand = \"c\"\n", i);
  }
  const auto out = set_mcp_flags_toml(text, switches);
  for (const int i : {0, 1, 9'998, 19'999}) {
    const auto value =
        agent_home_config::get_table_value(out, fmt::format("mcp_servers.s{}", i), "enabled");
    ASSERT_TRUE(value) << i;
    EXPECT_EQ(*value, i % 2 == 0 ? "true" : "false") << i;
  }
}

}  // namespace
}  // namespace vorrel::extensions
