#include "remote_im/access.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace vorrel::remote_im {
namespace {

std::string_view rule_text(const core::json::Json& acl, std::string_view key,
                           std::string_view alternative) {
  if (!acl.is_object()) return {};
  auto found = acl.find(std::string(key));
  if (found == acl.end() && !alternative.empty()) found = acl.find(std::string(alternative));
  if (found == acl.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

AllowRule rule_of(std::string_view text) {
  AllowRule rule;
  text = core::text::trim_unicode(text);
  if (text == "*") {
    rule.any = true;
    return rule;
  }
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto piece = core::text::trim_unicode(text.substr(0, comma));
    if (!piece.empty()) rule.senders.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return rule;
}

bool listed(const AllowRule& rule, std::string_view sender_id) {
  return std::ranges::find(rule.senders, sender_id) != rule.senders.end();
}

}  // namespace

AllowRule parse_acl(const core::json::Json& acl) {
  return rule_of(rule_text(acl, "allowFrom", "allow_from"));
}

bool channels::is_allowed_sender(const core::json::Json& acl, std::string_view sender_id) {
  const auto rule = parse_acl(acl);
  return rule.any || listed(rule, sender_id);
}

bool is_admin_sender(const core::json::Json& acl, std::string_view sender_id) {
  const auto rule = rule_of(rule_text(acl, "adminFrom", ""));
  return !rule.any && listed(rule, sender_id);
}

}  // namespace vorrel::remote_im
