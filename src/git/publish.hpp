#pragma once
// Publishing work: pushing the current branch to `origin` with its upstream set, and opening a
// pull request with `gh pr create` (also from a fork). Neither asks anything: prompts are off,
// standard input is the null device and a credential or host-key question ends the run.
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

// Decoded, secrets masked, trimmed, at most 4000 characters (then "…").
std::string clean_tool_output(std::string_view bytes);
// The remote address with a password or token in its user-info masked.
std::string mask_url_credentials(std::string_view url);

std::optional<std::string> repo_slug_from_remote(std::string_view address);
std::expected<std::optional<std::string>, std::string> validate_repo(
    const std::optional<std::string>& text);
std::expected<std::optional<std::string>, std::string> validate_branch(
    const std::optional<std::string>& text);
std::string head_for_branch(std::string_view branch, const std::optional<std::string>& origin_slug,
                            const std::optional<std::string>& target);
std::expected<std::string, std::string> normalize_pr_title(std::string_view title);
std::expected<std::string, std::string> normalize_pr_body(const std::optional<std::string>& body);
std::expected<std::vector<std::string>, std::string> gh_pr_create_args(
    std::string_view title, const std::optional<std::string>& body, bool draft,
    const std::optional<std::string>& base, const std::optional<std::string>& head,
    const std::optional<std::string>& repo);
std::optional<std::string> find_pr_url(std::string_view text);

struct PushBranchArgs {
  std::string project_path;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &PushBranchArgs::project_path)};
  }
};
commands::Answer<core::records::GitPushAnswer> git_push_branch_command(PushBranchArgs args);

struct PrCreateArgs {
  std::string project_path;
  std::string title;
  std::optional<std::string> body;
  std::optional<bool> draft;
  std::optional<std::string> base;
  std::optional<std::string> head;
  std::optional<std::string> repo;
  static constexpr auto fields() {
    return std::tuple{arg("projectPath", &PrCreateArgs::project_path),
                      arg("title", &PrCreateArgs::title),
                      arg("body", &PrCreateArgs::body),
                      arg("draft", &PrCreateArgs::draft),
                      arg("base", &PrCreateArgs::base),
                      arg("head", &PrCreateArgs::head),
                      arg("repo", &PrCreateArgs::repo)};
  }
};
commands::Answer<core::records::PrCreateAnswer> gh_pr_create_command(PrCreateArgs args);

}  // namespace vorrel::git
