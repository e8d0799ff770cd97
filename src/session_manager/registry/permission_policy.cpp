/*
 * Maps free-form policy texts to the enum and back; each canonical text parses to the policy it
 * came from, so canonicalizing twice changes nothing.
 */
#include "session_manager/registry/permission_policy.hpp"

#include <algorithm>
#include <array>

#include "core/text.hpp"

namespace vorrel::session_manager::connect {

using core::text::ascii_lower;
using core::text::trim;

PermissionPolicy parse_permission_policy(std::string_view text) {
  std::string folded = ascii_lower(trim(text));
  std::erase_if(folded, [](char c) { return c == '-' || c == '_'; });
  if (folded == "deny") return PermissionPolicy::Deny;
  if (folded == "auto") return PermissionPolicy::Auto;
  // "always_approve" folds to "alwaysapprove"; the other spellings are aliases that come back out
  // in the canonical form.
  if (folded == "yolo" || folded == "always" || folded == "alwaysapprove" ||
      folded == "bypasspermissions")
    return PermissionPolicy::AlwaysApprove;
  if (folded == "dontask") return PermissionPolicy::DontAsk;
  if (folded == "allowonce") return PermissionPolicy::AllowOnce;
  if (folded == "acceptedits") return PermissionPolicy::AcceptEdits;
  if (folded == "allowsession" || folded == "allowforsession")
    return PermissionPolicy::AllowForSession;
  return PermissionPolicy::Ask;
}

std::string_view permission_policy_text(PermissionPolicy policy) {
  // Indexed by the enum value, so the order must follow the declaration: Auto is 3 and finds
  // "auto". A new policy needs its text at the same position.
  static constexpr std::array<std::string_view, 8> kTexts{
      "ask",          "allow_once", "allow_for_session", "auto", "dont_ask",
      "accept_edits", "deny",       "always_approve"};
  return kTexts[static_cast<std::size_t>(policy)];
}

}  // namespace vorrel::session_manager::connect
