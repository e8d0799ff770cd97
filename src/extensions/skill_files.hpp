#pragma once
// Skills made from the template, and the in-app editor's read and save of a `SKILL.md`, always
// inside the skill roots. Every write goes to a temporary file of its own beside the target
// that then takes the target's place, so a reader sees the old or the new text, never a part.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/results/agent_setup.hpp"

namespace vorrel::skill_edit {

inline constexpr std::uint64_t kMaxSkillFileBytes = 2'097'152;
inline constexpr std::size_t kMaxDescriptionBytes = 2000;

std::expected<std::string, std::string> sanitize_skill_name(std::string_view requested);
std::string normalize_skill_text(std::string_view description);
std::string render_skill_template(std::string_view name, std::string_view description);

struct CreateRequest {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> project_path;
  std::optional<std::string> scope;
};

// Each answers the page's record or the error text.
std::expected<core::records::SkillCreated, std::string> create_skill(const CreateRequest& request);
std::expected<core::records::SkillFile, std::string> read_skill_file(
    std::string_view path, const std::optional<std::string>& project_path);
std::expected<core::records::SkillWritten, std::string> write_skill_file(
    std::string_view path, const std::string& content, std::optional<std::uint64_t> expected_mtime,
    const std::optional<std::string>& project_path);

// Milliseconds since the epoch of the file's modification time (links followed); 0 when
// unknown or before the epoch.
std::uint64_t mtime_ms(const std::filesystem::path& path);

}  // namespace vorrel::skill_edit
