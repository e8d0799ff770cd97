// The file commands: project-relative listing, reading and saving, opening and resolving displayed
// paths, and absolute reads and saves within the path-scope allow-list.
#include "files/file_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "platform/paths.hpp"
#include "core/text.hpp"
#include "files/fs_browser.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"

namespace vorrel::commands::settings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSecretRefusal = "path not allowed: application secret file";

std::string lossy(const fs::path& p) {
  return cli_exec::lossy_utf8(p.native());
}

std::string errno_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

bool stat_path(const fs::path& p, struct stat& st) {
  return ::stat(p.c_str(), &st) == 0;
}

bool is_regular(const fs::path& p) {
  struct stat st {};
  return stat_path(p, st) && S_ISREG(st.st_mode);
}

bool same_file(const struct stat& a, const fs::path& other) {
  struct stat st {};
  return stat_path(other, st) && st.st_dev == a.st_dev && st.st_ino == a.st_ino;
}

std::expected<fs::path, std::string> join_normalized(const fs::path& root, const std::string& rel);

// A project path after the checks: inside the canonical project root once symbolic links are
// resolved.
struct ProjectFile {
  fs::path path;
  std::string relative;
};

// `missing_prefix` starts the caller's error for a path that does not resolve.
std::expected<ProjectFile, std::string> project_file(std::string_view project_path,
                                                     std::string_view relative, bool allow_empty,
                                                     std::string_view missing_prefix) {
  auto root = resolve_project_root(project_path);
  if (!root) return std::unexpected(root.error());
  std::string rel = normalize_relative_path(relative);
  if (rel.empty() && !allow_empty) return std::unexpected("empty relative path");
  auto joined = join_normalized(*root, rel);
  if (!joined) return std::unexpected(joined.error());
  auto canonical = path_scope::canonical_form(*joined);
  if (!canonical) return std::unexpected(std::string(missing_prefix) + rel);
  if (!path_scope::contains(*root, *canonical)) return std::unexpected("path escapes project root");
  return ProjectFile{std::move(*canonical), std::move(rel)};
}

Result list_dir(std::string_view project_path, std::string_view relative) {
  auto dir = project_file(project_path, relative, /*allow_empty=*/true, "not a directory: ");
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  if (!fs::is_directory(dir->path, ec)) return std::unexpected("not a directory: " + dir->relative);
  fs::directory_iterator it(dir->path, ec);
  if (ec) return std::unexpected("read_dir: " + ec.message());

  struct Row {
    DirEntryInfo info;
    std::string sort_key;
  };
  std::vector<Row> rows;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path raw_name = it->path().filename();
    std::string name = lossy(raw_name);
    if (name == ".git" || name == ".DS_Store" || name == "Thumbs.db") continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const bool is_dir = S_ISDIR(st.st_mode);
    DirEntryInfo info{
        .name = name,
        .relative_path = dir->relative.empty() ? name : dir->relative + "/" + name,
        .is_dir = is_dir,
        .size = is_dir ? 0 : static_cast<std::uint64_t>(st.st_size),
        .ext = is_dir ? std::string() : file_extension(raw_name.native()),
    };
    rows.push_back({std::move(info), fs_browser::to_lower_unicode(name)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.info.is_dir != b.info.is_dir) return a.info.is_dir;
    return a.sort_key < b.sort_key;
  });
  Json answer = Json::array();
  for (const auto& row : rows) answer.push_back(row.info.to_json());
  return answer;
}

Result read_project_file(std::string_view project_path, std::string_view relative) {
  auto file = project_file(project_path, relative, /*allow_empty=*/false, "not a file: ");
  if (!file) return std::unexpected(file.error());
  if (is_app_secret_path(file->path)) return std::unexpected(std::string(kSecretRefusal));
  if (!is_regular(file->path)) return std::unexpected("not a file: " + file->relative);
  auto read = read_file_for_preview(file->path, file->relative);
  if (!read) return std::unexpected(read.error());
  return read->to_json();
}

Result write_project_file(std::string_view project_path, std::string_view relative,
                          std::string_view content, std::optional<std::uint64_t> expected) {
  auto file = project_file(project_path, relative, /*allow_empty=*/false, "not a file: ");
  if (!file) return std::unexpected(file.error());
  if (is_app_secret_path(file->path)) return std::unexpected(std::string(kSecretRefusal));
  auto written = write_file_atomically(file->path, file->relative, content, expected);
  if (!written) return std::unexpected(written.error());
  return written->to_json();
}

