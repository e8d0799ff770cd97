/*
 * Lists, names and creates workflow scripts. A listing scans up to three folders into one vector,
 * sorts it by scope and name and keeps the first entry of each name. Creation turns free text into
 * a slug and hands that, with the template and the user folder, to scaffold_file::create. The scan
 * keeps file stems as they are, so a listed name need not be a slug, whereas a name for a run must
 * pass is_valid_workflow_slug.
 */
#include "agent_options/workflows.hpp"

#include <algorithm>
#include <unordered_set>

#include "agent_options/scaffold_file.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "store/data_root.hpp"

namespace vorrel::agent_workflows {

namespace fs = std::filesystem;
using commands::Json;

namespace {

constexpr std::string_view kInvalid = "invalid workflow name";

// Plain comparisons instead of std::isalnum: the answer does not depend on the locale, and a
// negative char, as in UTF-8 text, is simply refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The lower rank wins when a name occurs in several scopes: project hides user, and user hides
// agent home. An unknown scope sorts last.
int scope_rank(std::string_view scope) {
  if (scope == "project") return 0;
  if (scope == "user") return 1;
  if (scope == "agent_home") return 2;
  return 9;
}

fs::path user_dir() {
  return platform::paths::home_dir() / ".vorrel" / "workflows";
}

}  // namespace

bool is_valid_workflow_slug(std::string_view text) {
  // Only this view is trimmed, not the caller's text: " build " passes, so a caller that goes on
  // to use the name must trim it too, as run_headless does.
  const auto s = core::text::trim_unicode(text);
  if (s.empty() || s.size() > kMaxSlugBytes) return false;
  if (s.find("..") != std::string_view::npos || s.find_first_of("/\\") != std::string_view::npos)
    return false;
  // The first character must be a letter or digit, so "-x" and "_x" are refused although both
  // marks may follow later.
  if (!ascii_alnum(s.front())) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return ascii_alnum(c) || c == '-' || c == '_'; });
}

std::expected<std::string, std::string> slugify_workflow_name(std::string_view name) {
  std::string_view trimmed = core::text::trim_unicode(name);
  // Path parts are refused, not cleaned away: "../x" is an error and does not quietly become "x".
  if (trimmed.empty() || trimmed.find("..") != std::string_view::npos ||
      trimmed.find_first_of("/\\") != std::string_view::npos)
    return std::unexpected(std::string(kInvalid));
  // The ending is matched in any case and cut by its 5 bytes, so "Build.RHAI" gives "Build"; a
  // bare ".rhai" leaves nothing and is refused.
  if (core::text::ascii_lower(trimmed).ends_with(".rhai")) {
    trimmed = core::text::trim_unicode(trimmed.substr(0, trimmed.size() - 5));
    if (trimmed.empty()) return std::unexpected(std::string(kInvalid));
  }
  std::string out;
  // Builds the slug character by character, keeping letter case: "My  Flow v1.2" becomes
  // "My-Flow-v1-2", as a run of spaces, dashes and dots gives one dash. Other characters fall out
  // without a substitute, so "a&b" becomes "ab".
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(trimmed, i, len);
    i += len;
    if (cp < 0x80 && ascii_alnum(static_cast<char>(cp))) {
      out += static_cast<char>(cp);
    } else if (cp == U'_') {
      if (out.empty() || out.back() != '_') out += '_';
    } else if (core::text::is_unicode_space(cp) || cp == U'-' || cp == U'.') {
      // No dash at the start or after another separator, which keeps "a_ b" as "a_b".
      if (!out.empty() && out.back() != '-' && out.back() != '_') out += '-';
    }
  }
  while (!out.empty() && (out.back() == '-' || out.back() == '_')) out.pop_back();
  if (out.empty() || out.size() > kMaxSlugBytes) return std::unexpected(std::string(kInvalid));
  // scan_workflow_dir passes over this name, so a workflow created under it would not show up in
  // the listing.
  if (core::text::iequals_ascii(out, "readme")) return std::unexpected("reserved workflow name");
  // Still needed after the loop, which lets a leading "_" through: "_x" is refused here, while
  // "-x" has already become "x".
  if (!is_valid_workflow_slug(out)) return std::unexpected(std::string(kInvalid));
  return out;
}

std::expected<std::string, std::string> workflow_scaffold_content(std::string_view name) {
  auto slug = slugify_workflow_name(name);
  if (!slug) return std::unexpected(slug.error());
  // A slug holds only ASCII letters, digits, "-" and "_", so it can stand in the script's comment
  // and string literal without escaping.
  const auto& s = *slug;
  std::string t;
  t += "// Workflow scaffold: " + s + "\n";
  t += "// Full authoring: create-workflow skill (/create-workflow) or edit this .rhai.\n";
  t +=
      "// This App lists, creates templates, and smoke/runs \xE2\x80\x94 no visual graph editor.\n";
  t += "// Optional args: pass an object via the workflow tool `args` map when launching.\n";
  t += "\n";
  t += "let meta = #{\n";
  t += "    name: \"" + s + "\",\n";
  t += "    description: \"Template scaffold \xE2\x80\x94 replace with real orchestration "
       "steps\",\n";
  t += "};\n";
  t += "\n";
  t += "// Guard optional args (unit `()` when absent).\n";
  t += "let _note = if args == () { \"no args\" } else { \"args present\" };\n";
  t += "log(\"template \" + meta.name + \" ready (\" + _note + \") \xE2\x80\x94 edit or use "
       "/create-workflow\");\n";
  t += "complete(#{ summary: \"template scaffold\", name: meta.name });\n";
  return t;
}

