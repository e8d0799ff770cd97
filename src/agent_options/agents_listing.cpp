#include "agent_options/agents_listing.hpp"

#include <algorithm>
#include <map>

#include "agent_options/agent_files.hpp"
#include "agent_options/memory_store.hpp"
#include "agent_options/scaffold_file.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "store/data_root.hpp"

namespace vorrel::agents_catalog {

namespace fs = std::filesystem;
using commands::Json;

namespace {

constexpr std::size_t kHeadBytes = 4096;

std::vector<fs::path> regular_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (scaffold_file::regular_file(it->path())) out.push_back(it->path());
  return out;
}

fs::path vorrel_dir() {
  return platform::paths::home_dir() / ".vorrel";
}

using Listed = core::records::AgentListed;

// Files whose lowered name has one of the endings, not hidden, at least three bytes long.
std::vector<Listed> scan_named(const fs::path& dir, std::string_view scope,
                               std::initializer_list<std::string_view> endings, bool describe) {
  std::vector<Listed> out;
  for (const auto& path : regular_files(dir)) {
    const auto file = path.filename().native();
    if (!core::text::is_valid_utf8(file) || file.starts_with('.') || file.size() < 3) continue;
    const auto lowered = core::text::ascii_lower(file);
    if (std::none_of(endings.begin(), endings.end(),
                     [&](std::string_view e) { return lowered.ends_with(e); }))
      continue;
    const auto stem = file.substr(0, file.rfind('.'));
    if (stem.empty()) continue;
    Listed l{stem, scaffold_file::display(path), std::string(scope), std::nullopt};
    if (describe) {
      if (auto head = agent_memory::read_file_start(path, kHeadBytes))
        l.description = front_matter_description(core::text::lossy_utf8(*head));
    }
    out.push_back(std::move(l));
  }
  return out;
}

int listing_rank(std::string_view scope) {
  if (scope == "project") return 0;
  if (scope == "user") return 1;
  if (scope == "bundled") return 2;
  return 9;
}

void sort_listed(std::vector<Listed>& list) {
  std::stable_sort(list.begin(), list.end(), [](const Listed& a, const Listed& b) {
    const auto ra = listing_rank(a.scope), rb = listing_rank(b.scope);
    if (ra != rb) return ra < rb;
    return core::text::ascii_lower(a.name) < core::text::ascii_lower(b.name);
  });
}

std::optional<fs::path> project_dir(const std::optional<std::string>& project_path) {
  if (!project_path) return std::nullopt;
  const std::string t(core::text::trim_unicode(*project_path));
  if (t.empty()) return std::nullopt;
  return fs::path(t) / ".vorrel";
}

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> scan_agents_dir(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  for (const auto& path : regular_files(dir)) {
    const auto file = path.filename().native();
    if (!core::text::is_valid_utf8(file)) continue;
    if (auto name = agent_name_from_file(file)) out.emplace_back(*name, path);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return core::text::ascii_lower(a.first) < core::text::ascii_lower(b.first);
  });
  return out;
}

core::records::AgentCatalog catalog(const std::optional<std::string>& project_path,
                                    std::string_view mode) {
  const auto user_dir = vorrel_dir() / "agents";
  const auto bundled_dir = vorrel_dir() / "bundled" / "agents";
  const auto project = project_dir(project_path);
  auto users = scan_agents_dir(user_dir);
  const auto home_agents = store::agent_home_dir(mode) / "agents";
  if (!scaffold_file::same_path(home_agents, user_dir)) {
    for (auto& [name, path] : scan_agents_dir(home_agents)) {
      const bool taken = std::any_of(users.begin(), users.end(), [&](const auto& u) {
        return core::text::iequals_ascii(u.first, name);
      });
      if (!taken) users.emplace_back(name, path);
    }
  }
  std::map<std::string, core::records::AgentCatalogEntry> by_name;
  auto put = [&](const std::string& name, std::string_view source,
                 const std::optional<fs::path>& path) {
    core::records::AgentCatalogEntry e{.name = name, .source = std::string(source)};
    if (path) e.path = scaffold_file::display(*path);
    by_name[core::text::ascii_lower(name)] = std::move(e);
  };
  for (const char* builtin : {"explore", "general-purpose", "plan"}) put(builtin, "builtin", {});
  for (const auto& [name, path] : scan_agents_dir(bundled_dir)) put(name, "bundled", path);
  for (const auto& [name, path] : users) put(name, "user", path);
  if (project)
    for (const auto& [name, path] : scan_agents_dir(*project / "agents"))
      put(name, "project", path);
  core::records::AgentCatalog out{.user_dir = scaffold_file::display(user_dir),
                                  .bundled_dir = scaffold_file::display(bundled_dir)};
  for (auto& [key, entry] : by_name) out.agents.push_back(std::move(entry));
  if (project) out.project_dir = scaffold_file::display(*project / "agents");
  return out;
}

