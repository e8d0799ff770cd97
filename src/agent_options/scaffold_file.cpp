#include "agent_options/scaffold_file.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <system_error>

#include "core/field_limits.hpp"
#include "core/text.hpp"

namespace vorrel::scaffold_file {

namespace fs = std::filesystem;

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool has_dot_dot(const fs::path& p) {
  return std::any_of(p.begin(), p.end(), [](const fs::path& c) { return c == ".."; });
}

bool same_path(const fs::path& a, const fs::path& b) {
  auto tidy = [](const fs::path& p) {
    auto n = p.lexically_normal();
    while (!n.has_filename() && n.has_relative_path()) n = n.parent_path();
    return n;
  };
  return tidy(a) == tidy(b);
}

std::string display(const fs::path& path) {
  return core::text::lossy_utf8(path.native());
}

std::expected<core::records::ScaffoldedFile, std::string> create(const Texts& texts,
                                                                 const Request& r) {
  const auto scope = core::text::ascii_lower(core::text::trim_unicode(r.scope.value_or("")));
  fs::path dir;
  std::string label;
  if (scope.empty() || scope == "user") {
    dir = r.user_dir();
    label = "user";
  } else if (scope == "project") {
    const std::string project(core::text::trim_unicode(r.project_path.value_or("")));
    if (project.empty()) return std::unexpected("project path required for project scope");
    if (project.find('\0') != std::string::npos || has_dot_dot(project))
      return std::unexpected("invalid project path");
    dir = fs::path(project) / ".vorrel" / std::string(texts.folder);
    label = "project";
  } else {
    return std::unexpected("unknown " + std::string(texts.noun) +
                           " scope: " + core::limits::quoted(scope));
  }
  const auto path = dir / (r.slug + std::string(texts.ending));
  if (has_dot_dot(path)) return std::unexpected("path not allowed: traversal");
  if (!path.has_parent_path() || !same_path(path.parent_path(), dir))
    return std::unexpected("path not allowed: outside " + std::string(texts.folder) + " directory");
  const bool existed = regular_file(path);
  if (existed && !r.force)
    return std::unexpected(std::string(texts.noun) + " already exists: " + display(path) +
                           " (pass force to overwrite)");
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return std::unexpected("could not create " + std::string(texts.folder) +
                           " dir: " + ec.message());
  const auto text = r.content(r.slug);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    if (!out || !out.flush()) {
      const std::error_code failure(errno ? errno : EIO, std::generic_category());
      return std::unexpected("could not write " + std::string(texts.noun) +
                             " file: " + failure.message());
    }
  }
  return core::records::ScaffoldedFile{.name = r.slug,
                                       .path = display(path),
                                       .scope = label,
                                       .created = !existed,
                                       .overwritten = existed && r.force};
}

}  // namespace vorrel::scaffold_file
