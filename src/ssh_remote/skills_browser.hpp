#pragma once
// The skills of a project on an SSH host: the agent CLI's inspection run there, and the project's
// `.vorrel/skills` folder listed by a small python3 program, both over one `ssh` each at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "extensions/skills_listing.hpp"

namespace vorrel::ssh_remote::skills_browser {

struct RemoteLimits {
  std::uint64_t inspect_secs = 25;
  std::uint64_t skills_secs = 15;
};

std::expected<nlohmann::json, std::string> parse_remote_inspect(std::string_view output);
// The project skills command for a host path (trimmed, starting with "/").
std::string shell_quote_root(std::string_view project_path);
// The shell script that finds the CLI on the host and runs its inspection in the folder.
std::string inspect_script(const std::optional<std::string>& project_path);
bool skill_visible(std::string_view source, const std::optional<std::string>& path,
                   const extensions::CompatFlags& flags);

// Never fails as a whole: a failure becomes the inspection error or an empty project list.
extensions::SkillSources list_remote_skills(std::string_view alias,
                                            const std::optional<std::string>& project_path,
                                            RemoteLimits limits = {});

}  // namespace vorrel::ssh_remote::skills_browser
