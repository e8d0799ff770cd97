#pragma once
// Custom agent files: Markdown with a short front matter that the agent reads as a sub-agent it
// may delegate to. Written from a template under a checked name; a file name that ends in ".md"
// or ".markdown" names an agent.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/command_types.hpp"
#include "core/results/agent_setup.hpp"

namespace vorrel::agents_catalog {

inline constexpr std::size_t kMaxAgentNameBytes = 64;

std::expected<std::string, std::string> slugify_agent_name(std::string_view name);
std::expected<std::string, std::string> agent_file_content(
    std::string_view name, const std::optional<std::string>& description);
std::optional<std::string> agent_name_from_file(std::string_view file);

// True when a character after the first is not an ASCII letter, digit, '.', '-' or '_'.
bool has_non_slug_char(std::string_view rest);

// {name, path, scope, created, overwritten}, or the refusal.
std::expected<core::records::ScaffoldedFile, std::string> scaffold_agent(
    std::string_view name, const std::optional<std::string>& scope,
    const std::optional<std::string>& project_path, bool force,
    const std::optional<std::string>& description);

}  // namespace vorrel::agents_catalog
