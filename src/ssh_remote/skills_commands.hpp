/*
 * Pairs plain argument structs with the command functions that take them by value. Each struct's
 * `fields()` ties an external camelCase name to a member pointer, so the outside names stay
 * independent of the C++ ones. Optional members keep "not given" distinct from an empty string or
 * zero, and the command functions pass that difference on, apart from the SSH alias, where both
 * mean this machine.
 */
#pragma once
// The skill and project inspection commands: what the agent sees in a project, the skills
// listing (here or on an SSH host), the external-skills switch and the in-app skill editor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::ssh_remote::skills_commands {

using commands::arg;
using commands::Json;
using commands::Result;

// Used by both the inspection and the skill roots command, so a field added here becomes part of
// the arguments of both.
struct ProjectArgs {
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    // A member missing from this tuple has no external name, so a new member needs an entry here
    // as well as its declaration.
    return std::tuple{arg("projectPath", &ProjectArgs::project_path)};
  }
};
struct SkillsListArgs {
  std::optional<std::string> project_path;
  // Trimmed before use: absent, empty and all-blank values lead to the local listing.
  std::optional<std::string> ssh_alias;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &SkillsListArgs::project_path),
                      arg("sshAlias", &SkillsListArgs::ssh_alias)};
  }
};
struct SkillCreateArgs {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> project_path;
  // Free text at this level; no set of accepted values is enforced before it reaches
  // `create_skill`.
  std::optional<std::string> scope;
  static constexpr auto fields() {
    return std::tuple{
        arg("name", &SkillCreateArgs::name), arg("description", &SkillCreateArgs::description),
        arg("projectPath", &SkillCreateArgs::project_path), arg("scope", &SkillCreateArgs::scope)};
  }
};
struct SkillReadArgs {
  std::string path;
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    return std::tuple{arg("path", &SkillReadArgs::path),
                      arg("projectPath", &SkillReadArgs::project_path)};
  }
};
struct SkillWriteArgs {
  std::string path;
  std::string content;
  // Milliseconds need the 64-bit type: a present-day Unix time is about 1,700,000,000,000, far
  // above the 32-bit maximum of 4,294,967,295.
  std::optional<std::uint64_t> expected_mtime_ms;
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    return std::tuple{arg("path", &SkillWriteArgs::path), arg("content", &SkillWriteArgs::content),
                      arg("expectedMtimeMs", &SkillWriteArgs::expected_mtime_ms),
                      arg("projectPath", &SkillWriteArgs::project_path)};
  }
};
struct CompatSetArgs {
  // A default-built struct asks for the switch to be off, never for an indeterminate value.
  bool enabled = false;
  static constexpr auto fields() { return std::tuple{arg("enabled", &CompatSetArgs::enabled)}; }
};

commands::Answer<core::records::ProjectInspection> project_inspect_command(ProjectArgs a);
commands::Answer<std::vector<std::string>> skill_roots_command(ProjectArgs a);
// The only command here that can reach an SSH host; the others take no alias.
commands::Answer<core::records::SkillsListing> skills_list_command(SkillsListArgs a);
// Returns the state that results from the change, or the error text source's own error when
// setting it failed.
commands::Answer<core::records::SkillCompatState> skills_compat_set_command(CompatSetArgs a);
commands::Answer<core::records::SkillCreated> skill_create_command(SkillCreateArgs a);
commands::Answer<core::records::SkillFile> skill_read_command(SkillReadArgs a);
commands::Answer<core::records::SkillWritten> skill_write_command(SkillWriteArgs a);

}  // namespace vorrel::ssh_remote::skills_commands