std::vector<WorkflowEntry> scan_workflow_dir(const fs::path& dir, std::string_view scope) {
  std::vector<WorkflowEntry> out;
  std::error_code ec;
  // The error_code forms keep the iterator from throwing. An error while opening or stepping ends
  // the loop, and the entries found up to then are returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto path = it->path();
    if (!scaffold_file::regular_file(path)) continue;
    const auto raw = path.filename().native();
    if (!core::text::is_valid_utf8(raw)) continue;
    std::string_view name = raw;
    // A backslash can be part of a file name on Linux: "a\b.rhai" is listed as "b", while the
    // entry's path is taken from the full name.
    if (const auto cut = name.find_last_of("/\\"); cut != std::string_view::npos)
      name.remove_prefix(cut + 1);
    name = core::text::trim_unicode(name);
    if (name.empty() || name.front() == '.') continue;
    if (!core::text::ascii_lower(name).ends_with(".rhai")) continue;
    const auto stem = core::text::trim_unicode(name.substr(0, name.size() - 5));
    if (stem.empty() || core::text::iequals_ascii(stem, "readme")) continue;
    out.push_back({std::string(stem), scaffold_file::display(path), std::string(scope)});
  }
  return out;
}

core::records::WorkflowListing list_workflows(const std::optional<std::string>& project_text,
                                              std::string_view mode) {
  const auto user = user_dir();
  std::optional<fs::path> project;
  if (project_text) {
    const std::string trimmed(core::text::trim_unicode(*project_text));
    if (!trimmed.empty()) project = fs::path(trimmed) / ".vorrel" / "workflows";
  }
  const auto agent_home = store::agent_home_dir(mode) / "workflows";
  // When both are the same folder, it is scanned once, as "user", and the listing gives no agent
  // home folder.
  const bool separate_home = !scaffold_file::same_path(agent_home, user);

  std::vector<WorkflowEntry> entries;
  if (project) entries = scan_workflow_dir(*project, "project");
  auto users = scan_workflow_dir(user, "user");
  entries.insert(entries.end(), users.begin(), users.end());
  if (separate_home) {
    auto homes = scan_workflow_dir(agent_home, "agent_home");
    entries.insert(entries.end(), homes.begin(), homes.end());
  }
  // Sorted by scope, the first entry of each name (any case) is the one listed.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto ra = scope_rank(a.scope), rb = scope_rank(b.scope);
    if (ra != rb) return ra < rb;
    // Names that differ only in case are equal here, so within one scope the stable sort leaves
    // them in scan order, and that decides which one is kept.
    return core::text::ascii_lower(a.name) < core::text::ascii_lower(b.name);
  });
  // Holds the lowercase names already listed: a project's "Build" hides the user's "build". The
  // list stays grouped by scope and is not alphabetical as a whole.
  std::unordered_set<std::string> seen;
  std::vector<WorkflowEntry> list;
  for (auto& e : entries) {
    if (!seen.insert(core::text::ascii_lower(e.name)).second) continue;
    list.push_back(std::move(e));
  }
  const auto skill = platform::paths::home_dir() / ".vorrel" / "bundled" / "skills" /
                     "create-workflow" / "SKILL.md";
  auto shown = [](const fs::path& p) { return std::optional(scaffold_file::display(p)); };
  return {.workflows = std::move(list),
          .user_dir = scaffold_file::display(user),
          .project_dir = project ? shown(*project) : std::nullopt,
          .agent_home_dir = separate_home ? shown(agent_home) : std::nullopt,
          .create_workflow_skill = scaffold_file::display(skill)};
}

std::expected<core::records::ScaffoldedFile, std::string> create_workflow(
    std::string_view name, const std::optional<std::string>& scope,
    const std::optional<std::string>& project_path, bool force) {
  auto slug = slugify_workflow_name(name);
  if (!slug) return std::unexpected(slug.error());
  static const scaffold_file::Texts texts{
      .noun = "workflow", .folder = "workflows", .ending = ".rhai"};
  // The content callback dereferences without a check, which relies on being given the slug:
  // slugifying a slug returns it unchanged, so the scaffold cannot fail for it.
  return scaffold_file::create(
      texts, {.slug = *slug,
              .scope = scope,
              .project_path = project_path,
              .force = force,
              .user_dir = &user_dir,
              .content = [](const std::string& s) { return *workflow_scaffold_content(s); }});
}

}  // namespace vorrel::agent_workflows
