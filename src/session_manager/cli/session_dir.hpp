#pragma once
// The agent CLI keeps each of its sessions as a folder
// `<agent home>/sessions/<percent-encoded working directory>/<agent session id>`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::session_manager {

// Bytes A-Z, a-z, 0-9, "-", ".", "_", "~" stay; every other byte becomes "%XX" (upper case).
std::string percent_encode_cwd(std::string_view path);

// The session's folder under the agent home of the data mode: the one of the working directory
// when given and present, else the first working-directory folder that holds it. None for an
// empty id, an id that is not one plain path component, or when nothing matches.
std::optional<std::filesystem::path> find_cli_session_dir(
    std::string_view agent_session_id, std::optional<std::string_view> working_directory,
    std::string_view session_data_mode);

}  // namespace vorrel::session_manager
