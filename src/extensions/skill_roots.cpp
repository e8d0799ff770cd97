/*
 * Decides which SKILL.md paths the skill editor may touch. Paths are split into components, so
 * that spelling differences such as a trailing slash do not matter, and both the comparisons and
 * the checks work on those components. A request is first turned into a SKILL.md path and then
 * validated against the list of roots, once by its text and, when the file exists, again by its
 * real location after links are resolved. Callers must go on with the returned path, not with the
 * one they passed in.
 */
#include "extensions/skill_roots.hpp"

#include <algorithm>

#include "core/logging.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"

namespace vorrel::skill_edit {

namespace fs = std::filesystem;

namespace {

enum class Kind { Root, CurDir, Parent, Name };
struct Component {
  Kind kind;
  std::string text;
  bool operator==(const Component&) const = default;
};

// Drops what does not change the meaning: "a/./b/" and "a/b" both give a, b. A leading "." of a
// relative path and each ".." are kept, so has_traversal can find them.
std::vector<Component> components(const fs::path& path) {
  std::vector<Component> out;
  bool first = true;
  for (const auto& part : path) {
    const auto text = part.string();
    if (text.empty()) continue;  // a trailing separator
    if (text == "/") {
      out.push_back({Kind::Root, "/"});
    } else if (text == ".") {
      if (first && path.is_relative()) out.push_back({Kind::CurDir, "."});
    } else if (text == "..") {
      out.push_back({Kind::Parent, ".."});
    } else {
      out.push_back({Kind::Name, text});
    }
    first = false;
  }
  return out;
}

// Case is ignored for ASCII letters, so "Skill.MD" passes.
bool is_skill_md_name(const std::string& name) {
  return !name.empty() && core::text::is_valid_utf8(name) &&
         core::text::iequals_ascii(name, "skill.md");
}

std::string slashed(const fs::path& p) {
  auto text = path_text(p);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The path's last name component and the path above it, components as the parser sees them.
struct Split {
  std::optional<std::string> last;
  std::vector<Component> parent;
};

// "/a/b" gives last "b" and parent "/", "a". When the path ends in the root or in "..", last stays
// empty and parent holds everything, which callers treat as a refusal or as a folder.
Split split_last(const std::vector<Component>& parts) {
  Split s;
  if (parts.empty() || parts.back().kind != Kind::Name) {
    s.parent = parts;
    return s;
  }
  s.last = parts.back().text;
  s.parent.assign(parts.begin(), parts.end() - 1);
  return s;
}

fs::path join(const std::vector<Component>& parts) {
  fs::path out;
  for (const auto& c : parts) out /= c.text;
  return out;
}

// Projects reached over ssh do not count, even when trusted, as their path belongs to another
// machine.
bool trusted_project(const fs::path& project) {
  for (const auto& p : store::load_projects())
    if (p.trusted && !p.ssh_alias && same_path(fs::path(p.path), project)) return true;
  return false;
}

}  // namespace

std::string path_text(const fs::path& path) {
  return core::text::lossy_utf8(path.string());
}

bool same_path(const fs::path& a, const fs::path& b) {
  if (components(a) == components(b)) return true;
  return slashed(a) == slashed(b);
}

bool has_traversal(const fs::path& path) {
  for (const auto& c : components(path))
    if (c.kind == Kind::CurDir || c.kind == Kind::Parent) return true;
  return false;
}

// The two fixed roots come first. A project path that fails a test is left out without an error,
// so its skills are refused later as outside the roots.
std::vector<fs::path> allowed_skill_roots(const std::optional<std::string>& project) {
  std::vector<fs::path> roots{platform::paths::home_dir() / ".vorrel" / "skills",
                              store::app_data_root() / "agent-home" / "skills"};
  if (project) {
    const fs::path trimmed(std::string(core::text::trim_unicode(*project)));
    if (!trimmed.empty() && trimmed.is_absolute() && !has_traversal(trimmed) &&
        trusted_project(trimmed))
      roots.push_back(trimmed / ".vorrel" / "skills");
  }
  // Keeps the first of equal roots and their order.
  std::vector<fs::path> unique;
  for (auto& r : roots) {
    const auto seen = std::any_of(unique.begin(), unique.end(), [&](const fs::path& u) {
      return components(u) == components(r);
    });
    if (!seen) unique.push_back(std::move(r));
  }
  return unique;
}

std::expected<fs::path, std::string> resolve_skill_md_path(std::string_view requested) {
  const auto trimmed = core::text::trim_unicode(requested);
  if (trimmed.empty()) return std::unexpected("empty path");
  // System calls end a path at a NUL, so the path opened would differ from the path checked.
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected("invalid path");
  const fs::path path{std::string(trimmed)};
  if (has_traversal(path)) return std::unexpected("path not allowed: traversal");
  const auto split = split_last(components(path));
  // "x/demo/skill.md" stays as it is, while "x/demo" becomes "x/demo/SKILL.md".
  if (split.last && is_skill_md_name(*split.last)) return path;
  return path / "SKILL.md";
}

// For "/r/skills/demo/SKILL.md" the file name is split off first, then the folder "demo", and what
// is left, "/r/skills", must equal a root. Files directly in a root or deeper below it therefore
// fail.
std::expected<fs::path, std::string> validate_skill_md_path(const fs::path& path,
                                                            const std::vector<fs::path>& roots) {
  if (has_traversal(path)) return std::unexpected("path not allowed: traversal");
  const auto file = split_last(components(path));
  if (!file.last || !is_skill_md_name(*file.last))
    return std::unexpected("path not allowed: only SKILL.md may be edited");
  if (file.parent.empty()) return std::unexpected("path not allowed: missing skill directory");
  const auto folder = split_last(file.parent);
  if (!folder.last || !core::text::is_valid_utf8(*folder.last))
    return std::unexpected("path not allowed: invalid skill name");
  if (core::text::iequals_ascii(*folder.last, "bundled"))
    return std::unexpected("path not allowed: bundled skills are read-only");
  if (folder.parent.empty()) return std::unexpected("path not allowed: outside skills root");
  const auto candidate = join(folder.parent);
  const bool listed = std::any_of(roots.begin(), roots.end(),
                                  [&](const fs::path& r) { return same_path(r, candidate); });
  if (!listed) {
    logging::warn(kLogTarget, "skill_edit: denied path outside allowlisted skills roots",
                  {{"path", path_text(path)}});
    return std::unexpected("path not allowed: outside known skills roots");
  }
  std::error_code ec;
  (void)fs::status(path, ec);
  if (ec) return path;  // about to be created: nothing to resolve yet
  // The text alone does not show links, so the real location has to be two levels below a root as
  // well. A skill folder that links to somewhere else is refused here.
  const auto canonical = fs::canonical(path, ec);
  if (ec) return std::unexpected("path not found: " + ec.message());
  if (!canonical.has_parent_path() || canonical.parent_path() == canonical)
    return std::unexpected("path not allowed: missing skill directory");
  const auto skill_dir = canonical.parent_path();
  if (!skill_dir.has_parent_path() || skill_dir.parent_path() == skill_dir)
    return std::unexpected("path not allowed: outside skills root");
  const auto root_of_file = skill_dir.parent_path();
  for (const auto& r : roots) {
    std::error_code rec;
    auto resolved = fs::canonical(r, rec);
    // The root is resolved too, since it may itself lie behind a link and would then not match the
    // canonical file. A root that cannot be resolved is compared as given.
    if (same_path(rec ? r : resolved, root_of_file)) return canonical;
  }
  return std::unexpected("path not allowed: outside known skills roots");
}

}  // namespace vorrel::skill_edit