// The name a displayed path is answered under.
std::string display_name_of(const fs::path& path, std::string_view argument) {
  return final_component_name(path).value_or(std::string(core::text::trim_unicode(argument)));
}

// A path resolved from what the interface displays, inside the allow-list.
struct ResolvedPath {
  fs::path resolved;
  fs::path canonical;
};

std::expected<ResolvedPath, std::string> resolve_allowed(
    std::string_view path, const std::optional<std::string>& project) {
  std::optional<std::string_view> project_view;
  if (project) project_view = *project;
  auto resolved = fs_browser::resolve_display_path(project_view, path);
  if (!resolved) return std::unexpected(resolved.error());
  auto canonical = path_scope::ensure_path_allowed(resolved->native());
  if (!canonical) return std::unexpected(canonical.error());
  return ResolvedPath{std::move(*resolved), std::move(*canonical)};
}

void grant_unless_directory(const fs::path& canonical) {
  std::error_code ec;
  if (!fs::is_directory(canonical, ec)) path_scope::grant_user_path(canonical.native());
}

Result open_path(std::string_view path, const std::optional<std::string>& project) {
  auto target = resolve_allowed(path, project);
  if (!target) return std::unexpected(target.error());
  if (is_app_secret_path(target->canonical)) return std::unexpected(std::string(kSecretRefusal));
  auto read = read_file_for_preview(target->canonical, display_name_of(target->resolved, path));
  if (!read) return std::unexpected(read.error());
  grant_unless_directory(target->canonical);
  return read->to_json();
}

Result resolve_path(std::string_view path, const std::optional<std::string>& project) {
  auto target = resolve_allowed(path, project);
  if (!target) return std::unexpected(target.error());
  std::string name = display_name_of(target->resolved, path);
  struct stat st {};
  if (!stat_path(target->resolved, st)) return std::unexpected("stat: " + errno_text(errno));
  grant_unless_directory(target->canonical);
  return Json{{"absolutePath", lossy(target->resolved)},
              {"name", std::move(name)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"isDir", S_ISDIR(st.st_mode)}};
}

// An absolute path argument checked against the allow-list; the canonical path and the name it
// is answered under.
struct AbsoluteFile {
  fs::path canonical;
  std::string display;
};

std::expected<AbsoluteFile, std::string> checked_absolute(std::string_view argument) {
  const std::string_view trimmed = core::text::trim_unicode(argument);
  if (trimmed.empty()) return std::unexpected("empty path");
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected("invalid path");
  auto canonical = path_scope::ensure_path_allowed(trimmed);
  if (!canonical) return std::unexpected(canonical.error());
  if (is_app_secret_path(*canonical)) return std::unexpected(std::string(kSecretRefusal));
  if (!is_regular(*canonical)) return std::unexpected("not a file: " + std::string(trimmed));
  return AbsoluteFile{*canonical, display_name_of(*canonical, trimmed)};
}

Result read_absolute(std::string_view path) {
  auto file = checked_absolute(path);
  if (!file) return std::unexpected(file.error());
  auto read = read_file_for_preview(file->canonical, std::move(file->display));
  if (!read) return std::unexpected(read.error());
  return read->to_json();
}

Result write_absolute(std::string_view path, std::string_view content,
                      std::optional<std::uint64_t> expected) {
  auto file = checked_absolute(path);
  if (!file) return std::unexpected(file.error());
  auto written =
      write_file_atomically(file->canonical, std::move(file->display), content, expected);
  if (!written) return std::unexpected(written.error());
  path_scope::grant_user_path(file->canonical.native());
  return written->to_json();
}

// The target's name as it appears in the temporary file's name.
std::string temp_name_part(const fs::path& target) {
  const std::string name = target.filename().native();
  return core::text::is_valid_utf8(name) ? name : std::string("file");
}

