#pragma once
// The rules that turn settings and per-session options into the agent's flags and values.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent_cli/cli_probe.hpp"
#include "core/process.hpp"

namespace vorrel::acp_client {

inline constexpr std::size_t MAX_OPTIONAL_TEXT_CHARS = 32768;
inline constexpr std::size_t MAX_AGENTS_JSON_BYTES = 65536;

std::string permission_mode_flag(const std::optional<std::string>& policy,
                                 const std::optional<std::string>& mode);
// Trimmed, lowercased, '-' and '_' dropped: the policy words are matched on this form.
std::string normalize_policy(std::string_view policy);
std::string normalize_compaction_mode(std::string_view text);
std::string normalize_compaction_detail(std::string_view text);
bool is_segments_mode(std::string_view text);
std::optional<std::string> single_line_value(std::string_view text);
void ensure_child_home_env(core::process::Command& command);

std::optional<std::string> sandbox_profile(const std::optional<std::string>& option,
                                           std::string_view settings_profile,
                                           const std::optional<std::string>& cli_version_text);
std::optional<std::uint32_t> turn_limit(std::optional<std::uint32_t> option,
                                        std::optional<std::uint32_t> settings);
std::optional<std::string> reasoning_effort(const std::optional<std::string>& effort);
std::optional<std::string> agent_name(std::string_view preferred_agent);
std::uint32_t todo_gate_fire_limit(std::uint32_t settings_value);

std::vector<std::string> normalize_tool_list(const std::vector<std::string>& entries);
std::optional<std::string> clean_optional_text(const std::optional<std::string>& text);
std::expected<std::string, std::string> validate_agents_json(std::string_view text);
struct ProviderModelEntry {
  std::string id;
};
bool model_listed(const std::vector<ProviderModelEntry>& models, std::string_view id);
std::string choose_model_id(const std::vector<ProviderModelEntry>& models,
                            std::string_view requested);
std::expected<std::string, std::string> models_list_url(std::string_view base_url);

// The version of a `--version` text: the token after the brand word ("vorrel 0.2.151 (abc)"
// is 0.2.151), parsed as major.minor.patch.
std::optional<cli_probe::VersionTriple> cli_version_of(std::string_view version_text);
// True when the version is known and parsed and at least `floor`.
bool version_at_least(const std::optional<std::string>& version_text,
                      cli_probe::VersionTriple floor);
bool version_below(const std::optional<std::string>& version_text, cli_probe::VersionTriple floor);

}  // namespace vorrel::acp_client
