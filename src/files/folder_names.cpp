/*
 * Turns a typed folder path into a listing of names for the page. A request passes the caller
 * check in fs_list_folders_command; list_folder_names then normalises the text, resolves links,
 * opens the folder and reads its entries through that descriptor. A folder that cannot be listed
 * still gives a normal answer, with the reason in `refusal`; the error side is kept for an unknown
 * files kind and a mirror caller. Programs are picked up in the same pass as the folders, while
 * project files come from a separate command that needs the resolved path already in the answer.
 */
#include "files/folder_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/field_limits.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "files/file_commands.hpp"
#include "files/fs_browser.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"
#include "store/store_files.hpp"

namespace vorrel::files {
namespace {

namespace fs = std::filesystem;

// The folder a typed text names: "~" expanded, "." and ".." and a trailing "/" taken away.
// Nothing for a text that names no absolute path.
std::optional<fs::path> typed_folder(std::string_view typed) {
  const std::string_view text = core::text::trim_unicode(typed);
  // An embedded NUL is refused because system calls take C strings and would stop at it, naming a
  // different folder.
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path =
      text.starts_with('~') ? platform::paths::expand_user_path(text) : fs::path(std::string(text));
  if (!path.is_absolute()) return std::nullopt;
  // Purely textual: "/a/b/../c" becomes "/a/c" without asking the disk, even where b is a link.
  // "/a/b/" keeps its slash here and loses it in the next step.
  path = path.lexically_normal();
  if (path != path.root_path() && !path.has_filename()) path = path.parent_path();
  return path;
}

struct Names {
  std::vector<std::string> folders;
  std::vector<std::string> programs;
};

void sort_names(std::vector<std::string>& names) {
  // Names that differ only in case compare equal, so the stable sort keeps them in reading order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return fs_browser::to_lower_unicode(a) < fs_browser::to_lower_unicode(b);
  });
}

// The names of the folders (links to folders too) of the opened folder `dir` at `canonical`, and
// its programs when asked.
Names names_in(int dir, const fs::path& canonical, bool programs) {
  Names out;
  for (const auto& entry : folder_entries_of(dir, canonical, /*follow_links=*/true)) {
    // The status is that of a link's target, so a linked folder or program appears under the
    // link's own name.
    if (S_ISDIR(entry.st.st_mode)) {
      out.folders.push_back(core::text::lossy_utf8(entry.raw));
    } else if (programs && S_ISREG(entry.st.st_mode) &&
               platform::paths::is_executable_candidate(canonical / entry.raw)) {
      out.programs.push_back(core::text::lossy_utf8(entry.raw));
    }
  }
  sort_names(out.folders);
  sort_names(out.programs);
  return out;
}

// The files of a folder inside a trusted project, as the project file listing answers them.
void add_project_files(FolderNames& answer) {
  auto rows = fs_list_dir_command(FsListDirArgs{.project_path = answer.path, .relative = {}});
  if (!rows) {
    answer.files_refusal =
        path_scope::is_within_allowed_roots(answer.path) ? "unreadable" : "untrusted";
    return;
  }
  for (auto& row : *rows)
    if (!row.is_dir) answer.files.push_back(std::move(row.name));
}

}  // namespace

std::vector<FolderEntry> folder_entries_of(int dir, const fs::path& canonical, bool follow_links) {
  std::vector<FolderEntry> out;
  // closedir() also closes the descriptor under the stream, so the stream gets a duplicate and the
  // caller's `dir` stays open.
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* stream = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (stream == nullptr) {
    if (copy >= 0) ::close(copy);
    return out;
  }
  const auto store_files = store::StoreFiles::current();
  while (const dirent* entry = ::readdir(stream)) {
    FolderEntry row{.raw = entry->d_name};
    if (row.raw == "." || row.raw == "..") continue;
    // Looked up relative to the open descriptor, not by path. With links followed, a dangling link
    // fails here and is left out.
    if (::fstatat(dir, row.raw.c_str(), &row.st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (store_files.covers(canonical / row.raw, &row.st)) continue;
    out.push_back(std::move(row));
  }
  ::closedir(stream);
  return out;
}

commands::Answer<FolderNames> list_folder_names(std::string_view path,
                                                std::optional<std::string_view> files) {
  if (files && !files->empty() && *files != kListFilesAll && *files != kListFilesPrograms)
    return std::unexpected("unknown files kind: " + core::limits::quoted(*files));
  FolderNames answer;
  const auto typed = typed_folder(path);
  if (!typed) {
    answer.path = std::string(core::text::trim_unicode(path));
    answer.refusal = "missing";
    return answer;
  }
  answer.path = core::text::lossy_utf8(typed->native());
  std::error_code ec;
  const fs::file_status status = fs::status(*typed, ec);
  if (ec || !fs::exists(status)) {
    // A path below a plain file, such as "/a/file.txt/b", counts as missing; a parent that may not
    // be searched gives "unreadable".
    answer.refusal =
        ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory
            ? "unreadable"
            : "missing";
    return answer;
  }
  if (!fs::is_directory(status)) {
    answer.refusal = "notFolder";
    return answer;
  }
  const fs::path canonical = fs::canonical(*typed, ec);
  if (ec) {
    answer.refusal = "unreadable";
    return answer;
  }
  answer.path = core::text::lossy_utf8(canonical.native());
  const core::fs::UniqueFd dir(::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    answer.refusal = "unreadable";
    return answer;
  }
  const bool programs = files == kListFilesPrograms;
  Names names = names_in(dir.get(), canonical, programs);
  answer.folders = std::move(names.folders);
  if (programs) answer.files = std::move(names.programs);
  // A refusal here only sets `files_refusal`; the folders already gathered stay in the answer.
  if (files == kListFilesAll) add_project_files(answer);
  return answer;
}

commands::Answer<FolderNames> fs_list_folders_command(FsListFoldersArgs a,
                                                      const commands::Caller& caller) {
  if (caller.via == commands::Caller::Via::Mirror)
    return std::unexpected(std::string(kRemoteListingRefusal));
  return list_folder_names(a.path, a.files);
}

}  // namespace vorrel::files
