#pragma once
// The agent CLI's sign-in file `auth.json`: where it lives, which credentials entry counts, the
// signed-in identity derived from it, and whole-file copies into and out of the agent home. The
// application never edits the file; it reads it or replaces it as a whole.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include "core/results/connections.hpp"

namespace vorrel::account {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::account";

using CliProfile = core::records::CliProfile;

CliProfile empty_profile();
// The eleven camelCase keys in field order, absent texts as null.
nlohmann::ordered_json profile_to_json(const CliProfile& profile);

// `<home>/.vorrel/auth.json`.
std::filesystem::path default_cli_auth_path();
// `$VORREL_HOME/auth.json` when that names a regular file, else the default file.
std::filesystem::path cli_auth_path();
// `<data root>/agent-home/auth.json`.
std::filesystem::path agent_home_auth_path();

// The first entry (keys in byte order) holding a non-empty credential, else the first value.
std::optional<nlohmann::json> select_credentials(const nlohmann::json& document);
std::optional<CliProfile> parse_cli_auth_file(const std::filesystem::path& path);
// The better of the `VORREL_HOME` file and the default file; never fails.
CliProfile read_cli_profile();
// The same profile with the file it was read from (nothing when neither file could be read).
struct CliSignIn {
  CliProfile profile;
  std::optional<std::filesystem::path> path;
};
CliSignIn read_cli_sign_in();
// The access token of the selected entry ("key", else "access_token"); untrimmed.
std::optional<std::string> token_from_credentials_json(const std::filesystem::path& path);

// Copies the whole file; the copy is created 0600 before any byte is written.
std::expected<void, std::string> sync_auth_file(const std::filesystem::path& source,
                                                const std::filesystem::path& destination);
void clear_agent_home_auth();

// Replaces `target` atomically by a 0600 file holding `bytes`.
std::expected<void, std::string> replace_private_file(const std::filesystem::path& target,
                                                      std::string_view bytes);
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

}  // namespace vorrel::account
