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

// Waits until the session has no prompt the user stopped left unanswered (none that no later prompt
// gave up) and the agent's stream of it has gone quiet (`stopped_stream_quiet`), within the
// connection's `stopped_answer_limit` counted from the stop. False when the bound passed before
// the answer while the agent lives: it goes on with a prompt it was told to stop.
boost::asio::awaitable<bool> await_stopped_answer(ConnectionPtr conn, std::string session_id);

boost::asio::awaitable<std::expected<void, SessionError>> prompt(ConnectionPtr conn,
                                                                 std::string session_id,
                                                                 std::string text);

}  // namespace vorrel::acp_client
