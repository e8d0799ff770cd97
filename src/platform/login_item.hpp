#pragma once
// Starting the application when the user logs in: a desktop entry in the user's autostart
// folder (`<config>/autostart/vorrel-app.desktop`) that runs this executable.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace vorrel::platform::login_item {

std::optional<std::filesystem::path> entry_path();

// Writes (atomically) or removes the entry. Removing a missing entry succeeds.
std::expected<void, std::string> set_enabled(bool enabled);
// Writes the entry for `program` (`set_enabled` names this executable).
std::expected<void, std::string> enable_for(const std::filesystem::path& program);
bool is_enabled();

}  // namespace vorrel::platform::login_item
