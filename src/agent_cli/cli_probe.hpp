#pragma once
// Finding the agent CLI and the user's folders: the home folder, user-path expansion, program
// lookups, the search path given to child processes, the `--version` run and the resolution of
// the CLI binary with its version judgement.
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/process.hpp"

namespace vorrel::cli_probe {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_probe";

// ---------------------------------------------------------------- home folder and user paths

// `HOME` when set, valid UTF-8 and not empty; else `USERPROFILE` under the same conditions;
// else ".".
std::filesystem::path home_dir();

// "~", "~/x", "~\x" and the placeholders %USERPROFILE%, %HOME%, %LOCALAPPDATA%, %APPDATA%
// (first occurrence each, any case). A blank text gives an empty path.
std::filesystem::path expand_user_path(std::string_view text);

// Sets HOME on the command when this process has no non-empty HOME and a home folder is known.
void ensure_home_env(core::process::Command& command);

// A program by name on the process's PATH (relative to its current folder).
std::optional<std::filesystem::path> find_in_path(std::string_view name);
// A program by name on a ":"-separated search-path text, relative to `cwd`.
std::optional<std::filesystem::path> find_in_dirs(std::string_view name, std::string_view path_text,
                                                  const std::optional<std::filesystem::path>& cwd);

// Regular file (links followed) that the current user may execute; a NUL byte never counts.
bool is_executable_candidate(const std::filesystem::path& path);

// ---------------------------------------------------------------- child-process search path

void push_unique(std::vector<std::string>& list, std::string text);
void push_existing_dir(std::vector<std::filesystem::path>& list, const std::filesystem::path& dir);
std::optional<std::filesystem::path> resolve_nvm_alias(const std::filesystem::path& nvm,
                                                       std::string_view name, int depth);
std::optional<std::filesystem::path> best_version_dir(const std::filesystem::path& folder,
                                                      std::string_view prefix);
std::strong_ordering compare_version_numbers(std::string_view a, std::string_view b);
std::vector<std::filesystem::path> node_bins(const std::filesystem::path& home);

// The PATH text for child processes: this process's PATH, the user and brand folders, the
// system folders, then the tool-manager folders that exist.
std::optional<std::string> augmented_path();

// Sets the command's PATH to the augmented path when there is one.
void apply_augmented_path(core::process::Command& command);

// ---------------------------------------------------------------- versions

struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

inline constexpr VersionTriple MIN_CLI_VERSION{0, 2, 112};
inline constexpr VersionTriple RECOMMENDED_CLI_VERSION{1, 0, 0};
std::string version_text(const VersionTriple& v);

// Trims Unicode white space from both ends.
std::string_view trim_unicode(std::string_view s);

std::optional<std::string> first_version_token(std::string_view text);
std::optional<VersionTriple> parse_semver(std::string_view text);
// 1 supported, 0 too old, 2 unknown.
int cli_version_supported(std::string_view version_line);
bool version_skew(const std::optional<std::string>& a, const std::optional<std::string>& b);

// The first `--version` line of a binary (3 s limit; a run past it is killed and reaped).
std::optional<std::string> read_cli_version(const std::filesystem::path& binary);

// Regular file (links followed) with at least one execute bit.
bool is_executable_file(const std::filesystem::path& path);
// `<home>/.vorrel/auth.json` is a regular file.
bool cli_auth_file_exists();

// ---------------------------------------------------------------- downloads

// `<home>/.vorrel/downloads`, and the record of the builds the installer verified there.
std::filesystem::path downloads_dir();
std::filesystem::path verified_downloads_path();
// File names of the downloads whose checksum was verified at install and whose size still
// matches the recorded one.
std::set<std::string> verified_download_names();

// ---------------------------------------------------------------- resolution

struct CliProbe {
  bool found = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  std::string source = "not_found";
  std::vector<std::string> candidates_tried;
  bool cli_auth_present = false;
  int version_supported = 2;
  std::string min_version;
  std::string recommended_version;
  int meets_recommended = 2;
  std::optional<std::string> agent_path;
  std::optional<std::string> agent_version;
  bool agent_binary_skew = false;
  std::optional<std::string> acp_agent_version;
  bool acp_agent_version_skew = false;
};

nlohmann::ordered_json to_json(const CliProbe& probe);

// The candidate list in search order (no duplicates, by exact text).
std::vector<std::filesystem::path> candidate_list(const std::optional<std::string>& manual_path);

// Never fails; problems become fields of the record. Blocking.
CliProbe resolve_cli(const std::optional<std::string>& manual_path);

CliProbe build_probe(bool found, const std::optional<std::filesystem::path>& path,
                     const std::optional<std::string>& version, std::string source,
                     const std::vector<std::filesystem::path>& candidates, bool auth_present,
                     int gate);

void record_acp_agent_version(std::string version);
std::optional<std::string> last_acp_agent_version();
void clear_acp_agent_version();  // tests

// {"found", "path", "source", "version"} of a resolution.
nlohmann::json probe_cli_json(const std::optional<std::string>& manual_path);

// ---------------------------------------------------------------- misc

enum class BackgroundWaitMode { Wait, NoWait, Timeout };
BackgroundWaitMode parse_background_wait_mode(std::string_view text);

}  // namespace vorrel::cli_probe
