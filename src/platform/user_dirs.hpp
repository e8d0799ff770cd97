#pragma once
// The user's configuration folder: `$XDG_CONFIG_HOME`, else `~/.config`; nothing without either.
#include <filesystem>
#include <optional>

namespace vorrel::platform {

std::optional<std::filesystem::path> user_config_dir();

}  // namespace vorrel::platform
