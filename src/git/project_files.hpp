#pragma once
// Changing a project's files from the panel: restoring one from the last commit (an untracked
// one deleted only once confirmed), writing an edited file back whole, and deleting one. The
// project must be trusted, the path must stay inside it after links are resolved and may not
// reach into `.git`; writes and unlinks go through descriptors opened beneath the project
// folder, so a folder swapped for a link meanwhile cannot lead outside.
#include <cstdint>
#include <expected>
#include <filesystem>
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

inline constexpr std::uint64_t kPatchLimitBytes = 2097152;

struct ProjectFileTarget {
  std::filesystem::path root;
  std::string relative;
  std::filesystem::path absolute;
};

// Refusals: "empty path", "project not a directory", "project root is not a trusted project",
// "not a file path", "path escapes project root", "path outside project root", "path inside .git".
std::expected<ProjectFileTarget, std::string> resolve_project_file(std::string_view project_path,
                                                                   std::string_view path);

struct CheckoutFileArgs {
  std::string project_path;
  std::string path;
  bool confirm_untracked = false;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &CheckoutFileArgs::project_path),
                      arg("path", &CheckoutFileArgs::path),
                      arg("confirmUntracked", &CheckoutFileArgs::confirm_untracked)};
  }
};
commands::Answer<core::records::GitFileAction> git_checkout_file_command(CheckoutFileArgs args);

struct ApplyFilePatchArgs {
  std::string project_path;
  std::string path;
  std::string content;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &ApplyFilePatchArgs::project_path),
                      arg("path", &ApplyFilePatchArgs::path),
                      arg("content", &ApplyFilePatchArgs::content)};
  }
};
commands::Answer<core::records::GitPatchAnswer> apply_file_patch_command(ApplyFilePatchArgs args);

struct DeleteProjectFileArgs {
  std::string project_path;
  std::string path;
  bool confirm = false;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &DeleteProjectFileArgs::project_path),
                      arg("path", &DeleteProjectFileArgs::path),
                      arg("confirm", &DeleteProjectFileArgs::confirm)};
  }
};
commands::Answer<core::records::GitFileAction> delete_project_file_command(
    DeleteProjectFileArgs args);

}  // namespace vorrel::git
