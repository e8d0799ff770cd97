// The git commands of the panel beside the chat, and the reveal of a path in the file manager.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "git/changes.hpp"
#include "git/cli_worktrees.hpp"
#include "git/pr_hub.hpp"
#include "git/project_files.hpp"
#include "git/publish.hpp"
#include "git/review_bundle.hpp"
#include "git/worktrees.hpp"
#include "platform/opener.hpp"

namespace vorrel::commands {

namespace {

// Arguments of path_reveal. The struct sits in the unnamed namespace because its handler is
// defined here, unlike the other git commands, whose handlers come from included headers.
struct PathArgs {
  std::string path;
  // Ties the argument key "path" to the member. The key is the outside name, so the member can be
  // renamed without touching callers.
  static constexpr auto fields() { return std::tuple{arg("path", &PathArgs::path)}; }
};

// The answer type is std::nullptr_t: success carries no data, and a failure is told by the error
// side of the answer. It is a plain function, not a coroutine, which is why it can go in through
// add_blocking.
Answer<std::nullptr_t> path_reveal_command(PathArgs a) {
  return done_or_error(platform::reveal_path(a.path));
}

}  // namespace

// The using-directive covers names in git, and nested namespaces such as pr_hub and cli_worktrees
// are still spelled out at their entries.
void register_git_commands(CommandTable& t) {
  using namespace git;
  t.add_blocking("git_status", &git_status_command);
  t.add_blocking("git_file_diff", &git_file_diff_command);
  t.add_blocking("git_show_file", &git_show_file_command);
  t.add_blocking("git_review_bundle", &git_review_bundle_command);
  t.add_blocking("git_checkout_file", &git_checkout_file_command);
  // This name and the next have no git_ prefix, yet their handlers are found through the same
  // using-directive.
  t.add_blocking("apply_file_patch", &apply_file_patch_command);
  t.add_blocking("delete_project_file", &delete_project_file_command);
  t.add_blocking("git_pr_list", &pr_hub::git_pr_list_command);
  t.add_blocking("git_pr_view", &pr_hub::git_pr_view_command);
  t.add_blocking("git_pr_comments", &pr_hub::git_pr_comments_command);
  t.add_blocking("git_pr_checks", &pr_hub::git_pr_checks_command);
  t.add_blocking("git_push_branch", &git_push_branch_command);
  t.add_blocking("gh_pr_create", &gh_pr_create_command);
  t.add_blocking("git_worktrees_list", &git_worktrees_list_command);
  t.add_blocking("git_worktree_add", &git_worktree_add_command);
  t.add_blocking("git_worktree_remove", &git_worktree_remove_command);
  t.add_blocking("git_worktree_gc", &git_worktree_gc_command);
  t.add_blocking("git_worktree_compare", &git_worktree_compare_command);
  t.add_blocking("cli_worktrees_list", &cli_worktrees::cli_worktrees_list_command);
  t.add_blocking("cli_worktree_db_path", &cli_worktrees::cli_worktree_db_path_command);
  t.add_blocking("cli_worktree_db_stats", &cli_worktrees::cli_worktree_db_stats_command);
  t.add_blocking("cli_worktree_db_rebuild", &cli_worktrees::cli_worktree_db_rebuild_command);
  // The handler is the local one above, which hands the path to the platform layer instead of to
  // git.
  t.add_blocking("path_reveal", &path_reveal_command);
}

}  // namespace vorrel::commands
