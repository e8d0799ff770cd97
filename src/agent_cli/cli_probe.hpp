#pragma once
// Finding the agent CLI: the candidate list, the resolution of the binary with its version
// judgement and sidecar, and the probe record the front end shows.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_cli/cli_version.hpp"
#include "agent_cli/search_path.hpp"
#include "core/results/diagnostics.hpp"

namespace vorrel::cli_probe {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::cli_probe";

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

// `read_cli_version` asked once per binary: the answer is kept while the file at `binary`
// (followed through links) keeps its modification time, size and inode and the environment
// stays the same. Blocking.
std::optional<std::string> cached_cli_version(const std::filesystem::path& binary);
void clear_cli_version_cache();  // tests

// The probe's record as the page reads it; `manual_refusal` says why the manual path was passed
// over (it runs but its answer does not name the agent: the record is then that of the search
// without it).
using CliProbe = core::records::CliProbe;

// The candidate list in search order (no duplicates, by exact text).
std::vector<std::filesystem::path> candidate_list(const std::optional<std::string>& manual_path);

// Never fails; problems become fields of the record. A manual path that is not the agent is never
// chosen (see `CliProbe::manual_refusal`). Blocking.
CliProbe resolve_cli(const std::optional<std::string>& manual_path);

CliProbe build_probe(bool found, const std::optional<std::filesystem::path>& path,
                     const std::optional<std::string>& version, std::string source,
                     const std::vector<std::filesystem::path>& candidates, bool auth_present,
                     std::optional<bool> supported);

void record_acp_agent_version(std::string version);
std::optional<std::string> last_acp_agent_version();
// Forgets the recorded version, as before any agent was initialised (tests start from there).
void forget_acp_agent_version();
void clear_acp_agent_version();  // tests

// {"found", "path", "source", "version"} of a resolution.
nlohmann::json probe_cli_json(const std::optional<std::string>& manual_path);

}  // namespace vorrel::cli_probe
