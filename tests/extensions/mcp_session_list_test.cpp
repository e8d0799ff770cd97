// The MCP server list a chat opens with: shapes, switches, the official auxiliary server, the
// sign-in gate, AuthRequired reports, and the list the stand-in agent receives at session/new
// and at a hot update.
#include "extensions/mcp_session_list.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "acp_client/spawn.hpp"
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "core/app.hpp"
#include "core/logging.hpp"
#include "extensions/mcp_auth.hpp"
#include "extensions/mcp_cache.hpp"
#include "mcp_oauth/credentials.hpp"
#include "providers/providers_fixture.hpp"
#include "session_manager/connect/road.hpp"
#include "session_manager/registry/manager.hpp"
#include "session_manager/registry/services.hpp"
#include "settings/file.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::extensions {
namespace {

using nlohmann::json;

std::vector<std::string> names_of(const json& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.value("name", ""));
  return out;
}

class McpListTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  void SetUp() override {
    ProvidersDataRootTest::SetUp();
    invalidate_mcp_caches();
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    s.manual_cli_path = (vorrel::testing::standins_dir() / "vorrel").string();
    ASSERT_TRUE(store::save_settings(s));
  }
  void TearDown() override {
    invalidate_mcp_caches();
    ProvidersDataRootTest::TearDown();
  }
  std::filesystem::path user_home() const { return root() / "home" / ".vorrel"; }
  json connect_list() { return connect_mcp_servers_task((root() / "home").string()); }
  void make_inject_ready(bool with_user) {
    write_file(config(),
               "[models]\ndefault = \"gw\"\n[model.gw]\nmodel = \"m\"\nbase_url = "
               "\"https://gw.example/v1\"\n" +
                   read_file(config()));
    write_file(root() / "secrets.json", R"({"officialApiKey": "sk-official"})");
    secrets::forget_cached_secrets();
    auto s = store::load_settings();
    s.official_aux_inject = true;
    s.official_aux_with_user_mcp = with_user;
    ASSERT_TRUE(store::save_settings(s));
  }
};

constexpr const char* kServers =
    "[mcp_servers.fs]\ncommand = \" npx \"\nargs = [\"-y\", \"pkg\"]\n"
    "[mcp_servers.fs.env]\nb = \"2\"\nA = \"1\"\n"
    "[mcp_servers.docs]\nurl = \" https://docs.example/mcp \"\ntransport = \" SSE \"\n"
    "[mcp_servers.docs.headers]\nX-Key = \"k\"\n"
    "[mcp_servers.off]\ncommand = \"off\"\n"
    "[mcp_servers.official-aux]\ncommand = \"user-made\"\n"
    "[mcp_servers.Official-Aux]\ncommand = \"kept\"\n"
    "[mcp_servers.blank]\ncommand = \"  \"\n";

TEST_F(McpListTest, TheConnectListHasTheSwitchedOnServersInBothShapes) {
  write_file(config(), kServers);
  write_file(root() / "extensions.json", R"({"mcp": {"off": false}})");
  const auto list = connect_list();
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"Official-Aux", "docs", "fs"}));
  EXPECT_EQ(list[1],
            json::parse(R"({"type": "sse", "name": "docs", "url": "https://docs.example/mcp",
                                      "headers": [{"name": "X-Key", "value": "k"}]})"));
  EXPECT_EQ(list[2], json::parse(R"({"name": "fs", "command": "npx", "args": ["-y", "pkg"],
                                      "env": [{"name": "A", "value": "1"}, {"name": "b", "value": "2"}]})"));
}

