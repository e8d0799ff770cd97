#include "agent_options/agent_files.hpp"

#include <filesystem>

#include "agent_options/memory_store.hpp"
#include "agent_options/scaffold_file.hpp"
#include "core/text.hpp"
#include "settings/file.hpp"
#include "store/data_root.hpp"

namespace vorrel::agents_catalog {

namespace fs = std::filesystem;

namespace {

bool slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

fs::path user_agents_dir() {
  return store::agent_home_dir(store::load_settings().session_data_mode) / "agents";
}

}  // namespace

bool has_non_slug_char(std::string_view rest) {
  for (char c : rest)
    if (!slug_char(c)) return true;
  return false;
}

std::expected<std::string, std::string> slugify_agent_name(std::string_view name) {
  const auto trimmed = core::text::trim_unicode(name);
  std::string slug;
  for (std::size_t i = 0; i < trimmed.size();) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(trimmed, i, len);
    if (core::text::is_unicode_space(cp)) {
      if (!slug.empty() && slug.back() != '-') slug += '-';
    } else {
      slug.append(trimmed.substr(i, len));
    }
    i += len;
  }
  if (slug.empty()) return std::unexpected("agent name is required");
  if (slug == "." || slug == "..") return std::unexpected("invalid agent name");
  if (slug.size() > kMaxAgentNameBytes) return std::unexpected("agent name too long (max 64)");
  if (slug.find_first_of(std::string_view("/\\\0\n\r", 5)) != std::string::npos)
    return std::unexpected("agent name must not contain path separators");
  const char first = slug.front();
  if (!slug_char(first) || first == '.' || first == '-' || first == '_' ||
      has_non_slug_char(std::string_view(slug).substr(1)))
    return std::unexpected("agent name may only contain letters, digits, '.', '_' and '-'");
  if (core::text::iequals_ascii(slug, "readme")) return std::unexpected("reserved agent name");
  return slug;
}

std::expected<std::string, std::string> agent_file_content(
    std::string_view name, const std::optional<std::string>& description) {
  auto slug = slugify_agent_name(name);
  if (!slug) return std::unexpected(slug.error());
  const auto& n = *slug;
  std::string described = description ? agent_memory::join_words(*description) : std::string();
  if (described.empty())
    described = "Custom agent definition for `" + n +
                "`. Edit when to use it and preferred tools \xE2\x80\x94 do not put secrets here.";
  std::string t;
  t += "---\n";
  t += "name: " + n + "\n";
  t += "description: >\n";
  t += "  " + described + "\n";
  t += "prompt_mode: full\n";
  t += "agents_md: true\n";
  t += "---\n";
  t += "\n";
  t += "You are the **" + n + "** agent.\n";
  t += "\n## Role\n\n";
  t += "Describe this agent's specialist role and when the parent session should delegate to it.\n";
  t += "\n## Strengths\n\n";
  t += "- Focused task execution within the declared scope\n";
  t += "- Prefer existing project conventions and patterns\n";
  t += "- Small, reviewable changes\n";
  t += "\n## Guidelines\n\n";
  t += "- Prefer read/search tools before editing.\n";
  t += "- Match existing style; avoid unrelated refactors.\n";
  t += "- Do not commit secrets, auth tokens, or local credentials.\n";
  t += "- Stay within the workspace unless the user asks otherwise.\n";
  t += "\n## Tools hints\n\n";
  t += "- Use list/search/read tools to orient before writes.\n";
  t += "- Prefer targeted edits over broad rewrites.\n";
  t += "- Report absolute paths and concise findings when returning to the parent.\n";
  t += "\nWorkspace boundary:\n";
  t += "- Default scope is the active project workspace.\n";
  t += "- Do not expand search outside the workspace unless asked.\n";
  return t;
}

std::optional<std::string> agent_name_from_file(std::string_view file) {
  const fs::path p{std::string(file)};
  const auto last = p.filename().native();
  std::string_view name =
      !last.empty() && last != "." && last != ".." && core::text::is_valid_utf8(last)
          ? std::string_view(last)
          : file;
  name = core::text::trim_unicode(name);
  if (name.empty() || name.front() == '.') return std::nullopt;
  const auto lowered = core::text::ascii_lower(name);
  if (lowered.ends_with(".markdown"))
    name.remove_suffix(9);
  else if (lowered.ends_with(".md"))
    name.remove_suffix(3);
  else
    return std::nullopt;
  name = core::text::trim_unicode(name);
  if (name.empty() || core::text::iequals_ascii(name, "readme")) return std::nullopt;
  return std::string(name);
}

std::expected<core::records::ScaffoldedFile, std::string> scaffold_agent(
    std::string_view name, const std::optional<std::string>& scope,
    const std::optional<std::string>& project_path, bool force,
    const std::optional<std::string>& description) {
  auto slug = slugify_agent_name(name);
  if (!slug) return std::unexpected(slug.error());
  static const scaffold_file::Texts texts{.noun = "agent", .folder = "agents", .ending = ".md"};
  return scaffold_file::create(texts, {.slug = *slug,
                                       .scope = scope,
                                       .project_path = project_path,
                                       .force = force,
                                       .user_dir = &user_agents_dir,
                                       .content = [description](const std::string& s) {
                                         return *agent_file_content(s, description);
                                       }});
}

}  // namespace vorrel::agents_catalog
