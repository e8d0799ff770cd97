#pragma once
// Finding the agent CLI and the user's folders.
#include <filesystem>

namespace vorrel::cli_probe {

// `HOME` when set, valid UTF-8 and not empty; else `USERPROFILE` under the same conditions;
// else ".".
std::filesystem::path home_dir();

}  // namespace vorrel::cli_probe
