#pragma once
// The file commands of the project view and the in-app editor. Project files are named by the
// project folder and a relative path and never leave the project: the joined path is checked by
// its components and again after symbolic links are resolved. Absolute paths go through the
// path-scope allow-list. The application's secret files are never served or written. Saves
// replace an existing file atomically, keep its permission bits and refuse a file that changed
// on disk since the editor read it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/command_types.hpp"
#include "files/preview.hpp"

namespace vorrel::files {

using commands::arg;
using commands::Json;
using commands::Result;

inline constexpr std::uint64_t kSaveLimitBytes = 2097152;
inline constexpr std::string_view kSaveTempInfix = ".vorrel-save-";

using DirEntryInfo = core::records::FsDirEntry;
using FileWriteResult = core::records::FileWritten;

// The canonical folder of a trusted project, or "empty project root", "project root not found:
// {e}", "project root is not a directory: {projectPath}", "project root is not a trusted
// project".
std::expected<std::filesystem::path, std::string> resolve_project_root(
    std::string_view project_path);

// Trimmed, leading "./", "/" and "\" removed, backslashes made "/", trailing "/" removed.
std::string normalize_relative_path(std::string_view relative);

// `root` joined with a relative path, decided on components alone: "absolute path not allowed"
// for a root component, "path escapes project root" for any "..".
std::expected<std::filesystem::path, std::string> join_within_root(
    const std::filesystem::path& root, std::string_view relative);

// Replaces an existing regular file with `content` (at most 2 MiB). A non-zero
// `expected_mtime_ms` that differs from the file's current time answers "CONFLICT: ...".
std::expected<FileWriteResult, std::string> write_file_atomically(
    const std::filesystem::path& target, std::string display_path, std::string_view content,
    std::optional<std::uint64_t> expected_mtime_ms);

// "stat after write: {e}".
std::string stat_after_write_error_text(const std::error_code& error);

// True for the application's own secret files: `secrets.json` and the `accounts` folder of the
// data root, and `auth.json` of the agent homes (the data root's and `~/.vorrel`). Compared by
// canonical path and, for the files, by identity (so a hard link counts too).
bool is_app_secret_path(const std::filesystem::path& canonical);

}  // namespace vorrel::files

namespace vorrel::lib {

// True when the running executable sits inside an application bundle.
bool running_inside_app_bundle();
// The test behind it, for a given executable path.
bool executable_inside_app_bundle(const std::filesystem::path& executable);

}  // namespace vorrel::lib

namespace vorrel::files {

// The arguments and bodies of `fs_list_dir`, `fs_read_file`, `fs_write_file`, `fs_open_path`,
// `fs_resolve_path`, `fs_read_absolute` and `fs_write_absolute`.
struct FsListDirArgs {
  std::string project_path;
  std::optional<std::string> relative;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &FsListDirArgs::project_path),
                      arg("relative", &FsListDirArgs::relative)};
  }
};
commands::Answer<std::vector<core::records::FsDirEntry>> fs_list_dir_command(FsListDirArgs args);

struct FsReadFileArgs {
  std::string project_path;
  std::string relative;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &FsReadFileArgs::project_path),
                      arg("relative", &FsReadFileArgs::relative)};
  }
};
commands::Answer<core::records::FileRead> fs_read_file_command(FsReadFileArgs args);

struct FsWriteFileArgs {
  std::string project_path;
  std::string relative;
  std::string content;
  std::optional<std::uint64_t> expected_mtime_ms;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &FsWriteFileArgs::project_path),
                      arg("relative", &FsWriteFileArgs::relative),
                      arg("content", &FsWriteFileArgs::content),
                      arg("expectedMtimeMs", &FsWriteFileArgs::expected_mtime_ms)};
  }
};
commands::Answer<core::records::FileWritten> fs_write_file_command(FsWriteFileArgs args);

struct FsPathArgs {
  std::string path;
  std::optional<std::string> project_path;
  static constexpr auto fields() {
    return std::tuple{arg("path", &FsPathArgs::path),
                      arg("projectPath", &FsPathArgs::project_path)};
  }
};
commands::Answer<core::records::FileRead> fs_open_path_command(FsPathArgs args);
commands::Answer<core::records::FsResolvedPath> fs_resolve_path_command(FsPathArgs args);

struct FsReadAbsoluteArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg("path", &FsReadAbsoluteArgs::path)}; }
};
commands::Answer<core::records::FileRead> fs_read_absolute_command(FsReadAbsoluteArgs args);

struct FsWriteAbsoluteArgs {
  std::string path;
  std::string content;
  std::optional<std::uint64_t> expected_mtime_ms;
  static constexpr auto fields() {
    return std::tuple{arg("path", &FsWriteAbsoluteArgs::path),
                      arg("content", &FsWriteAbsoluteArgs::content),
                      arg("expectedMtimeMs", &FsWriteAbsoluteArgs::expected_mtime_ms)};
  }
};
commands::Answer<FileWriteResult> fs_write_absolute_command(FsWriteAbsoluteArgs args);

}  // namespace vorrel::files