// Creates the save's temporary file beside the target, exclusively and with the target's
// permission bits; a name left behind by an earlier process is skipped.
std::expected<std::pair<int, fs::path>, std::string> create_save_temp(const fs::path& dir,
                                                                      const fs::path& target,
                                                                      mode_t mode) {
  static std::atomic<std::uint64_t> sequence{0};
  const std::string name = temp_name_part(target);
  int last_error = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    fs::path temp =
        dir / fmt::format(".{}{}{}-{}", name, kSaveTempInfix, ::getpid(), sequence.fetch_add(1));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      if (::fchmod(fd, mode) != 0) {
        last_error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        break;
      }
      return std::pair{fd, std::move(temp)};
    }
    last_error = errno;
    if (last_error != EEXIST) break;
  }
  return std::unexpected("write temp: " + errno_text(last_error));
}

}  // namespace

namespace {

// Writes all of `content` and flushes it to stable storage; the errno of the failure otherwise.
int write_all_and_sync(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::fsync(fd) == 0 ? 0 : errno;
}

}  // namespace

Json DirEntryInfo::to_json() const {
  return Json{{"name", name},
              {"relativePath", relative_path},
              {"isDir", is_dir},
              {"size", size},
              {"ext", ext}};
}

Json FileWriteResult::to_json() const {
  return Json{{"relativePath", relative_path},
              {"absolutePath", absolute_path},
              {"size", size},
              {"mtimeMs", mtime_ms}};
}

std::expected<fs::path, std::string> resolve_project_root(std::string_view project_path) {
  const std::string_view trimmed = core::text::trim_unicode(project_path);
  if (trimmed.empty()) return std::unexpected("empty project root");
  std::error_code ec;
  fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) return std::unexpected("project root not found: " + ec.message());
  if (!fs::is_directory(canonical, ec)) {
    return std::unexpected("project root is not a directory: " + std::string(project_path));
  }
  if (!path_scope::is_within_allowed_roots(canonical.native())) {
    return std::unexpected("project root is not a trusted project");
  }
  return canonical;
}

std::string normalize_relative_path(std::string_view relative) {
  std::string_view text = core::text::trim_unicode(relative);
  while (text.starts_with("./")) text.remove_prefix(2);
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.starts_with('\\')) text.remove_prefix(1);
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  while (out.ends_with('/')) out.pop_back();
  return out;
}

namespace {

// The join of a text that is already normalised. Normalising is not idempotent (a backslash
// before "/etc" leaves "/etc", which would become "etc"), so a text the caller normalised is
// joined as it stands and a leading "/" that survived normalisation is refused as absolute.
std::expected<fs::path, std::string> join_normalized(const fs::path& root, const std::string& rel) {
  if (rel.empty() || rel == ".") return root;
  const fs::path rel_path(rel);
  if (rel_path.has_root_path()) return std::unexpected("absolute path not allowed");
  fs::path joined = root;
  for (const auto& part : rel_path) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected("path escapes project root");
    joined /= part;
  }
  if (!path_scope::contains(root, joined)) return std::unexpected("path escapes project root");
  return joined;
}

}  // namespace

std::expected<fs::path, std::string> join_within_root(const fs::path& root,
                                                      std::string_view relative) {
  return join_normalized(root, normalize_relative_path(relative));
}

std::string stat_after_write_error_text(const std::error_code& error) {
  return "stat after write: " + error.message();
}

std::expected<FileWriteResult, std::string> write_file_atomically(
    const fs::path& target, std::string display_path, std::string_view content,
    std::optional<std::uint64_t> expected_mtime_ms) {
  struct stat before {};
  if (!stat_path(target, before) || !S_ISREG(before.st_mode)) {
    return std::unexpected("not a file: " + lossy(target));
  }
  if (content.size() > kSaveLimitBytes) {
    return std::unexpected(
        fmt::format("file too large to save in-app (max {} bytes)", kSaveLimitBytes));
  }
  if (expected_mtime_ms && *expected_mtime_ms != 0) {
    const std::uint64_t current = file_mtime_ms(target);
    if (current != 0 && current != *expected_mtime_ms) {
      return std::unexpected(fmt::format("CONFLICT: file changed on disk (mtime {}, expected {})",
                                         current, *expected_mtime_ms));
    }
  }
  if (!target.has_parent_path() || target == target.root_path()) {
    return std::unexpected("invalid parent directory");
  }
  auto temp = create_save_temp(target.parent_path(), target, before.st_mode & 0777);
  if (!temp) return std::unexpected(temp.error());
  const auto& [fd, temp_path] = *temp;
  const int write_error = write_all_and_sync(fd, content);
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (write_error != 0 || close_error != 0) {
    ::unlink(temp_path.c_str());
    return std::unexpected("write temp: " + errno_text(write_error ? write_error : close_error));
  }
  if (::rename(temp_path.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp_path.c_str());
    return std::unexpected("rename into place: " + errno_text(err));
  }
  struct stat after {};
  if (!stat_path(target, after)) {
    return std::unexpected(
        stat_after_write_error_text(std::error_code(errno, std::system_category())));
  }
  return FileWriteResult{.relative_path = std::move(display_path),
                         .absolute_path = lossy(target),
                         .size = static_cast<std::uint64_t>(after.st_size),
                         .mtime_ms = file_mtime_ms(target)};
}

