/*
 * Answers the skill and inspection commands by handing their arguments to the extensions and
 * skill_edit modules, and keeps no state between calls. Only the skills listing chooses between
 * two sources, an SSH host or this machine, and both branches end in `skills_answer` with the same
 * visibility test. An inspection that fails does not end a command here: its error text travels on
 * beside whatever else was collected.
 */
#include "ssh_remote/skills_commands.hpp"

#include "core/text.hpp"
#include "diagnostics/redact.hpp"
#include "extensions/mcp_inspect.hpp"
#include "extensions/project_inspection.hpp"
#include "extensions/skill_files.hpp"
#include "extensions/skill_roots.hpp"
#include "extensions/skills_listing.hpp"
#include "models/catalog.hpp"
#include "ssh_remote/skills_browser.hpp"

namespace vorrel::ssh_remote::skills_commands {

namespace {

// Shared by the roots command and the local listing, so both report the same roots, in the order
// `allowed_skill_roots` yields them.
std::vector<std::string> root_texts(const std::optional<std::string>& project) {
  std::vector<std::string> out;
  for (const auto& r : skill_edit::allowed_skill_roots(project))
    out.push_back(skill_edit::path_text(r));
  return out;
}

}  // namespace

commands::Answer<core::records::ProjectInspection> project_inspect_command(ProjectArgs a) {
  const auto outcome = extensions::mcp_inspect::run_inspect_json(a.project_path);
  // Without a document a null pointer goes in together with the error text, so the inspection is
  // built either way. The pointer refers into `outcome`, which must therefore outlive this call.
  return extensions::build_project_inspection(
      outcome.document ? &*outcome.document : nullptr, a.project_path, outcome.error,
      extensions::seed_model_ids(models_catalog::list_models()),
      [](std::string_view text) { return audit_ledger::redact_secrets(text); });
}

commands::Answer<std::vector<std::string>> skill_roots_command(ProjectArgs a) {
  return root_texts(a.project_path);
}

commands::Answer<core::records::SkillsListing> skills_list_command(SkillsListArgs a) {
  // An absent alias and one of blanks both become "", which selects the local listing; " box "
  // becomes "box" and selects that host.
  const auto alias = a.ssh_alias ? std::string(core::text::trim_unicode(*a.ssh_alias)) : "";
  // The remote listing passes an empty roots list, because `root_texts` takes no alias and could
  // only describe roots for the project path alone.
  if (!alias.empty())
    return extensions::skills_answer(
        ssh_remote::skills_browser::list_remote_skills(alias, a.project_path), {},
        &ssh_remote::skills_browser::skill_visible);
  extensions::SkillSources sources;
  auto outcome = extensions::mcp_inspect::run_inspect_json(a.project_path);
  sources.inspection = std::move(outcome.document);
  sources.error = std::move(outcome.error);
  // The folder scan does not depend on the inspection's result, so project skills are still
  // gathered when `sources.error` is set.
  sources.project = extensions::scan_project_skills(a.project_path);
  return extensions::skills_answer(sources, root_texts(a.project_path),
                                   &ssh_remote::skills_browser::skill_visible);
}

commands::Answer<core::records::SkillCompatState> skills_compat_set_command(CompatSetArgs a) {
  auto state = extensions::set_skills_compat(a.enabled);
  // The error has to leave here, since dereferencing an expected that holds an error is undefined.
  if (!state) return std::unexpected(state.error());
  return *state;
}

commands::Answer<core::records::SkillCreated> skill_create_command(SkillCreateArgs a) {
  // The braces fill the request by position. Description, project path and scope share one type,
  // so the compiler need not notice two of them swapped.
  return skill_edit::create_skill({a.name, a.description, a.project_path, a.scope});
}

commands::Answer<core::records::SkillFile> skill_read_command(SkillReadArgs a) {
  return skill_edit::read_skill_file(a.path, a.project_path);
}

commands::Answer<core::records::SkillWritten> skill_write_command(SkillWriteArgs a) {
  // An absent expected time is passed on as absent, not as 0, so `write_skill_file` can tell the
  // two apart.
  return skill_edit::write_skill_file(a.path, a.content, a.expected_mtime_ms, a.project_path);
}

}  // namespace vorrel::ssh_remote::skills_commands
