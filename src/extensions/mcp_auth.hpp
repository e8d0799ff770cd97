#pragma once
// Sign-in of remote MCP servers when a session's list is built: stored tokens go into the
// servers' headers, servers that would only fail with "AuthRequired" are left out, and an
// AuthRequired report of the live agent holds its host back while a forced refresh runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extensions/mcp_tables.hpp"
#include "mcp_oauth/credentials.hpp"

namespace vorrel::extensions {

enum class InjectDecision { NotRemote, Usable, Missing, Expired, Rejected };
std::string_view inject_decision_name(InjectDecision decision);

struct GateVerdict {
  InjectDecision decision = InjectDecision::NotRemote;
  std::optional<std::string> token;  // a usable stored token (trimmed)
};

// The entry needs sign-in: a remote server of the outside sign-in service, or one that carries
// its own Authorization header.
bool mcp_server_needs_auth(const McpServerEntry& entry);
std::optional<std::string> authorization_header_value(const McpServerEntry& entry);
bool is_not_authorization_entry(const nlohmann::json& value);

GateVerdict session_mcp_auth_gate(const McpServerEntry& entry, std::uint64_t now_secs);
// Every Authorization element replaced by one "Bearer <token>" element, placed last.
void apply_bearer_header(nlohmann::json& element, std::string_view token);
// Refreshes (not forced) the tokens of the entries that need sign-in; outcomes ignored.
void refresh_session_mcp_tokens(const std::vector<McpServerEntry>& entries);

// One standard-error line of the live agent. A report holds its host back from the next lists
// and starts a forced refresh in the background (through `refresh`), at most one per host at a
// time.
void note_mcp_auth_required(std::string_view line,
                            mcp_oauth::Refresher refresh = &mcp_oauth::refresh_token_if_needed);
// The host a report names, or nothing.
std::optional<std::string> auth_required_host(std::string_view line);
bool auth_required_held_back(const std::string& host);
void clear_auth_required_hosts();

// Blocking; the body of the background refresh.
void forced_refresh_after_auth_required(const std::string& host,
                                        const mcp_oauth::Refresher& refresh);

}  // namespace vorrel::extensions
