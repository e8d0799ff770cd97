#pragma once
// What the Changes tab reads: the branch and the changed files, one file's diff against the last
// commit (an untracked file as new), a file's committed text, and the review bundle of every
// change with line counts. Every expected failure is an answer with `available` false.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::git {

using commands::arg;
using commands::Json;
using commands::Result;

inline constexpr std::size_t kMaxStatusFiles = 2000;
inline constexpr std::size_t kMaxDiffChars = 400000;
inline constexpr std::size_t kBinaryProbeBytes = 8192;
// The reason of a committed-text answer for a path the last commit does not hold.
inline constexpr std::string_view kNotInHead = "not in HEAD";
// The committed content of a submodule's path: it is a commit of another repository.
inline constexpr std::string_view kSubmoduleShown =
    "this is a submodule: the last commit holds a commit of another repository here, not a file";

struct ProjectPathArgs {
  std::string project_path;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &ProjectPathArgs::project_path)};
  }
};

struct ProjectFileArgs {
  std::string project_path;
  std::string path;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &ProjectFileArgs::project_path),
                      arg("path", &ProjectFileArgs::path)};
  }
};

// The `GitStatusFile` records of porcelain v1 "-z" output, at most 2000.
std::vector<core::records::GitStatusFile> parse_status_records(std::string_view out,
                                                               const std::string& project);

commands::Answer<core::records::GitStatus> git_status_command(ProjectPathArgs args);
commands::Answer<core::records::GitFileDiff> git_file_diff_command(ProjectFileArgs args);
commands::Answer<core::records::GitShownFile> git_show_file_command(ProjectFileArgs args);

// The project folder and the file's path relative to it, or a refusal ("empty path", "project
// not a directory", "not a file path").
struct RelativeFile {
  std::string project;
  std::string relative;
};
std::expected<RelativeFile, std::string> project_relative_path(std::string_view project_path,
                                                               std::string_view path);

}  // namespace vorrel::git
