#include "projects/project_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "files/file_commands.hpp"
#include "files/preview.hpp"

namespace vorrel::project_rules {

namespace fs = std::filesystem;

const std::string_view kAgentsTemplate =
    "# Project rules\n\nInstructions for coding agents in this repository.\n\n## Layout\n\n"
    "- Describe important directories and entry points.\n\n## Commands\n\n- test:\n- build:\n"
    "- lint:\n\n## Conventions\n\n- Prefer small, reviewable changes.\n"
    "- Match existing style; avoid unrelated refactors.\n"
    "- Do not commit secrets, auth tokens, or local credentials.\n";

namespace {

int kind_rank(std::string_view kind) {
  if (kind == "agents_md") return 0;
  if (kind == "claude_md") return 1;
  if (kind == "vorrel_rules") return 2;
  return 3;
}

std::string last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  return name == "." || name == ".." ? std::string() : name;
}

// The names of a folder's entries as the system lists them; nothing when it cannot be listed.
std::vector<fs::directory_entry> entries_of(const fs::path& dir) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) out.push_back(*it);
  return out;
}

bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

core::records::ProjectRulesTemplate template_answer(const fs::path& project,
                                                    const std::string& relative, bool created) {
  return {.project_path = core::text::lossy_utf8(project.native()),
          .relative_path = relative,
          .absolute_path = core::text::lossy_utf8((project / relative).native()),
          .created = created,
          .already_existed = !created};
}

}  // namespace

std::expected<fs::path, std::string> resolve_project_dir(std::string_view text) {
  const std::string trimmed(core::text::trim_unicode(text));
  if (trimmed.empty()) return std::unexpected(std::string("empty project path"));
  std::error_code ec;
  if (!fs::is_directory(trimmed, ec))
    return std::unexpected("project path is not a directory: " + core::limits::quoted(trimmed));
  return fs::path(trimmed);
}

bool is_agents_file_name(std::string_view name) {
  const auto lower = core::text::ascii_lower(core::text::trim_unicode(name));
  return lower == "agents.md" || lower == "agent.md";
}

bool is_claude_file_name(std::string_view name) {
  return core::text::iequals_ascii(core::text::trim_unicode(name), "claude.md");
}

void add_rule_file(std::vector<ProjectRuleFile>& rules, std::set<std::string>& seen,
                   const fs::path& project, std::string_view relative) {
  if (rules.size() >= kMaxRules) return;
  const std::string path = files::normalize_relative_path(relative);
  if (path.empty() || !seen.insert(path).second) return;
  std::string kind;
  if (path.find('/') == std::string::npos) {
    if (is_agents_file_name(path))
      kind = "agents_md";
    else if (is_claude_file_name(path))
      kind = "claude_md";
    else
      return;
  } else {
    const auto lower = core::text::ascii_lower(path);
    if (lower == ".vorrel/rules" || lower.starts_with(".vorrel/rules/") ||
        lower.starts_with(".vorrel/rules."))
      kind = "vorrel_rules";
    else if (lower.starts_with(".vorrel/") && is_agents_file_name(last_component(path)))
      kind = "nested_agents";
    else
      return;
  }
  const fs::path joined = project / path;
  struct stat st {};
  if (::stat(joined.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  rules.push_back({path, core::text::lossy_utf8(joined.native()), kind, last_component(path),
                   static_cast<std::uint64_t>(st.st_size), files::mtime_ms_of(st)});
}

void scan_agent_folder(std::vector<ProjectRuleFile>& rules, std::set<std::string>& seen,
                       const fs::path& project, const std::string& relative, int depth) {
  if (depth >= kMaxScanDepth || rules.size() >= kMaxRules) return;
  auto entries = entries_of(project / relative);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  for (const auto& e : entries) {
    if (rules.size() >= kMaxRules) return;
    const std::string child = relative + "/" + core::text::lossy_utf8(e.path().filename().native());
    std::error_code ec;
    const auto type = e.symlink_status(ec).type();
    if (ec) continue;
    if (type == fs::file_type::directory)
      scan_agent_folder(rules, seen, project, child, depth + 1);
    else if (type == fs::file_type::regular)
      add_rule_file(rules, seen, project, child);
  }
}

commands::Answer<core::records::ProjectRules> project_rules_list_command(ProjectRulesArgs a) {
  auto project = resolve_project_dir(a.project_path);
  if (!project) return std::unexpected(project.error());
  std::vector<ProjectRuleFile> rules;
  std::set<std::string> seen;
  for (const char* name : {"AGENTS.md", "Agents.md", "agents.md", "AGENT.md", "Agent.md",
                           "CLAUDE.md", "Claude.md", "claude.md"})
    add_rule_file(rules, seen, *project, name);
  for (const auto& e : entries_of(*project)) {
    const std::string name = core::text::lossy_utf8(e.path().filename().native());
    if (is_agents_file_name(name) || is_claude_file_name(name))
      add_rule_file(rules, seen, *project, name);
  }
  std::error_code ec;
  if (fs::is_directory(*project / ".vorrel", ec))
    scan_agent_folder(rules, seen, *project, ".vorrel", 0);
  std::stable_sort(rules.begin(), rules.end(), [](const auto& x, const auto& y) {
    const int rx = kind_rank(x.kind), ry = kind_rank(y.kind);
    return rx != ry ? rx < ry : x.relative_path < y.relative_path;
  });
  std::optional<std::string> preferred;
  for (const auto& r : rules)
    if (!preferred && r.kind == "agents_md") preferred = r.relative_path;
  return core::records::ProjectRules{.project_path = core::text::lossy_utf8(project->native()),
                                     .rules = std::move(rules),
                                     .has_agents_md = preferred.has_value(),
                                     .preferred_agents_path = preferred.value_or("AGENTS.md")};
}

commands::Answer<core::records::ProjectRulesTemplate> project_rules_ensure_template_command(
    ProjectRulesArgs a) {
  auto project = resolve_project_dir(a.project_path);
  if (!project) return std::unexpected(project.error());
  for (const auto& e : entries_of(*project)) {
    const std::string name = e.path().filename().native();
    if (is_agents_file_name(name) && is_regular_following_links(e.path()))
      return template_answer(*project, name, false);
  }
  const fs::path target = *project / "AGENTS.md";
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return template_answer(*project, "AGENTS.md", false);
  // O_EXCL: a file another writer created meanwhile is never overwritten.
  core::fs::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected("create AGENTS.md: " + core::fs::error_text(errno));
  if (auto written = core::fs::write_all(fd.get(), kAgentsTemplate); !written) {
    // A cut template would pass for the user's own file at the next call: the file made here
    // goes again (unless something else has taken its name meanwhile).
    struct stat made {};
    if (::fstat(fd.get(), &made) == 0 && ::lstat(target.c_str(), &st) == 0 &&
        core::fs::same_file(made, st))
      (void)::unlink(target.c_str());
    return std::unexpected("write AGENTS.md: " + core::fs::error_text(written.error()));
  }
  (void)::fsync(fd.get());
  return template_answer(*project, "AGENTS.md", true);
}

}  // namespace vorrel::project_rules
