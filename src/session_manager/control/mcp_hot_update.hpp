#pragma once
// MCP server changes reaching the live agent: the new server list is swapped into the running
// agent session with one extension request; an agent that cannot take it (or a busy or not yet
// opened session) is soft-respawned instead, which resumes the same agent session.
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "session_manager/registry/manager.hpp"

namespace vorrel::session_manager::control {

inline constexpr std::uint64_t kMcpUpdateTimeoutSecs = 45;

// The session's MCP server entries for a project folder (blocking; runs on the pool).
using McpServerBuilder = std::function<nlohmann::json(const std::string& project_path)>;

// Called by the MCP commands after they saved a change. An empty builder uses the one the
// session open uses; a builder that throws gives an empty list.
boost::asio::awaitable<void> apply_mcp_prefs(App& app, SessionManager& manager,
                                             McpServerBuilder build = {});

}  // namespace vorrel::session_manager::control
