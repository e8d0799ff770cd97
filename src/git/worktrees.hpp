/*
 * Declares the worktree operations as free functions: each command takes one argument struct by
 * value and returns its record through `commands::Answer`. Each argument struct has a static
 * `fields()` that ties the camelCase names of a request to the struct's members through member
 * pointers, so the mapping can be had without an object. The two validators report a failed check
 * as the error text of a `std::expected`.
 */
#pragma once
// A repository's git worktrees: the one reader of git's porcelain listing, the list the panel
// shows, adding a worktree on a new branch (beside the main worktree or in the agent CLI's
// worktree area), removing one, comparing two, and pruning stale records.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::git {

using commands::arg;
using commands::Json;
using commands::Result;

using GitWorktreeEntry = core::records::GitWorktree;

std::vector<GitWorktreeEntry> parse_worktree_porcelain(std::string_view text);
bool same_worktree_path(std::string_view a, std::string_view b);
// The nested type keeps three outcomes apart: an error text, success without an age, and success
// with one. Test the outer `expected` first; a success may still hold an empty optional.
std::expected<std::optional<std::string>, std::string> validate_max_age(
    const std::optional<std::string>& value);
std::expected<std::string, std::string> validate_worktree_name(std::string_view name);

struct WorktreesListArgs {
  std::string project_path;
  // Each row pairs a request name with its member, here `projectPath` with `project_path`. A
  // member added to the struct without a row is absent from the tuple.
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &WorktreesListArgs::project_path)};
  }
};
commands::Answer<core::records::GitWorktreeList> git_worktrees_list_command(WorktreesListArgs args);

struct WorktreeAddArgs {
  std::string project_path;
  std::string name;
  // As optionals, these two keep "not given" apart from a given but empty text.
  std::optional<std::string> start_point;
  std::optional<std::string> layout;
  static constexpr auto fields() {
    return std::tuple{
        arg("projectPath", &WorktreeAddArgs::project_path), arg("name", &WorktreeAddArgs::name),
        arg("startPoint", &WorktreeAddArgs::start_point), arg("layout", &WorktreeAddArgs::layout)};
  }
};
commands::Answer<core::records::GitWorktreeAdded> git_worktree_add_command(WorktreeAddArgs args);

struct WorktreeRemoveArgs {
  std::string project_path;
  std::string worktree_path;
  std::optional<bool> force;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &WorktreeRemoveArgs::project_path),
                      arg("worktreePath", &WorktreeRemoveArgs::worktree_path),
                      arg("force", &WorktreeRemoveArgs::force)};
  }
};
commands::Answer<core::records::GitWorktreeRemoved> git_worktree_remove_command(
    WorktreeRemoveArgs args);

struct WorktreeGcArgs {
  std::string project_path;
  // Starts as false, whereas `force` starts unset, so only `force` can tell "not given" from an
  // explicit false.
  bool dry_run = false;
  std::optional<bool> force;
  std::optional<std::string> max_age;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &WorktreeGcArgs::project_path),
                      arg("dryRun", &WorktreeGcArgs::dry_run), arg("force", &WorktreeGcArgs::force),
                      arg("maxAge", &WorktreeGcArgs::max_age)};
  }
};
commands::Answer<core::records::GitWorktreeGc> git_worktree_gc_command(WorktreeGcArgs args);

struct WorktreeCompareArgs {
  std::string base_path;
  std::string other_path;
  std::optional<std::string> base_branch;
  std::optional<std::string> other_branch;
  static constexpr auto fields() {
    return std::tuple{arg("basePath", &WorktreeCompareArgs::base_path),
                      arg("otherPath", &WorktreeCompareArgs::other_path),
                      arg("baseBranch", &WorktreeCompareArgs::base_branch),
                      arg("otherBranch", &WorktreeCompareArgs::other_branch)};
  }
};
commands::Answer<core::records::GitWorktreeCompare> git_worktree_compare_command(
    WorktreeCompareArgs args);

}  // namespace vorrel::git
