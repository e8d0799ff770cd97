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

#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "files/folder_names.hpp"
#include "files/fs_browser.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"
#include "store/store_files.hpp"

namespace vorrel::files {
namespace {

namespace fs = std::filesystem;

// The one refusal text for the application's own files, so listing, reading, saving, opening and
// resolving all answer them alike.
constexpr std::string_view kSecretRefusal = "path not allowed: application secret file";

// Path bytes on disk need not be valid UTF-8, while answers and error texts are strings. The
// result is for showing only; files are opened through the original path, never through this text.
std::string lossy(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

std::string errno_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// Follows symbolic links, and `st` holds nothing useful when the answer is false.
bool stat_path(const fs::path& p, struct stat& st) {
  return ::stat(p.c_str(), &st) == 0;
}

constexpr std::string_view kOutsideRoots =
    "path not allowed: outside trusted project or app data roots";

// A checked path opened through descriptors: its root first, then the path beneath it.
struct Opened {
  core::fs::UniqueFd fd;
  // Taken from the open descriptor, so it describes the object that was opened even if the path is
  // given to another file afterwards.
  struct stat st {};
};

// Both paths must already be canonical, because the part below the root is computed from the text
// alone. Root `/p/app` and path `/p/app/src/a.cpp` give `src/a.cpp`; two equal paths give `.`, and
// then the root itself is opened. The error is an errno value, which callers sort with
// `left_the_root`.
core::fs::Result<Opened> open_under(const fs::path& root, const fs::path& canonical, int flags) {
  const fs::path inner = canonical.lexically_relative(root);
  // No relative form exists, for instance when one path is absolute and the other is not.
  // Answering EXDEV makes callers report it as an escape and not as a missing file.
  if (inner.empty()) return std::unexpected(EXDEV);
  auto fd = inner == "." ? core::fs::open_no_links(root, flags)
                         : core::fs::open_beneath(root, inner, flags);
  if (!fd) return std::unexpected(fd.error());
  auto st = core::fs::status_of(fd->get());
  if (!st) return std::unexpected(st.error());
  return Opened{std::move(*fd), *st};
}

// A link that left its root after the check (or a link where none may be).
bool left_the_root(int code) {
  return code == EXDEV || code == ELOOP;
}

// With a null `st` the decision rests on the path alone; with a status the identity of the file
// counts too. Readers therefore ask twice: before opening, to turn a known path away early, and
// after opening, with the descriptor's status, to notice a store file reached under another name.
bool is_store_file(const fs::path& canonical, const struct stat* st) {
  return store::StoreFiles::current().covers(canonical, st);
}

// Declared ahead because `project_file` needs it, while its body stands further down beside the
// normalising it relies on.
std::expected<fs::path, std::string> join_normalized(const fs::path& root, const std::string& rel);

// A project path after the checks: inside the canonical project root once symbolic links are
// resolved.
struct ProjectFile {
  fs::path path;
  // The normalised text the caller asked for, used in answers and errors. It can differ from
  // `path` below `root` when a symbolic link lies on the way.
  std::string relative;
  fs::path root;
};

// `missing_prefix` starts the caller's error for a path that does not resolve.
std::expected<ProjectFile, std::string> project_file(std::string_view project_path,
                                                     std::string_view relative, bool allow_empty,
                                                     std::string_view missing_prefix) {
  // The order matters: the root is made canonical first, the text is normalised once, the join is
  // decided on components, and only then are links resolved. Each later step relies on the form
  // the earlier one produced.
  auto root = resolve_project_root(project_path);
  if (!root) return std::unexpected(root.error());
  std::string rel = normalize_relative_path(relative);
  // Only listing allows an empty text, which then means the project folder itself. A lone `.` is
  // not empty and gets past this line, but it also joins to the root.
  if (rel.empty() && !allow_empty) return std::unexpected("empty relative path");
  auto joined = join_normalized(*root, rel);
  if (!joined) return std::unexpected(joined.error());
  auto canonical = path_scope::canonical_form(*joined);
  if (!canonical) return std::unexpected(std::string(missing_prefix) + core::limits::quoted(rel));
  // The join looked at names only, so a link such as `src/out` pointing to `/tmp` passes it. This
  // second test, on the resolved path, is what turns that away.
  if (!path_scope::contains(*root, *canonical)) return std::unexpected("path escapes project root");
  return ProjectFile{std::move(*canonical), std::move(rel), std::move(*root)};
}

// The entries of an opened folder, without the store's own files.
std::vector<DirEntryInfo> folder_entries(const Opened& dir, const fs::path& canonical,
                                         const std::string& relative) {
  // `relative` becomes the prefix of each answered path: `src` and `a.cpp` give `src/a.cpp`, while
  // an empty one gives plain `a.cpp`. Names are made valid UTF-8 for the answer, but the extension
  // is taken from the raw name.
  std::vector<DirEntryInfo> out;
  for (const auto& entry : folder_entries_of(dir.fd.get(), canonical, /*follow_links=*/false)) {
    std::string name = lossy(fs::path(entry.raw));
    // Repository data and the files desktop systems leave behind are left out of the listing; the
    // match is exact, including case.
    if (name == ".git" || name == ".DS_Store" || name == "Thumbs.db") continue;
    const bool is_dir = S_ISDIR(entry.st.st_mode);
    out.push_back(DirEntryInfo{
        .name = name,
        .relative_path = relative.empty() ? name : relative + "/" + name,
        .is_dir = is_dir,
        .size = is_dir ? 0 : static_cast<std::uint64_t>(entry.st.st_size),
        .ext = is_dir ? std::string() : file_extension(entry.raw),
    });
  }
  return out;
}

commands::Answer<std::vector<DirEntryInfo>> list_dir(std::string_view project_path,
                                                     std::string_view relative) {
  // An empty path is accepted here and lists the project root.
  auto dir = project_file(project_path, relative, /*allow_empty=*/true, "not a directory: ");
  if (!dir) return std::unexpected(dir.error());
  if (is_store_file(dir->path, nullptr)) return std::unexpected(std::string(kSecretRefusal));
  // O_DIRECTORY makes the open itself fail for anything that is not a folder, and that failure
  // ends in the "not a directory" answer below.
  auto opened = open_under(dir->root, dir->path, O_RDONLY | O_DIRECTORY);
  if (!opened && left_the_root(opened.error())) return std::unexpected("path escapes project root");
  if (!opened) return std::unexpected("not a directory: " + core::limits::quoted(dir->relative));

  // Keeps the lowered name next to its entry, so it is computed once per entry and not again in
  // every comparison of the sort.
  struct Row {
    DirEntryInfo info;
    std::string sort_key;
  };
  std::vector<Row> rows;
  for (auto& info : folder_entries(*opened, dir->path, dir->relative)) {
    std::string key = fs_browser::to_lower_unicode(info.name);
    rows.push_back({std::move(info), std::move(key)});
  }
  // Folders come before files, then names in lowered order. `README` and `readme` have equal keys,
  // and the stable sort leaves them in the order they were read.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.info.is_dir != b.info.is_dir) return a.info.is_dir;
    return a.sort_key < b.sort_key;
  });
  std::vector<DirEntryInfo> answer;
  answer.reserve(rows.size());
  for (auto& row : rows) answer.push_back(std::move(row.info));
  return answer;
}

// Reads a checked regular file through its root; `not_file` is the error for anything else.
commands::Answer<FileReadResult> read_checked(const fs::path& root, const fs::path& canonical,
                                              std::string display, std::string_view escape_error,
                                              const std::string& not_file) {
  if (is_store_file(canonical, nullptr)) return std::unexpected(std::string(kSecretRefusal));
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer, and O_NOCTTY keeps
  // a terminal device from becoming the controlling terminal. Both matter because the file type is
  // only checked after the open.
  auto opened = open_under(root, canonical, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened && left_the_root(opened.error())) return std::unexpected(std::string(escape_error));
  if (!opened) return std::unexpected(not_file);
  if (is_store_file(canonical, &opened->st)) return std::unexpected(std::string(kSecretRefusal));
  if (!S_ISREG(opened->st.st_mode)) return std::unexpected(not_file);
  // Reads through the descriptor that was just checked; opening the path again could reach a
  // different file.
  auto read = read_opened_for_preview(opened->fd.get(), opened->st, canonical, std::move(display));
  if (!read) return std::unexpected(read.error());
  return std::move(*read);
}

commands::Answer<FileReadResult> read_project_file(std::string_view project_path,
                                                   std::string_view relative) {
  auto file = project_file(project_path, relative, /*allow_empty=*/false, "not a file: ");
  if (!file) return std::unexpected(file.error());
  return read_checked(file->root, file->path, file->relative, "path escapes project root",
                      "not a file: " + core::limits::quoted(file->relative));
}

// Declared ahead because both the project save and the absolute save use it, and its body follows
// them.
std::expected<FileWriteResult, std::string> save_checked(
    const fs::path& root, const fs::path& canonical, std::string display, std::string_view content,
    std::optional<std::uint64_t> expected, std::string_view escape_error);

// `expected` is the modification time the caller last saw, in milliseconds. The conflict test that
// uses it sits in `save_in_dir`, just before the replacement.
commands::Answer<FileWriteResult> write_project_file(std::string_view project_path,
                                                     std::string_view relative,
                                                     std::string_view content,
                                                     std::optional<std::uint64_t> expected) {
  auto file = project_file(project_path, relative, /*allow_empty=*/false, "not a file: ");
  if (!file) return std::unexpected(file.error());
  auto written = save_checked(file->root, file->path, file->relative, content, expected,
                              "path escapes project root");
  if (!written) return std::unexpected(written.error());
  return std::move(*written);
}

// The name a displayed path is answered under.
std::string display_name_of(const fs::path& path, std::string_view argument) {
  // A path such as `/` has no final component; the trimmed argument then serves as the name.
  return final_component_name(path).value_or(std::string(core::text::trim_unicode(argument)));
}

// A path resolved from what the interface displays, inside the allow-list.
struct ResolvedPath {
  // `resolved` supplies the names and paths shown in answers, while `canonical` is the one used
  // for checks, opening and grants. Mixing them up would check one path and open another.
  fs::path resolved;
  fs::path canonical;
};

std::expected<ResolvedPath, std::string> resolve_allowed(
    std::string_view path, const std::optional<std::string>& project) {
  // The view borrows from `project`, which outlives the call below. An absent project stays absent
  // and does not turn into an empty one.
  std::optional<std::string_view> project_view;
  if (project) project_view = *project;
  auto resolved = fs_browser::resolve_display_path(project_view, path);
  if (!resolved) return std::unexpected(resolved.error());
  auto canonical = path_scope::ensure_path_allowed(resolved->native());
  if (!canonical) return std::unexpected(canonical.error());
  return ResolvedPath{std::move(*resolved), std::move(*canonical)};
}

// The allowed root a checked absolute path is opened beneath.
std::expected<fs::path, std::string> scope_root(const fs::path& canonical) {
  // Needs a canonical path. A path without an allowed root gets the same text as a link that leads
  // out of its root.
  auto root = path_scope::scope_root_of(canonical);
  if (!root) return std::unexpected(std::string(kOutsideRoots));
  return std::move(*root);
}

// Goes its own way instead of through `read_checked`: a folder is not refused here by type but
// handed on to the preview, and an open error is answered with the system's own text.
commands::Answer<FileReadResult> open_path(std::string_view path,
                                           const std::optional<std::string>& project) {
  auto target = resolve_allowed(path, project);
  if (!target) return std::unexpected(target.error());
  auto root = scope_root(target->canonical);
  if (!root) return std::unexpected(root.error());
  if (is_store_file(target->canonical, nullptr))
    return std::unexpected(std::string(kSecretRefusal));
  auto opened = open_under(*root, target->canonical, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened && left_the_root(opened.error())) return std::unexpected(std::string(kOutsideRoots));
  if (!opened) return std::unexpected("open: " + errno_text(opened.error()));
  if (is_store_file(target->canonical, &opened->st))
    return std::unexpected(std::string(kSecretRefusal));
  auto read = read_opened_for_preview(opened->fd.get(), opened->st, target->canonical,
                                      display_name_of(target->resolved, path));
  if (!read) return std::unexpected(read.error());
  // Granted only after a successful read, so a failed open does not widen the allow-list. Folders
  // are left out, since this is meant to admit one file.
  if (!S_ISDIR(opened->st.st_mode)) path_scope::grant_canonical_path(target->canonical);
  return std::move(*read);
}

commands::Answer<core::records::FsResolvedPath> resolve_path(
    std::string_view path, const std::optional<std::string>& project) {
  auto target = resolve_allowed(path, project);
  if (!target) return std::unexpected(target.error());
  auto root = scope_root(target->canonical);
  if (!root) return std::unexpected(root.error());
  std::string name = display_name_of(target->resolved, path);
  // O_PATH gives a descriptor that is good for status calls but not for reading content, so
  // resolving does not need read permission on the file itself.
  auto opened = open_under(*root, target->canonical, O_PATH);
  if (!opened && left_the_root(opened.error())) return std::unexpected(std::string(kOutsideRoots));
  if (!opened) return std::unexpected("stat: " + errno_text(opened.error()));
  if (is_store_file(target->canonical, &opened->st))
    return std::unexpected(std::string(kSecretRefusal));
  const bool is_dir = S_ISDIR(opened->st.st_mode);
  if (!is_dir) path_scope::grant_canonical_path(target->canonical);
  // The size is the raw status value for folders too, unlike `list_dir`, which answers 0 for them.
  return core::records::FsResolvedPath{.absolute_path = lossy(target->resolved),
                                       .name = std::move(name),
                                       .size = static_cast<std::uint64_t>(opened->st.st_size),
                                       .is_dir = is_dir};
}

// An absolute path argument checked against the allow-list: the canonical path, the root it is
// opened beneath and the name it is answered under.
struct AbsoluteFile {
  fs::path canonical;
  fs::path root;
  std::string display;
  // The complete error text, built from the argument as the caller wrote it, so that later
  // failures do not show the canonical path instead.
  std::string not_file;
};

std::expected<AbsoluteFile, std::string> checked_absolute(std::string_view argument) {
  const std::string_view trimmed = core::text::trim_unicode(argument);
  if (trimmed.empty()) return std::unexpected("empty path");
  // System calls end a path at its first NUL byte, while the string checks see all of it. Without
  // this line the path checked and the path opened could differ: `/a/b`, NUL, `.txt` would open
  // `/a/b`.
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected("invalid path");
  auto canonical = path_scope::ensure_path_allowed(trimmed);
  if (!canonical) return std::unexpected(canonical.error());
  auto root = scope_root(*canonical);
  if (!root) return std::unexpected(root.error());
  // An early test by path alone. Reading and saving repeat it with the file's status once they
  // have it.
  if (is_store_file(*canonical, nullptr)) return std::unexpected(std::string(kSecretRefusal));
  std::string display = display_name_of(*canonical, trimmed);
  return AbsoluteFile{*canonical, std::move(*root), std::move(display),
                      "not a file: " + core::limits::quoted(trimmed)};
}

commands::Answer<FileReadResult> read_absolute(std::string_view path) {
  auto file = checked_absolute(path);
  if (!file) return std::unexpected(file.error());
  return read_checked(file->root, file->canonical, std::move(file->display), kOutsideRoots,
                      file->not_file);
}

commands::Answer<FileWriteResult> write_absolute(std::string_view path, std::string_view content,
                                                 std::optional<std::uint64_t> expected) {
  auto file = checked_absolute(path);
  if (!file) return std::unexpected(file.error());
  // A granted file (every file written here is granted) is its own innermost scope entry, but it
  // is replaced through its folder: that folder's own root is the one to open beneath. A file the
  // user picked in a folder outside every root is replaced through that folder alone (opened
  // without links), and only under its own name.
  if (file->root == file->canonical) {
    // `save_checked` refuses a target equal to its root, so without this exchange a granted file
    // could not be saved again. For `/n/a.txt` granted by itself, the root becomes the allowed
    // root of `/n`, or `/n` itself when it has none.
    auto folder_root = path_scope::scope_root_of(file->canonical.parent_path());
    file->root = folder_root ? std::move(*folder_root) : file->canonical.parent_path();
  }
  auto written = save_checked(file->root, file->canonical, std::move(file->display), content,
                              expected, kOutsideRoots);
  // The save names the canonical path in this error; it is swapped for the text that quotes the
  // caller's argument. Other errors pass through unchanged.
  if (!written && written.error().starts_with("not a file: "))
    return std::unexpected(file->not_file);
  if (!written) return std::unexpected(written.error());
  // Comes after the replacement, so a refused or failed save grants nothing.
  path_scope::grant_canonical_path(file->canonical);
  return *written;
}

// Replaces the regular file `name` of the opened folder `dir`; `target` is its path as answered.
std::expected<FileWriteResult, std::string> save_in_dir(int dir, const std::string& name,
                                                        const fs::path& target, std::string display,
                                                        std::string_view content,
                                                        std::optional<std::uint64_t> expected) {
  // The status is of the entry itself, not of a link's target, so a symbolic link fails the
  // regular-file test and is never replaced. A missing name fails as well: this function replaces
  // files and does not create them.
  struct stat before {};
  if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
    return std::unexpected("not a file: " + lossy(target));
  if (is_store_file(target, &before)) return std::unexpected(std::string(kSecretRefusal));
  // The limit itself still passes: 2097152 bytes are saved, 2097153 are refused. Nothing has been
  // written at this point.
  if (content.size() > kSaveLimitBytes) {
    return std::unexpected(
        fmt::format("file too large to save in-app (max {} bytes)", kSaveLimitBytes));
  }
  // An absent or zero `expected` skips the conflict test, and so does a current time of 0. With
  // `expected` 1000 and a file at 1500 the save stops here and the file stays as it is.
  if (expected && *expected != 0) {
    const std::uint64_t current = mtime_ms_of(before);
    if (current != 0 && current != *expected) {
      return std::unexpected(fmt::format("CONFLICT: file changed on disk (mtime {}, expected {})",
                                         current, *expected));
    }
  }
  // The mask keeps only the nine permission bits, so a mode of 0100644 is passed on as 0644 and
  // set-user-id or sticky bits are not carried over. The content goes to a temporary file that is
  // then renamed over `name`.
  auto written = core::fs::atomic_write_at(dir, name, content,
                                           {.mode = static_cast<mode_t>(before.st_mode & 0777),
                                            .exact_mode = true,
                                            .temp_infix = std::string(kSaveTempInfix)});
  if (!written) {
    const char* stage = written.error().stage == core::fs::WriteStage::Temp ? "write temp: "
                                                                            : "rename into place: ";
    return std::unexpected(stage + errno_text(written.error().code));
  }
  struct stat after {};
  // Read again because the replacement has a new time; the caller can send it as `expected` with
  // its next save. If this call fails the answer is an error although the new content is already
  // in place.
  if (::fstatat(dir, name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(
        stat_after_write_error_text(std::error_code(errno, std::system_category())));
  }
  return FileWriteResult{.relative_path = std::move(display),
                         .absolute_path = lossy(target),
                         .size = static_cast<std::uint64_t>(after.st_size),
                         .mtime_ms = mtime_ms_of(after)};
}

std::expected<FileWriteResult, std::string> save_checked(
    const fs::path& root, const fs::path& canonical, std::string display, std::string_view content,
    std::optional<std::uint64_t> expected, std::string_view escape_error) {
  // A target needs a folder to be replaced in. The filesystem root, a path without a parent and
  // the allowed root itself have none that lies beneath `root`.
  if (!canonical.has_parent_path() || canonical == canonical.root_path() || canonical == root)
    return std::unexpected("not a file: " + lossy(canonical));
  // The folder is opened beneath the root and everything else goes through it, so the
  // temporary file and the rename both stay in the checked folder.
  const fs::path parent = canonical.parent_path();
  // Containment is tested before opening, and a parent outside the root gets EXDEV so that it ends
  // in `escape_error` like a link that leads out. O_PATH is enough, since the folder only serves
  // as the base for calls relative to it.
  auto dir = path_scope::contains(root, parent) ? open_under(root, parent, O_PATH | O_DIRECTORY)
                                                : core::fs::Result<Opened>(std::unexpected(EXDEV));
  if (!dir && left_the_root(dir.error())) return std::unexpected(std::string(escape_error));
  if (!dir) return std::unexpected("not a file: " + lossy(canonical));
  // Only the last component is passed on, so the name is looked up in the opened folder and no
  // other part of the path is followed again. `dir` stays open until the save returns.
  return save_in_dir(dir->fd.get(), canonical.filename().native(), canonical, std::move(display),
                     content, expected);
}

}  // namespace

std::expected<fs::path, std::string> resolve_project_root(std::string_view project_path) {
  const std::string_view trimmed = core::text::trim_unicode(project_path);
  if (trimmed.empty()) return std::unexpected("empty project root");
  std::error_code ec;
  // Resolves links and fails when the folder does not exist. Every later containment test compares
  // against this form.
  fs::path canonical = fs::canonical(fs::path(std::string(trimmed)), ec);
  if (ec) return std::unexpected("project root not found: " + ec.message());
  if (!fs::is_directory(canonical, ec)) {
    return std::unexpected("project root is not a directory: " + std::string(project_path));
  }
  // Asked about the canonical path, so a link to a folder is judged by where it leads and not by
  // where the link lies.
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
  // Runs after the prefixes are gone and affects every backslash, so a file whose name really
  // contains one cannot be addressed through this function.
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
  // Empty and `.` components are skipped, so `a//b/./c` joins as `a/b/c`. Any `..` is refused even
  // where it would stay inside, as in `a/../b`: once links are involved, the text cannot tell
  // where `..` leads.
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
  // The normalising happens exactly once, here; `join_normalized` must not repeat it.
  return join_normalized(root, normalize_relative_path(relative));
}

std::string stat_after_write_error_text(const std::error_code& error) {
  return "stat after write: " + error.message();
}

// Does not test the project root or the allow-list, so callers settle that for `target` first. The
// store-file test, size limit and conflict test still apply, through `save_in_dir`. A bare name
// such as `a.txt` has no parent path and is refused.
std::expected<FileWriteResult, std::string> write_file_atomically(
    const fs::path& target, std::string display_path, std::string_view content,
    std::optional<std::uint64_t> expected_mtime_ms) {
  if (!target.has_parent_path() || target == target.root_path()) {
    return std::unexpected("invalid parent directory");
  }
  const int dir = ::open(target.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected("not a file: " + lossy(target));
  // Closes the folder on every way out; `save_in_dir` only borrows the descriptor.
  const core::fs::UniqueFd owned(dir);
  return save_in_dir(dir, target.filename().native(), target, std::move(display_path), content,
                     expected_mtime_ms);
}

bool is_app_secret_path(const fs::path& canonical) {
  struct stat st {};
  const bool exists = stat_path(canonical, st);
  // A file that does not exist is still compared by path, so a secret file's place counts even
  // before the file is there.
  return is_store_file(canonical, exists ? &st : nullptr);
}

}  // namespace vorrel::files

namespace vorrel::lib {

namespace fs = std::filesystem;

// Two tests: the usual bundle layout anywhere in the path with exact case, then any folder above
// the executable whose extension is `app` in any case. `/opt/Foo.APP/bin/x` passes the second.
bool executable_inside_app_bundle(const fs::path& executable) {
  if (core::text::lossy_utf8(executable.native()).find(".app/Contents/MacOS/") != std::string::npos)
    return true;
  // Starts at the parent, so an executable that is itself named `tool.app` does not count.
  for (fs::path dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    const std::string name = dir.filename().native();
    const auto dot = name.rfind('.');
    // Only the last extension is looked at, so `Foo.app.bak` fails. A dot at position 0 is not an
    // extension, which leaves out a folder named just `.app`.
    if (dot != std::string::npos && dot != 0 && name != ".." &&
        core::text::iequals_ascii(std::string_view(name).substr(dot + 1), "app"))
      return true;
    // The parent of `/` is `/` again; without this stop the loop would never end for an absolute
    // path.
    if (dir == dir.parent_path()) break;
  }
  return false;
}

bool running_inside_app_bundle() {
  std::error_code ec;
  // Reads the Linux link to the running program. Where it cannot be read, the answer is that there
  // is no bundle.
  const fs::path executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  return executable_inside_app_bundle(executable);
}

}  // namespace vorrel::lib

namespace vorrel::files {

commands::Answer<std::vector<core::records::FsDirEntry>> fs_list_dir_command(FsListDirArgs a) {
  // An absent `relative` lists the project folder itself. The temporary string behind the view
  // lives until the call has returned.
  return list_dir(a.project_path, a.relative.value_or(""));
}
commands::Answer<core::records::FileRead> fs_read_file_command(FsReadFileArgs a) {
  return read_project_file(a.project_path, a.relative);
}
commands::Answer<core::records::FileWritten> fs_write_file_command(FsWriteFileArgs a) {
  return write_project_file(a.project_path, a.relative, a.content, a.expected_mtime_ms);
}
commands::Answer<core::records::FileRead> fs_open_path_command(FsPathArgs a) {
  return open_path(a.path, a.project_path);
}
commands::Answer<core::records::FsResolvedPath> fs_resolve_path_command(FsPathArgs a) {
  return resolve_path(a.path, a.project_path);
}
commands::Answer<core::records::FileRead> fs_read_absolute_command(FsReadAbsoluteArgs a) {
  return read_absolute(a.path);
}
commands::Answer<FileWriteResult> fs_write_absolute_command(FsWriteAbsoluteArgs a) {
  return write_absolute(a.path, a.content, a.expected_mtime_ms);
}

}  // namespace vorrel::files