TEST_F(McpListTest, TheOfficialServerComesFirstWhenItIsDue) {
  write_file(config(), "[mcp_servers.fs]\ncommand = \"npx\"\n");
  make_inject_ready(true);
  auto list = connect_list();
  ASSERT_EQ(names_of(list), (std::vector<std::string>{"official-aux", "fs"}));
  ASSERT_EQ(list[0]["env"].size(), 4u);
  EXPECT_EQ(list[0]["env"][1], json({{"name", "OFFICIAL_AUX_MODEL"}, {"value", "vorrel-4.6"}}));
  EXPECT_EQ(list[0]["env"][0]["value"], list[0]["env"][3]["value"]) << "its home is VORREL_HOME";
  EXPECT_TRUE(list[0]["args"][0].get<std::string>().ends_with("official-aux-mcp.mjs"));

  make_inject_ready(false);
  EXPECT_EQ(names_of(connect_list()), (std::vector<std::string>{"official-aux"}));
}

TEST_F(McpListTest, RemoteServersFollowTheirStoredSignIn) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  write_file(config(),
             "[mcp_servers.stale]\nurl = \"https://stale.example/mcp\"\n"
             "[mcp_servers.fresh]\nurl = \"https://fresh.example/mcp\"\n"
             "[mcp_servers.fresh.headers]\nauthorization = \"Bearer old\"\n"
             "[mcp_servers.agora-docs]\nurl = \"https://x.example/mcp\"\n"
             "[mcp_servers.open]\nurl = \"https://open.example/mcp\"\n");
  write_file(root() / "agent-home" / "mcp_credentials.json",
             json{{"servers",
                   {{"stale", {{"access_token", "dead"}, {"expires_at", now - 10}}},
                    {"fresh", {{"access_token", " tok "}, {"expires_at", now + 3600}}}}}}
                 .dump());
  logging::Capture logs;
  const auto list = connect_list();
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"fresh", "open"}));
  EXPECT_EQ(list[0]["headers"],
            json::parse(R"([{"name": "Authorization", "value": "Bearer tok"}])"));
  EXPECT_EQ(logs.count("skip mcpServers inject (would AuthRequired)"), 2u)
      << "the expired token and the sign-in service without one";
}

TEST_F(McpListTest, AStoredTokenGoesOnlyToTheOriginItWasIssuedFor) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  struct Case {
    const char* name;
    const char* url;                      // the server's URL now
    std::optional<const char*> resource;  // what the sign-in stored
    bool bearer;
  };
  const Case cases[] = {
      {"moved", "https://other.example/mcp", "https://docs.example/mcp", false},
      {"plain", "http://docs.example/mcp", "https://docs.example/mcp", false},
      {"port", "https://docs.example:8443/mcp", "https://docs.example/mcp", false},
      {"path", "https://Docs.Example/v2/mcp", "https://docs.example/mcp", true},
      {"default-port", "https://docs.example/mcp", "https://docs.example:443/mcp", true},
      {"unknown", "https://any.example/mcp", std::nullopt, true},
  };
  std::string toml;
  json servers = json::object();
  for (const auto& c : cases) {
    toml += fmt::format("[mcp_servers.{}]\nurl = \"{}\"\n", c.name, c.url);
    json entry = {{"access_token", std::string("tok-") + c.name}, {"expires_at", now + 3600}};
    if (c.resource) entry["resource"] = *c.resource;
    servers[c.name] = entry;
  }
  write_file(config(), toml);
  write_file(root() / "agent-home" / "mcp_credentials.json", json{{"servers", servers}}.dump());
  const auto list = connect_list();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const json& e) { return e.value("name", "") == c.name; });
    ASSERT_NE(it, list.end()) << "a server that needs no sign-in stays in the list";
    const auto expected = c.bearer ? json::array({{{"name", "Authorization"},
                                                   {"value", std::string("Bearer tok-") + c.name}}})
                                   : json::array();
    EXPECT_EQ((*it)["headers"], expected);
  }
}

