/*
 * Reads the environment on each call, treats an empty variable as unset and does not check that
 * the folder exists.
 */
#include "platform/user_dirs.hpp"

#include <cstdlib>

namespace vorrel::platform {

std::optional<std::filesystem::path> user_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return std::filesystem::path(xdg);
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::filesystem::path(home) / ".config";
  return std::nullopt;
}

}  // namespace vorrel::platform
