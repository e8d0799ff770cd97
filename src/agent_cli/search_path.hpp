#pragma once
// The search path given to the agent CLI and the programs it starts: this process's PATH, the
// user and brand folders, the system folders, then the tool-manager folders that exist (conda,
// pyenv, asdf, fnm, volta, nvm).
#include <compare>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::core::process {
struct Command;
}

namespace vorrel::cli_probe {

void push_unique(std::vector<std::string>& list, std::string text);
void push_existing_dir(std::vector<std::filesystem::path>& list, const std::filesystem::path& dir);
std::optional<std::filesystem::path> resolve_nvm_alias(const std::filesystem::path& nvm,
                                                       std::string_view name, int depth);
std::optional<std::filesystem::path> best_version_dir(const std::filesystem::path& folder,
                                                      std::string_view prefix);
std::vector<std::filesystem::path> node_bins(const std::filesystem::path& home);

// The PATH text for child processes.
std::optional<std::string> augmented_path();

// Sets the command's PATH to the augmented path when there is one.
void apply_augmented_path(core::process::Command& command);

}  // namespace vorrel::cli_probe
