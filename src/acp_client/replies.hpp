#pragma once
// Answers to the agent's permission, question and plan requests, the turn cancel, and the
// requests that change an open session (model, mode, rewind).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "acp_client/connection.hpp"

namespace vorrel::acp_client {

using WriteResult = std::expected<void, std::string>;

// The request ids are the values the agent sent (see `RpcId`); a request that carried no id
// cannot be answered ("request has no id").
boost::asio::awaitable<WriteResult> reply_ask_user_question(ConnectionPtr conn, RpcId id,
                                                            std::optional<nlohmann::json> answers);
boost::asio::awaitable<WriteResult> reply_exit_plan_mode(ConnectionPtr conn, RpcId id,
                                                         std::string decision,
                                                         std::optional<std::string> feedback);
boost::asio::awaitable<WriteResult> reply_permission(ConnectionPtr conn, RpcId id,
                                                     std::optional<std::string> option_id);
boost::asio::awaitable<WriteResult> send_session_cancel(ConnectionPtr conn, std::string session_id);
boost::asio::awaitable<WriteResult> cancel_turn(ConnectionPtr conn);

// The same answers and the cancel as lines for `queue_line`, for a caller that hands several to
// the writer at once (the answers logged as above).
nlohmann::json ask_user_reply(const RpcId& id, const std::optional<nlohmann::json>& answers);
nlohmann::json exit_plan_reply(const RpcId& id, const std::string& decision,
                               const std::optional<std::string>& feedback);
nlohmann::json permission_reply(const RpcId& id, const std::optional<std::string>& option_id);
nlohmann::json session_cancel_message(const std::string& session_id);

nlohmann::json ask_user_result(const std::optional<nlohmann::json>& answers);
nlohmann::json exit_plan_result(const std::string& decision,
                                const std::optional<std::string>& feedback);
nlohmann::json permission_result(const std::optional<std::string>& option_id);

inline constexpr std::uint64_t kSessionConfigTimeoutSecs = 45;
boost::asio::awaitable<std::expected<void, std::string>> set_model(ConnectionPtr conn,
                                                                   std::string session_id,
                                                                   std::string model_id);
boost::asio::awaitable<std::expected<void, std::string>> set_mode(ConnectionPtr conn,
                                                                  std::string session_id,
                                                                  std::string app_mode);
boost::asio::awaitable<std::expected<nlohmann::json, std::string>> rewind_execute(
    ConnectionPtr conn, std::string session_id, std::uint32_t target_prompt_index,
    bool restore_files);
std::vector<std::string> mode_candidates(std::string_view app_mode);

}  // namespace vorrel::acp_client
