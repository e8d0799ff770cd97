#pragma once
// How the panel runs git: the program found on the inherited search path, HOME ensured, the
// repository named with "-C", standard input on the null device, output captured whole, and a
// time limit past which the run's process group is killed and reaped. Also the repository gate
// and the small path and text helpers that the git commands share.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_types.hpp"
#include "core/process.hpp"

namespace vorrel::git {

// A text, or JSON null when there is none.
inline commands::Json null_or(const std::optional<std::string>& v) {
  return v ? commands::Json(*v) : commands::Json(nullptr);
}

// Limits of the outside programs' runs. Tests shorten them.
struct RunLimits {
  std::chrono::milliseconds git{60'000};
  std::chrono::milliseconds push{300'000};
  std::chrono::milliseconds gh{45'000};
  std::chrono::milliseconds cli_list{15'000};
  std::chrono::milliseconds cli_db{45'000};
};
RunLimits& run_limits();

// "git timed out after 60s" and the like: the program and the limit in whole seconds.
std::string timed_out_text(std::string_view program, std::chrono::milliseconds limit);

// A new `git` command with HOME ensured and no inherited variable that names a repository.
core::process::Command git_command();

// True when `dir` is, or lies inside, the folder of a project the user trusts.
bool is_trusted_project_dir(const std::string& dir);

// What every git run in `dir` is given, as configuration of that run (git's GIT_CONFIG_*
// variables, which the git runs of other programs such as gh inherit), so that looking at a
// folder never runs a program named by its own configuration: the file-system monitor is off,
// and in a folder that is not a trusted project the hooks come from an empty folder of ours,
// ext:: transports are refused and every key of the repository's own configuration (and that of
// its checked-out submodules) that names a program is set over, to the user's own value or to
// one that runs nothing. The error says why the folder's configuration could not be read;
// nothing may run then.
struct GitGuard {
  std::vector<std::pair<std::string, std::string>> settings;
  // The git protocol's proxy takes its first value: only its variable comes before the folder's.
  bool proxy_off = false;
};
std::expected<GitGuard, std::string> guard_for(const std::string& dir);
// `command` with the guard of `dir` added to its environment.
std::expected<void, std::string> apply_guard(core::process::Command& command,
                                             const std::string& dir);

// One entry of a folder's configuration as git lists it: the scope ("system", "global",
// "local", "worktree", "command") and the key with its section and variable lower-cased.
struct ConfigEntry {
  std::string scope, key;
  std::optional<std::string> value;  // nothing for a key written without "="
};
std::vector<ConfigEntry> parse_config_list(std::string_view listed);
// The settings given over a repository's configuration `entries` (every scope, in git's order)
// so that no key of the "local" or "worktree" scope names a program that runs.
std::vector<std::pair<std::string, std::string>> neutral_settings(
    const std::vector<ConfigEntry>& entries);

// Runs git with "-C" `dir`, the guard options and `args` under the git limit (or `limit`), every
// path given taken literally (no glob, no pathspec magic). The error is the system's text when it
// could not be started.
std::expected<core::process::Output, std::string> run_git(
    const std::string& dir, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit = std::nullopt);

// The NUL-ended records of a "-z" output, the last one possibly unended; views into `out`.
std::vector<std::string_view> nul_records(std::string_view out);

// `git status --porcelain=v1 --untracked-files=normal -z` of the folder `dir`, its paths relative
// to that folder as every other run in it takes them. A folder inside a larger work tree lists
// only its own records, its place in the tree taken off their paths; when the folder itself is
// untracked, its entries are listed as git lists an untracked folder's. A failed run comes back
// as it is.
std::expected<core::process::Output, std::string> project_status(const std::string& dir);

// "git not available" or "not a git repository"; both probes run every time.
std::expected<void, std::string> require_git_repo(const std::string& dir);

// The project folder of a command: normalised; "empty path" or "project not a directory".
std::expected<std::string, std::string> project_dir(std::string_view project_path);

// Invalid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view bytes);
// Trimmed of Unicode white space.
std::string trimmed(std::string_view text);
// Lossy, trimmed of Unicode white space.
std::string lossy_trimmed(std::string_view bytes);
// The first `n` characters of a lossy text.
std::string first_chars(std::string_view text, std::size_t n);
// Trimmed standard error cut to `n` characters, or "<program> timed out after Ns" for a run
// past its limit; `fallback` when that leaves nothing.
std::string failure_reason(const core::process::Output& out, std::size_t n,
                           std::string_view fallback, std::string_view program = "git");
// The same, falling back to standard output before `fallback`.
std::string failure_reason_or_stdout(const core::process::Output& out, std::size_t n,
                                     std::string_view fallback, std::string_view program = "git");

// A single value read from output: lossy and trimmed; nothing when the run failed or printed
// nothing.
std::optional<std::string> single_value(
    const std::expected<core::process::Output, std::string>& run);

// The status word of two porcelain letters ("untracked", "renamed", "conflict", ...).
std::string git_status_word(char x, char y);
// Root and relative part joined with one "/", separators made "/".
std::string join_project_path(std::string_view root, std::string_view relative);
// The text after the last separator.
std::string path_file_name(std::string_view path);
// Every "\" as "/".
std::string forward_slashes(std::string_view text);

// Whether `relative` (below `dir`) is a submodule: a commit of another repository in the index or
// in the last commit, not a file.
bool is_submodule_path(const std::string& dir, std::string_view relative);

// The current branch of a folder: nothing when it cannot be told or HEAD is detached.
std::optional<std::string> current_branch(const std::string& dir);

}  // namespace vorrel::git
