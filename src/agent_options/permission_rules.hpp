#pragma once
// The agent's `allow`, `deny` and `ask` rule lists in the `permission` table of the
// `config.toml` it reads for the current session data mode.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::permission_rules {

using PermissionRules = core::records::PermissionRuleLists;

std::expected<core::records::PermissionRulesView, std::string> load_view();
std::expected<core::records::PermissionRulesView, std::string> save_rules(
    const PermissionRules& rules);

std::vector<std::string> normalize_rule_list(const std::vector<std::string>& list);
std::optional<std::vector<std::string>> parse_rule_array(std::string_view value);
std::string render_rule_array(std::string_view key, const std::vector<std::string>& list);
void set_rule_list(PermissionRules& rules, std::string_view key, std::vector<std::string> list);

// The new file text for `rules` (normalised), every line that holds no rule assignment kept and
// every other table untouched. Fails when an old rule list of the table never closes before the
// next table header or the end of the text.
std::expected<std::string, std::string> patch_rules_text(std::string_view text,
                                                         const PermissionRules& rules);

}  // namespace vorrel::permission_rules
