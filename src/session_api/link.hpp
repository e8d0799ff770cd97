#pragma once
// The session API's status and the command-line link ~/.local/bin/vorrel-app to this
// executable, through which scripts call the client mode.
#include <expected>
#include <filesystem>
#include <string>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "core/results/connections.hpp"

namespace vorrel::session_api {

std::filesystem::path cli_link_path();
// The running executable, canonicalised when possible; "current_exe: …" when unknown.
std::expected<std::filesystem::path, std::string> desired_target();
bool is_symlink(const std::filesystem::path& path);

// Whether the API listens, where, and the state of the link; only reads.
core::records::SessionApiStatus cli_link_status(App& app);

using Status = commands::Answer<core::records::SessionApiStatus>;
Status session_api_status_command(App& app);
Status session_api_install_cli_command(App& app);
Status session_api_remove_cli_command(App& app);
// The file or folder shown.
commands::Answer<std::string> session_api_reveal_token_file_command(App& app);
commands::Answer<std::string> session_api_reveal_cli_link_command(App& app);

}  // namespace vorrel::session_api
