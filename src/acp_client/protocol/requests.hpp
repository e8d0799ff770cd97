#pragma once
// The agent's own requests and results read into values: permission requests, questions,
// and the usage a prompt result reports. Pure: JSON in, values out.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "acp_client/event.hpp"

namespace vorrel::acp_client::protocol {

using Json = nlohmann::json;

struct PermissionFields {
  std::string tool_call_id, tool_name, title;
  Json options, tool_call;
};
PermissionFields parse_permission_request(const Json& params);

std::optional<AskUserQuestion> parse_question(const Json& element, std::size_t position);
struct AskUserRequest {
  std::vector<AskUserQuestion> questions;
  std::optional<std::string> tool_call_id;
};
AskUserRequest parse_ask_user_request(const Json& params);

// The usage block of a prompt result.
UsageSnapshot prompt_result_usage(const Json& usage);

}  // namespace vorrel::acp_client::protocol

namespace vorrel::acp_client {
using protocol::AskUserRequest;
using protocol::parse_ask_user_request;
using protocol::parse_permission_request;
using protocol::parse_question;
using protocol::PermissionFields;
}  // namespace vorrel::acp_client
