#pragma once
// The official auxiliary agent's own home: a private configuration of the agent CLI under the
// data root that always talks to the vendor's model with official credentials, whatever route
// the user's sessions take. Brought up to date before every official run.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/product.hpp"
#include "core/results/connections.hpp"

namespace vorrel::official_aux {

inline constexpr std::string_view OFFICIAL_AUX_MODEL_ID = product::kDefaultModel;
inline constexpr std::string_view kOfficialHomeName = "agent-home-official";
inline constexpr std::string_view kMcpScriptName = "official-aux-mcp.mjs";

// <data root>/agent-home-official; creates nothing.
std::filesystem::path home_dir();
// <data root>/agent-home-official/config.toml; creates nothing.
std::filesystem::path config_path();

// The built-in MCP server script (a Node.js module).
const std::string& mcp_script_text();
// Writes the script into `dir` unless it is there byte for byte; its path.
std::expected<std::filesystem::path, std::string> write_mcp_script(
    const std::filesystem::path& dir);

// Every `api_key` assignment of `[model.vorrel-4.6]` dropped, other lines kept.
std::string remove_official_api_key_lines(std::string_view text);

// Creates the home, refreshes its copy of the CLI's sign-in file, rewrites its configuration
// and its MCP script; the home's path.
std::expected<std::filesystem::path, std::string> prepare_home();

// Whether the official auxiliary agent can run, as the page reads it: from the CLI's sign-in
// file and a key recorded in `secrets.json` (the file as it is; the keychain is not asked).
core::records::OfficialAuxStatus read_status();
// Either credential is there.
bool official_credentials_exist();

commands::Answer<core::records::OfficialAuxStatus> official_aux_status_command();
// The home's path.
commands::Answer<std::string> official_aux_ensure_home_command();

}  // namespace vorrel::official_aux
