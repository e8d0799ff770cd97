#pragma once
// Whether a tool call an agent asks permission for may run without asking the user: a pure
// decision of the session's policy, the scope keys the user already allowed, the session's root
// and what the call names (a path, a tool, a shell command). It reads the file system only to
// resolve the root and paths that hold a separator.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session_manager/connect/agent_options.hpp"

namespace vorrel::permission {

using session_manager::connect::PermissionPolicy;

struct ToolCallRequest {
  PermissionPolicy policy = PermissionPolicy::Ask;
  const std::set<std::string>* allowed_keys = nullptr;
  std::string_view scope_key;
  std::optional<std::string_view> root;
  std::string_view path;
  std::string_view tool_name;
  std::string_view command;
};

bool auto_approve_tool_call(const ToolCallRequest& request);

// What the permission router does with a request: answer it with an allow option, with a reject
// option, or put it in front of the user.
enum class RouterDecision { AutoAllow, AutoDeny, AskUser };

// The router's entry: takes the path and the command out of the request's parameters (the
// first non-empty path among the usual places, else a title holding a separator; the first
// non-empty command) and decides.
RouterDecision decide_permission_request(PermissionPolicy policy,
                                         const std::set<std::string>& allowed_keys,
                                         std::string_view scope_key,
                                         std::optional<std::string_view> root,
                                         std::string_view tool_name, const nlohmann::json& params);
std::string request_path(const nlohmann::json& params);
std::string request_command(const nlohmann::json& params);

bool is_edit_like_tool(std::string_view tool_name);
// A plain download into the root: one download program, only options known to do nothing but
// fetch, every write target named and inside the root, no shell syntax that could do more.
bool download_rule_approves(std::string_view command, std::optional<std::string_view> root);

bool path_escapes_root(std::string_view root, std::string_view path);
bool command_runs_program(std::string_view command, std::string_view name);
// The option value that starts at `position` (white space skipped, quotes honoured); `position`
// moves past it. Nothing for a missing, empty or "-" value.
std::optional<std::string> read_option_value(std::string_view command, std::size_t& position);
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

}  // namespace vorrel::permission
