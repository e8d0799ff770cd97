#pragma once
// Signing in to an HTTP MCP server: the authorization-code grant with PKCE (S256), a client
// registered afresh on every run, the MCP server named as the resource, the browser's redirect
// taken on the loopback listener and the tokens handed to the credentials store. The start
// answers at once with the authorization URL; the rest runs on the flow's own thread, which
// reports through the flow status map.
#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "mcp_oauth/callback.hpp"
#include "mcp_oauth/credentials.hpp"

namespace vorrel::mcp_oauth {

inline constexpr std::string_view kStartMessage =
    "Open the URL, sign in to the provider, then wait for App to capture the callback.";

struct OAuthStartResult {
  std::string server;
  std::string auth_url;
  std::string redirect_uri;
  std::string message;
};

struct PkcePair {
  std::string verifier;
  std::string challenge;
};
PkcePair make_pkce();
std::string new_state();

bool scope_has_offline_access(std::string_view scope);
// The protected resource's scopes joined with spaces (a default set when it names none), with
// "offline_access" added when missing.
std::string choose_scope(const std::optional<std::vector<std::string>>& scopes_supported);

struct FlowPending {
  std::chrono::steady_clock::time_point since;
};
struct FlowSuccess {
  std::string message;
};
struct FlowFailed {
  std::string error;  // at most 400 characters
};
using FlowState = std::variant<FlowPending, FlowSuccess, FlowFailed>;

void record_flow_result(const std::string& name, FlowState state);
// A copy of the server's entry, or nothing; an error when the map's lock is unusable.
std::expected<std::optional<FlowState>, std::string> lookup_flow_state(const std::string& name);
// Forgets every server's entry (tests start from no flow at all).
void forget_flows_for_tests();

struct CallbackContext {
  CallbackListener listener;
  std::string expected_state;
  std::string token_endpoint;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::string redirect_uri;
  std::string verifier;
  std::string resource;
  std::string server_name;
  std::optional<std::map<std::string, std::string>> headers;
  WaitLimits limits;
};

std::expected<nlohmann::json, std::string> post_json(const std::string& url,
                                                     const nlohmann::json& body);
std::expected<TokenResponse, std::string> exchange_code(const CallbackContext& context,
                                                        const std::string& code);
void run_callback_thread(CallbackContext context);

// Blocking; `name` already trimmed and not empty.
std::expected<OAuthStartResult, std::string> start_flow(const std::string& name,
                                                        WaitLimits limits = {});

}  // namespace vorrel::mcp_oauth