std::optional<std::string> front_matter_description(std::string_view head) {
  if (!head.starts_with("---")) return std::nullopt;
  const auto rest = head.substr(3);
  const auto close = rest.find("\n---");
  if (close == std::string_view::npos) return std::nullopt;
  const auto lines = core::text::split_lines(rest.substr(0, close));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto line = trim_left(lines[i]);
    if (!line.starts_with("description:")) continue;
    std::string value(core::text::trim_unicode(line.substr(12)));
    if (value.empty()) return std::nullopt;
    if (value == ">" || value == "|" || value == ">-" || value == "|-") {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        const auto next = lines[j];
        if (core::text::trim_unicode(next).empty()) continue;
        if (next.front() != ' ' && next.front() != '\t') return std::nullopt;
        return std::string(core::text::trim_unicode(next));
      }
      return std::nullopt;
    }
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return agent_memory::join_words(value);
  }
  return std::nullopt;
}

core::records::AgentsListing list_agents(const std::optional<std::string>& project_path,
                                         std::string_view mode) {
  const auto project = project_dir(project_path);
  const auto user_agents = vorrel_dir() / "agents";
  const auto home_agents = store::agent_home_dir(mode) / "agents";
  const auto bundled = vorrel_dir() / "bundled";
  const std::initializer_list<std::string_view> agent_endings{".md", ".markdown"};
  const std::initializer_list<std::string_view> persona_endings{".toml", ".md", ".markdown"};

  std::vector<Listed> agents;
  if (project) agents = scan_named(*project / "agents", "project", agent_endings, true);
  auto users = scan_named(user_agents, "user", agent_endings, true);
  agents.insert(agents.end(), users.begin(), users.end());
  if (!scaffold_file::same_path(home_agents, user_agents)) {
    for (auto& e : scan_named(home_agents, "user", agent_endings, true)) {
      const bool taken = std::any_of(agents.begin(), agents.end(), [&](const Listed& x) {
        return x.scope == "user" && core::text::iequals_ascii(x.name, e.name);
      });
      if (!taken) agents.push_back(std::move(e));
    }
  }
  auto bundled_agents = scan_named(bundled / "agents", "bundled", agent_endings, true);
  agents.insert(agents.end(), bundled_agents.begin(), bundled_agents.end());

  std::vector<Listed> personas;
  if (project) personas = scan_named(*project / "personas", "project", persona_endings, false);
  for (auto& more : {scan_named(vorrel_dir() / "personas", "user", persona_endings, false),
                     scan_named(bundled / "personas", "bundled", persona_endings, false)})
    personas.insert(personas.end(), more.begin(), more.end());
  sort_listed(agents);
  sort_listed(personas);

  std::vector<core::records::PersonaListed> persona_rows;
  for (auto& p : personas)
    persona_rows.push_back({std::move(p.name), std::move(p.path), std::move(p.scope)});
  auto dir_or_null = [&](const char* sub) -> std::optional<std::string> {
    if (!project) return std::nullopt;
    return scaffold_file::display(*project / sub);
  };
  return {.agents = std::move(agents),
          .personas = std::move(persona_rows),
          .user_agents_dir = scaffold_file::display(home_agents),
          .project_agents_dir = dir_or_null("agents"),
          .bundled_agents_dir = scaffold_file::display(bundled / "agents"),
          .user_personas_dir = scaffold_file::display(vorrel_dir() / "personas"),
          .project_personas_dir = dir_or_null("personas"),
          .bundled_personas_dir = scaffold_file::display(bundled / "personas")};
}

}  // namespace vorrel::agents_catalog
