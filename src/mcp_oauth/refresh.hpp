#pragma once
// Keeps stored access tokens usable without the user: a token within five minutes of its expiry
// (or any token, when forced) is renewed with the refresh-token grant. Installed into the
// refresher slot with the sign-in commands.
#include <string>

#include "mcp_oauth/credentials.hpp"

namespace vorrel::mcp_oauth {

inline constexpr std::uint64_t kRefreshMarginSecs = 300;

// Blocking. Calls are serialised process-wide, network request included, so two callers never
// spend the same refresh token twice.
RefreshOutcome refresh_stored_token(const std::string& server_name, bool force);

// "Basic " and the standard Base64 of "id:secret".
std::string basic_authorization(std::string_view client_id, std::string_view client_secret);

}  // namespace vorrel::mcp_oauth
