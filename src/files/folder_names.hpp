#pragma once
// The listing behind the page's own folder and file choosers (where the shell has no dialog):
// the folder a typed path names, found and answered by the host as a path, and the names of its
// folders. It reaches the owner's folders outside the trusted projects so that a new project can
// be chosen, and so it answers names only: files are listed only inside the trusted projects (the
// project file listing's own rule), or the programs of a folder for the agent CLI's chooser. A
// remote (mirror) client is refused.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/command_types.hpp"
#include "core/record.hpp"

namespace vorrel::files {

// What the page lists of a folder beside its folders.
inline constexpr std::string_view kListFilesAll = "all";            // inside a trusted project
inline constexpr std::string_view kListFilesPrograms = "programs";  // files it may run

struct FsListFoldersArgs {
  std::string path;
  std::optional<std::string> files;
  static constexpr auto fields() {
    return std::tuple{commands::arg("path", &FsListFoldersArgs::path),
                      commands::arg("files", &FsListFoldersArgs::files)};
  }
};

// The answer. `path` is the folder the typed text names ("~" expanded, links resolved where it
// exists). `refusal` is null when the folder was listed, else "missing" (nothing there),
// "notFolder" (a file) or "unreadable"; `filesRefusal` is "untrusted" when files were asked for
// a folder outside the trusted projects.
struct FolderNames {
  static constexpr std::string_view kRecordName = "FolderNames";
  std::string path;
  std::optional<std::string> refusal;
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::optional<std::string> files_refusal;
  static constexpr auto fields() {
    using R = FolderNames;
    using core::records::field;
    return std::tuple{field("path", &R::path), field("refusal", &R::refusal),
                      field("folders", &R::folders), field("files", &R::files),
                      field("filesRefusal", &R::files_refusal)};
  }
};

// An entry of an opened folder and its status.
struct FolderEntry {
  std::string raw;  // its name as the file system has it
  struct stat st {};
};

// The entries of the opened folder `dir` (at `canonical`) other than "." and "..", in the folder's
// order, with the status of each (of what a link names, when `follow_links`); those the
// application's store holds and those whose status cannot be read are left out.
std::vector<FolderEntry> folder_entries_of(int dir, const std::filesystem::path& canonical,
                                           bool follow_links);

inline constexpr std::string_view kRemoteListingRefusal =
    "folder listing not allowed for a remote client";

// The folder `path` names and what is listed of it. Blocking.
commands::Answer<FolderNames> list_folder_names(std::string_view path,
                                                std::optional<std::string_view> files);

// `fs_list_folders`: `list_folder_names` for the page on this computer; a mirror client is refused.
commands::Answer<FolderNames> fs_list_folders_command(FsListFoldersArgs args,
                                                      const commands::Caller& caller);

}  // namespace vorrel::files