TEST_F(McpListTest, AnAuthRequiredReportHoldsItsHostBackAndStartsOneRefresh) {
  write_file(config(), "[mcp_servers.m]\nurl = \"https://MCP.example/v1\"\n");
  std::atomic<int> calls{0};
  std::atomic<bool> release{false};
  const mcp_oauth::Refresher refresh = [&](const std::string& name, bool force) {
    EXPECT_EQ(name, "m");
    EXPECT_TRUE(force);
    ++calls;
    EXPECT_TRUE(vorrel::testing::eventually([&] { return release.load(); }));
    return mcp_oauth::RefreshOutcome::ReauthRequired;
  };
  const std::string line =
      "error: AuthRequired www-authenticate: Bearer resource_metadata=\"https://mcp.example/"
      ".well-known/oauth-protected-resource\"";
  for (int i = 0; i < 3; ++i) note_mcp_auth_required(line, refresh);
  EXPECT_TRUE(names_of(connect_list()).empty()) << "mcp.example held back";
  ASSERT_TRUE(vorrel::testing::eventually([&] { return calls > 0; }));
  release = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, 1) << "one forced refresh for the host at a time";

  const struct {
    std::string line;
    std::optional<std::string> host;
  } cases[] = {
      {"authrequired resource_metadata='https://A.example/x'", "a.example"},
      {"AuthRequired resource_metadata=https://b.example:8443/x", "b.example"},
      {"AuthRequired see https://user@c.example/?q", "c.example"},
      {"AuthRequired at http://d.example/", std::nullopt},
      {"resource_metadata=\"https://e.example/\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_required_host(c.line), c.host) << c.line;
  invalidate_mcp_caches();
  EXPECT_EQ(names_of(connect_list()), (std::vector<std::string>{"m"}));
}

// The stand-in agent receives the list at session/new and the changed one at a hot update.
class McpSessionTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    invalidate_mcp_caches();
    states.manage(manager);
    commands::register_session_connect_commands(table);
    commands::register_mcp_commands(table);
    session_manager::SessionServices services;
    services.connect.open_hooks.build_session_mcp_servers = [](const std::string& cwd) {
      return connect_mcp_servers_task(cwd);
    };
    manager->install_services(std::move(services));
    emitter.subscribe([this](const core::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e.name);
    });
  }
  void TearDown() override {
    boost::asio::co_spawn(runtime.executor(), manager->stop_all_agents(), boost::asio::use_future)
        .get();
    invalidate_mcp_caches();
  }
  commands::Result call(std::string name, commands::Json args) {
    return commands::invoke_and_wait(table, app, std::move(name), std::move(args));
  }
  std::vector<json> received(std::string_view method) {
    std::vector<json> out;
    for (auto& m : standin.received_messages())
      if (m.value("method", "") == method) out.push_back(m);
    return out;
  }

  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  std::shared_ptr<SessionManager> manager = SessionManager::create();
  commands::CommandTable table;
  std::mutex mutex;
  std::vector<std::string> events;
};

TEST_F(McpSessionTest, SessionNewCarriesTheListAndASwitchReachesTheOpenChat) {
  standin.write_file("home/.vorrel/config.toml",
                     "[mcp_servers.fs]\ncommand = \"npx\"\n\n[mcp_servers.docs]\n"
                     "url = \"https://docs.example/mcp\"\n");
  auto connected = call("session_connect", commands::Json::object());
  ASSERT_TRUE(connected) << connected.error();
  auto opened = received("session/new");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(names_of(opened[0]["params"]["mcpServers"]), (std::vector<std::string>{"docs", "fs"}));

  auto off = call("extensions_set_mcp", {{"name", "docs"}, {"enabled", false}});
  ASSERT_TRUE(off) << off.error();
  auto updates = received("_zentari/session/update_mcp_servers");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(names_of(updates[0]["params"]["mcpServers"]), (std::vector<std::string>{"fs"}));
  std::lock_guard lock(mutex);
  EXPECT_NE(std::find(events.begin(), events.end(), "session://mcp_hot_updated"), events.end());
}

}  // namespace
}  // namespace vorrel::extensions
