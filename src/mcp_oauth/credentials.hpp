#pragma once
// Stored MCP sign-in credentials as the sign-in flow keeps them in `mcp_credentials.json`, and
// the slot through which the sign-in code offers its token refresh to the session lists.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::mcp_oauth {

struct StoredCredential {
  std::string access_token;
  std::optional<std::uint64_t> expires_at;  // whole seconds since the Unix epoch
};

// The server's entry under "servers", else at the top level; nothing for a blank name or an
// entry without a string access token.
std::optional<StoredCredential> read_stored_credential(const nlohmann::json& file,
                                                       std::string_view server_name);

enum class RefreshOutcome { StillValid, Refreshed, NoCredentials, NeedsReauth };
std::string_view refresh_outcome_name(RefreshOutcome outcome);

using Refresher = std::function<RefreshOutcome(const std::string& server_name, bool force)>;
// Installed by the sign-in code; until then every refresh answers `NoCredentials`.
void set_refresher(Refresher refresher);
RefreshOutcome refresh_token_if_needed(const std::string& server_name, bool force);

}  // namespace vorrel::mcp_oauth
