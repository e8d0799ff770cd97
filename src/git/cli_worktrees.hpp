#pragma once
// The agent CLI's own worktree records: its worktree list (JSON, else its table), the path of
// its worktree database, the database's statistics and a rebuild. Every run goes through the
// CLI runner, which kills and reaps a run past its limit; older CLIs that lack the subcommand
// are recognised and said so.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::git::cli_worktrees {

using commands::arg;
using commands::Json;
using commands::Result;

inline constexpr std::string_view kCliNotFound = "Vorrel Build CLI not found";
inline constexpr std::string_view kDbUnsupported =
    "CLI worktree DB requires Vorrel Build CLI 0.2.117+";

bool is_unsupported_subcommand(std::string_view err, std::string_view out);
bool is_option_error(std::string_view err, std::string_view out);
std::optional<std::pair<std::string, std::string>> parse_key_value_line(std::string_view line);
std::optional<std::uint64_t> first_unsigned_integer(std::string_view text);
std::string normalize_cli_path(std::string_view text, const std::string& home);
bool looks_like_path(std::string_view text);
std::optional<std::uint64_t> parse_size_bytes(std::string_view text);
std::string worktree_display_name(std::string_view id, std::string_view path);

struct CliWorktreesListArgs {
  std::optional<bool> all;
  std::optional<std::string> repo;
  static constexpr auto fields() {
    return std::tuple{arg("all", &CliWorktreesListArgs::all),
                      arg("repo", &CliWorktreesListArgs::repo)};
  }
};
commands::Answer<core::records::CliWorktreeList> cli_worktrees_list_command(
    CliWorktreesListArgs args);

struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};
commands::Answer<core::records::CliWorktreeDbPath> cli_worktree_db_path_command(NoArgs);
commands::Answer<core::records::CliWorktreeDbStats> cli_worktree_db_stats_command(NoArgs);
commands::Answer<core::records::CliWorktreeDbRebuild> cli_worktree_db_rebuild_command(NoArgs);

}  // namespace vorrel::git::cli_worktrees
