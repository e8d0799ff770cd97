#pragma once
// One conversation turn: `session/prompt`, waited for under an idle limit measured against the
// agent's streaming activity (no overall limit).
#include <chrono>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "acp_client/connection.hpp"
#include "acp_client/errors.hpp"

namespace vorrel::acp_client {

inline constexpr std::chrono::seconds kPromptIdleLimit{1800};

boost::asio::awaitable<std::expected<void, SessionError>> prompt(ConnectionPtr conn,
                                                                 std::string session_id,
                                                                 std::string text);

}  // namespace vorrel::acp_client
