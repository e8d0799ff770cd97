#pragma once
// The handshake every fresh agent goes through: `initialize`, then `authenticate` when the
// user's credentials allow it. Harvests the agent version, rewind support and context windows.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/errors.hpp"

namespace vorrel::acp_client {

using AgentInitInfo = nlohmann::json;

// What the handshake needs of the account subsystem: the CLI's cached sign-in and the copy
// of it into the agent home. The defaults read `~/.vorrel/auth.json` and copy nothing.
struct CliProfile {
  std::optional<std::string> access_token, refresh_token;
  bool has_cached_token() const {
    return (access_token && !access_token->empty()) || (refresh_token && !refresh_token->empty());
  }
};
struct AccountHooks {
  std::function<CliProfile()> read_cli_profile;
  std::function<std::expected<void, std::string>()> sync_cli_auth_to_agent_home;
};
AccountHooks default_account_hooks();

boost::asio::awaitable<std::expected<AgentInitInfo, SessionError>> initialize_agent(
    ConnectionPtr conn, AccountHooks hooks = default_account_hooks());
SessionError session_error_from_rpc(AcpConnection& conn, std::string_view method,
                                    std::string_view error);

nlohmann::json initialize_params();
void record_agent_version(const std::optional<std::string>& version);
std::string last_agent_version();
// Calls `visit` with the process-wide model → context-window map under its lock.
void with_live_context_windows(
    const std::function<void(const std::map<std::string, std::uint64_t>&)>& visit);

}  // namespace vorrel::acp_client
