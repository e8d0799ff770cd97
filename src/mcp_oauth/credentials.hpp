#pragma once
// Stored MCP sign-in credentials in `mcp_credentials.json` (the active agent home's and
// `~/.vorrel`'s), the bearer header every save writes into both `config.toml` files, the token
// endpoint's answer and the form encoding of token requests. The MCP server list lives above
// this area: it comes in through `ServerDirectory`, and the token refresh reaches the session
// lists through the refresher slot.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorrel::mcp_oauth {

inline constexpr std::string_view kLogTarget = "mcp_oauth";
inline constexpr std::string_view kSaveLogTarget = "vorrel_app_lib::mcp_oauth";
inline constexpr std::string_view kCredentialsFile = "mcp_credentials.json";

struct McpCredential {
  std::optional<std::uint64_t> expires_at;  // whole seconds since the Unix epoch
  std::string access_token;                 // trimmed, never empty
  std::optional<std::string> refresh_token;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> token_endpoint;
  std::optional<std::string> resource;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
};

// The answer of a token endpoint.
struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> token_type;
  std::optional<std::string> scope;
};
std::expected<TokenResponse, std::string> parse_token_response(std::string_view text);

// The server's entry under "servers", else at the top level; nothing for a blank name or an
// entry without a usable access token.
std::optional<McpCredential> read_stored_credential(const nlohmann::json& file,
                                                    std::string_view server_name);
// The first credential found in the two credential folders, in order.
std::optional<McpCredential> load_credential(std::string_view server_name);
// Whether the credential was issued for the server now at `url`: its stored resource has that
// URL's origin (scheme, host and port). One that names no resource is taken as the server's.
bool issued_for(const McpCredential& credential, std::string_view url);

// One MCP server as the agent sees it, as far as signing in needs it.
struct McpServer {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> transport;
};
// What this area needs of the MCP server list, which lives above it.
struct ServerDirectory {
  // The agent's servers; with `mirror_user_servers` the user's own servers are copied into the
  // application's agent home first.
  std::function<std::vector<McpServer>(bool mirror_user_servers)> list;
  // The config text with the server's tables replaced by one remote table with these headers.
  std::function<std::string(std::string_view text, const McpServer& server,
                            const std::map<std::string, std::string>& headers)>
      write_table;
  std::function<void()> invalidate_caches;
};
void set_server_directory(ServerDirectory directory);
std::optional<McpServer> find_server(std::string_view name, bool mirror_user_servers);

// The two folders holding `mcp_credentials.json` (the active agent home, then `~/.vorrel`) and
// the two `config.toml` files (equal paths once).
std::vector<std::filesystem::path> credential_dirs();
std::vector<std::filesystem::path> config_paths();

// Stores a newly obtained token: the bearer header into both `config.toml` files, then the entry
// into both credential files. Saves are serialised, so a sign-in and a refresh never lose each
// other's entry.
std::expected<void, std::string> save_credential(
    std::string_view server_name, const TokenResponse& token, std::string_view client_id,
    const std::optional<std::string>& client_secret, std::string_view token_endpoint,
    std::string_view resource, const std::optional<std::map<std::string, std::string>>& extra);

// The file with `entry` stored under the server's name, keeping the file's layout.
nlohmann::json with_entry(nlohmann::json file, const std::string& server_name,
                          nlohmann::json entry);

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

std::uint64_t unix_now();

enum class RefreshOutcome { Fresh, Refreshed, NoCredential, ReauthRequired };
std::string_view refresh_outcome_name(RefreshOutcome outcome);

using Refresher = std::function<RefreshOutcome(const std::string& server_name, bool force)>;
// The stored token refreshed when due, or always when `force` (`refresh_stored_token`).
RefreshOutcome refresh_token_if_needed(const std::string& server_name, bool force);

}  // namespace vorrel::mcp_oauth
