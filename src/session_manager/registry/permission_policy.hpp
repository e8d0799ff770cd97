#pragma once
// The permission policies a session's agent may run with (the manager keeps one per session and
// per parked agent) and their texts.
#include <string>
#include <string_view>

namespace vorrel::session_manager::connect {

// Declaration order is the canonical order of the policy texts.
enum class PermissionPolicy {
  Ask,
  AllowOnce,
  AllowForSession,
  Auto,
  DontAsk,
  AcceptEdits,
  Deny,
  AlwaysApprove
};

// Trims, lower-cases and drops every "-" and "_" before matching; unknown texts are Ask.
PermissionPolicy parse_permission_policy(std::string_view text);
// "ask", "allow_once", "allow_for_session", "auto", "dont_ask", "accept_edits", "deny",
// "always_approve".
std::string_view permission_policy_text(PermissionPolicy policy);
inline std::string canonical_permission_policy(std::string_view text) {
  return std::string(permission_policy_text(parse_permission_policy(text)));
}

}  // namespace vorrel::session_manager::connect
