#pragma once
// The agent CLI keeps each of its sessions as a folder
// `<agent home>/sessions/<percent-encoded working directory>/<agent session id>`; its finder and
// the folder names' encoding live with the transcript readers.
#include "session_manager/cli/transcript.hpp"

namespace vorrel::session_manager {

using cli_sessions::find_cli_session_dir;
using cli_sessions::percent_encode_cwd;

}  // namespace vorrel::session_manager
