#pragma once
// The agent's session updates turned into events, in the order the agent sent them.
#include <nlohmann/json.hpp>

#include "acp_client/transport.hpp"

namespace vorrel::acp_client {

void handle_session_update(const ConnectionPtr& conn, const nlohmann::json& params);

}  // namespace vorrel::acp_client
