#pragma once
// Opening the agent session a conversation uses: load it in place, fork a copy of it, or start
// a fresh one; every continuation that fails falls back to a fresh session.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/errors.hpp"
#include "acp_client/handshake.hpp"

namespace vorrel::acp_client {

struct OpenedSession {
  std::string session_id;
  bool resumed = false;
};

// The MCP server list of a conversation (the extensions subsystem's builder). Runs on a thread
// of its own; a list that takes longer than the budget is not waited for.
struct OpenHooks {
  std::function<nlohmann::json(const std::string& cwd)> build_session_mcp_servers;
  std::chrono::milliseconds mcp_budget{2000};
};

boost::asio::awaitable<std::expected<OpenedSession, SessionError>> open_session(
    ConnectionPtr conn, std::optional<std::string> resume_id, std::string cwd, bool fork,
    OpenHooks hooks = {});
boost::asio::awaitable<std::expected<OpenedSession, SessionError>> handshake_and_open(
    ConnectionPtr conn, std::optional<std::string> resume_id, bool fork,
    AccountHooks account = default_account_hooks(), OpenHooks hooks = {});

std::optional<std::string> fork_session_id(const nlohmann::json& reply, std::string_view source_id);
std::vector<std::string> json_object_keys(const nlohmann::json& object);

}  // namespace vorrel::acp_client
