#pragma once
// The bodies of the MCP sign-in commands: the OAuth sign-in of remote MCP servers and the
// plugin servers that sign in through their own script.
#include <cstdint>
#include <optional>
#include <string>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::extensions::mcp_sign_in {

using commands::arg;
using commands::Json;
using commands::Result;

struct NameArgs {
  std::string name;
  static constexpr auto fields() { return std::tuple{arg("name", &NameArgs::name)}; }
};

struct OAuth2Args {
  std::string name;
  std::string client_id;
  std::optional<std::string> client_secret;
  static constexpr auto fields() {
    return std::tuple{arg("name", &OAuth2Args::name), arg("clientId", &OAuth2Args::client_id),
                      arg("clientSecret", &OAuth2Args::client_secret)};
  }
};

struct TokensArgs {
  std::string name;
  std::string api_key;
  std::string api_secret;
  std::string access_token;
  std::string access_token_secret;
  static constexpr auto fields() {
    return std::tuple{arg("name", &TokensArgs::name), arg("apiKey", &TokensArgs::api_key),
                      arg("apiSecret", &TokensArgs::api_secret),
                      arg("accessToken", &TokensArgs::access_token),
                      arg("accessTokenSecret", &TokensArgs::access_token_secret)};
  }
};

commands::Answer<core::records::McpOAuthStart> mcp_oauth_start_command(NameArgs a);
commands::Answer<core::records::McpOAuthStatus> mcp_oauth_status_command(NameArgs a);
commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_status_command(NameArgs a);
commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_logout_command(NameArgs a);
commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_oauth2_command(OAuth2Args a);
commands::Answer<core::records::PluginAuthStatus> plugin_mcp_auth_save_tokens_command(TokensArgs a);

// The time limits of the plugin script runs and of the browser's consent (tests shorten them).
struct SignInLimits {
  std::uint64_t logout_secs = 20;
  std::uint64_t oauth2_secs = 180;
  std::uint64_t tokens_secs = 60;
  std::uint64_t consent_secs = 300;
};
void set_limits(SignInLimits limits);

// Connects the sign-in to the MCP server list and fills the refresher slot of the session lists.
void wire_sign_in();

}  // namespace vorrel::extensions::mcp_sign_in
