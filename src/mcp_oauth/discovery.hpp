#pragma once
// Where an HTTP MCP server's users sign in: its protected-resource metadata, the authorization
// server named there and that server's metadata. Every request of the sign-in goes through the
// client options here: 30 s per request, the effective proxy, and only https (or http to the
// loopback interface), redirects included.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/http_client.hpp"

namespace vorrel::mcp_oauth {

struct ProtectedResourceMeta {
  std::optional<std::string> resource;
  std::optional<std::vector<std::string>> authorization_servers;
  std::optional<std::string> authorization_server;
  std::optional<std::vector<std::string>> scopes_supported;
};

struct AuthServerMeta {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
};

struct OAuthDiscovery {
  ProtectedResourceMeta protected_resource;
  AuthServerMeta auth_server;
  std::string resource;
};

// Nothing when the URL is https, or http to 127.0.0.1, ::1 or localhost; else
// "OAuth endpoint must use https: <url without query>".
std::optional<std::string> insecure_endpoint_error(std::string_view url);

// Whether both URLs parse with a host and share scheme, host and port (the scheme's own port
// when none is written), letter case aside.
bool same_origin(std::string_view a, std::string_view b);

core::http::Options client_options();
// `client_options` after the URL itself passed `insecure_endpoint_error`.
std::expected<core::http::Response, std::string> send_checked(const core::http::Request& request);

std::expected<ProtectedResourceMeta, std::string> read_protected_resource(
    const nlohmann::json& value);
std::expected<AuthServerMeta, std::string> read_auth_server(const nlohmann::json& value);

// The candidate metadata URLs of an MCP URL, or nothing when it does not parse.
std::optional<std::vector<std::string>> metadata_candidates(std::string_view mcp_url);

std::expected<nlohmann::json, std::string> fetch_json(const std::string& url);
std::expected<OAuthDiscovery, std::string> discover_metadata(std::string_view mcp_url);

}  // namespace vorrel::mcp_oauth
