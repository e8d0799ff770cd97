/*
 * Lets the sign-in and refresh code run while its settings, server list and authorization server
 * are in the test's hands. SetUp empties the flow table, saves the session mode and installs a
 * directory whose callbacks work on the fixture's own members. `start_fake` then serves a set of
 * JSON routes and points "remote" at them; `fake` is empty until it has run. What the code wrote
 * is read back from the files under the two homes.
 */
#pragma once
// A temporary home and data root in the "independent" session mode, a fixed MCP server list in
// place of the agent's, and a fake authorization server on the loopback interface.
#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "extensions/mcp_sign_in.hpp"
#include "extensions/mcp_tables.hpp"
#include "mcp_oauth/credentials.hpp"
#include "mcp_oauth/flow.hpp"
#include "settings/file.hpp"
#include "support/standin_env.hpp"

namespace vorrel::mcp_oauth::test {

using nlohmann::json;

// A file that cannot be opened reads as an empty string, so a search for text in it fails like any
// other.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The authorization server's routes: both metadata documents, registration and the two grants.
inline json oauth_routes(const json& scopes = json::array({"read", "write"})) {
  // Tests replace routes 0 and 1 by position, so new ones belong at the end. The two /token routes
  // are told apart by the grant type in the body. The refresh answer carries no new refresh token,
  // and a test relies on that.
  return json{
      {"routes",
       json::array(
           {{{"method", "GET"},
             {"path", "/.well-known/oauth-protected-resource/mcp"},
             {"json",
              {{"resource", "${base}/mcp"},
               {"authorization_servers", {"${base}/"}},
               {"scopes_supported", scopes}}}},
            {{"method", "GET"},
             {"path", "/.well-known/oauth-authorization-server"},
             {"json",
              {{"authorization_endpoint", "${base}/authorize"},
               {"token_endpoint", "${base}/token"},
               {"registration_endpoint", "${base}/register"}}}},
            {{"method", "POST"},
             {"path", "/register"},
             {"status", 201},
             {"json", {{"client_id", "cid"}}}},
            {{"method", "POST"},
             {"path", "/token"},
             {"bodyContains", "grant_type=authorization_code"},
             {"json", {{"access_token", "tok1"}, {"refresh_token", "r1"}, {"expires_in", 3600}}}},
            {{"method", "POST"},
             {"path", "/token"},
             {"bodyContains", "grant_type=refresh_token"},
             {"json", {{"access_token", "tok2"}, {"expires_in", 3600}}}}})}};
}

class OAuthTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    forget_flows_for_tests();  // the flow table is process-wide
    auto s = store::load_settings();
    s.session_data_mode = "independent";
    // A fatal failure in SetUp keeps the test body from running in the wrong mode.
    ASSERT_TRUE(store::save_settings(s));
    ServerDirectory d;
    // Reads the member at each call, so servers a test adds after SetUp are seen.
    d.list = [this](bool) { return servers; };
    d.write_table = [](std::string_view text, const McpServer& server,
                       const std::map<std::string, std::string>& headers) {
      return extensions::append_http_mcp_server_toml(text, server.name, server.url.value_or(""),
                                                     headers, server.transport);
    };
    d.invalidate_caches = [this] { ++invalidations; };
    // The callbacks hold `this` and must not be called once the fixture is gone.
    set_server_directory(std::move(d));
  }
  void TearDown() override {
    extensions::mcp_sign_in::set_limits({});
    extensions::mcp_sign_in::wire_sign_in();
  }
  std::filesystem::path agent_home() const { return standin.data_root() / "agent-home"; }
  std::filesystem::path user_home() const { return standin.home() / ".vorrel"; }
  std::vector<std::filesystem::path> credential_files() const {
    // Agent home first, user home second, as in `config_files`; tests pick by index.
    return {agent_home() / "mcp_credentials.json", user_home() / "mcp_credentials.json"};
  }
  std::vector<std::filesystem::path> config_files() const {
    return {agent_home() / "config.toml", user_home() / "config.toml"};
  }
  // Replaces the whole list, including entries a test has added.
  void remote(const std::string& url) { servers = {{"remote", url, std::nullopt, "http"}}; }
  // The fake authorization server with these routes, and "remote" at its /mcp.
  void start_fake(const json& routes, const std::string& mcp_path = "/mcp") {
    vorrel::testing::FakeServerOptions options;
    options.routes = routes;
    // Ends the previous fake, if there is one. The address is known only after the start, so
    // "remote" is set afterwards.
    fake.emplace(options);
    remote(fake->base_url() + mcp_path);
  }

  std::vector<McpServer> servers;
  // Atomic, because refreshes may come from several threads at once.
  std::atomic<int> invalidations{0};
  std::optional<vorrel::testing::FakeServer> fake;
};

}  // namespace vorrel::mcp_oauth::test
