#pragma once
// The skills panel's listing: the agent CLI's own skills (from its inspection) merged with the
// project's `.vorrel/skills` folder, each with its switch, and the external-skills switch that
// hides the skills of the Claude and Cursor tools.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/agent_setup.hpp"

namespace vorrel::extensions {

inline constexpr std::size_t kMaxProjectSkills = 500;
inline constexpr std::size_t kSkillFileReadBytes = 65'536;

// A skill as the page lists it; `enabled` is the application's switch of it, set when the list is
// answered.
using SkillEntry = core::records::SkillRow;

struct FrontMatter {
  std::optional<std::string> name;
  std::string description;
  bool user_invocable = true;
};

FrontMatter parse_skill_front_matter(std::string_view text);
std::vector<SkillEntry> scan_project_skills(const std::optional<std::string>& project_path,
                                            std::size_t limit = kMaxProjectSkills);
std::vector<SkillEntry> skills_from_inspect(const nlohmann::json& inspection);
std::optional<std::string> plugin_from_path(std::string_view path);
// One entry per lower-cased name (project entries win), sorted by that name.
std::vector<SkillEntry> merge_skills(const std::vector<SkillEntry>& inspected,
                                     const std::vector<SkillEntry>& project);

// The external-skills switch: the application's preference and its mirror in the agent's
// `config.toml` (`skills` of `[compat.claude]` and `[compat.cursor]`), read into the first three
// members of the state the page reads; `compat_state` fills the rest.
using CompatFlags = core::records::SkillCompatState;

std::optional<bool> parse_toml_bool(std::string_view text);
// "shared" or "independent" for a `sessionDataMode` value.
std::string session_mode_name(std::string_view session_data_mode);
CompatFlags read_compat_flags();
core::records::SkillCompatState compat_state(CompatFlags flags, std::uint32_t hidden_count);
// Saves the preference, then (outside the shared mode) writes both `skills` keys of the
// application's agent home under its edit lock; answers the state with a hidden count of 0.
std::expected<core::records::SkillCompatState, std::string> set_skills_compat(bool enabled);

// Whether a skill stays visible under the flags (the SSH listing's rule, shared here).
using SkillVisibility = std::function<bool(
    std::string_view source, const std::optional<std::string>& path, const CompatFlags& flags)>;

// What the two sources gave: the inspection document or its error, and the project skills.
struct SkillSources {
  std::optional<nlohmann::json> inspection;
  std::optional<std::string> error;
  std::vector<SkillEntry> project;
};

// The answer of `skills_list`: merged, hidden by the flags, switched by `extensions.json`.
core::records::SkillsListing skills_answer(const SkillSources& sources,
                                           const std::vector<std::string>& skill_roots,
                                           const SkillVisibility& visible);

}  // namespace vorrel::extensions