bool is_app_secret_path(const fs::path& canonical) {
  const fs::path data_root = store::app_data_root();
  const fs::path secret_files[] = {
      data_root / "secrets.json",
      store::agent_home_dir("") / "auth.json",
      platform::paths::home_dir() / ".vorrel" / "auth.json",
  };
  const fs::path secret_folder = data_root / "accounts";
  auto covers = [&](const fs::path& secret) {
    auto resolved = path_scope::canonical_form(secret);
    return resolved && path_scope::contains(*resolved, canonical);
  };
  if (covers(secret_folder)) return true;
  struct stat st {};
  const bool exists = stat_path(canonical, st);
  return std::any_of(std::begin(secret_files), std::end(secret_files), [&](const fs::path& file) {
    return covers(file) || (exists && same_file(st, file));
  });
}

}  // namespace vorrel::commands::settings

namespace vorrel::lib {

namespace fs = std::filesystem;

bool executable_inside_app_bundle(const fs::path& executable) {
  if (cli_exec::lossy_utf8(executable.native()).find(".app/Contents/MacOS/") != std::string::npos)
    return true;
  for (fs::path dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const std::string name = dir.filename().native();
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0 && name != ".." &&
        core::text::iequals_ascii(std::string_view(name).substr(dot + 1), "app"))
      return true;
    if (dir == dir.parent_path()) break;
  }
  return false;
}

bool running_inside_app_bundle() {
  std::error_code ec;
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return executable_inside_app_bundle(executable);
}

}  // namespace vorrel::lib

namespace vorrel::commands {

void register_settings_file_commands(CommandTable& table) {
  table.add_blocking("fs_list_dir", [](Invocation& in) -> Result {
    auto project = in.req<std::string>("projectPath");
    auto relative = in.opt<std::string>("relative");
    return settings::list_dir(project, relative.value_or(""));
  });
  table.add_blocking("fs_read_file", [](Invocation& in) -> Result {
    auto project = in.req<std::string>("projectPath");
    auto relative = in.req<std::string>("relative");
    return settings::read_project_file(project, relative);
  });
  table.add_blocking("fs_write_file", [](Invocation& in) -> Result {
    auto project = in.req<std::string>("projectPath");
    auto relative = in.req<std::string>("relative");
    auto content = in.req<std::string>("content");
    auto expected = in.opt<std::uint64_t>("expectedMtimeMs");
    return settings::write_project_file(project, relative, content, expected);
  });
  table.add_blocking("fs_open_path", [](Invocation& in) -> Result {
    auto path = in.req<std::string>("path");
    auto project = in.opt<std::string>("projectPath");
    return settings::open_path(path, project);
  });
  table.add_blocking("fs_resolve_path", [](Invocation& in) -> Result {
    auto path = in.req<std::string>("path");
    auto project = in.opt<std::string>("projectPath");
    return settings::resolve_path(path, project);
  });
  table.add_blocking("fs_read_absolute", [](Invocation& in) -> Result {
    auto path = in.req<std::string>("path");
    return settings::read_absolute(path);
  });
  table.add_blocking("fs_write_absolute", [](Invocation& in) -> Result {
    auto path = in.req<std::string>("path");
    auto content = in.req<std::string>("content");
    auto expected = in.opt<std::uint64_t>("expectedMtimeMs");
    return settings::write_absolute(path, content, expected);
  });
}

}  // namespace vorrel::commands
