#pragma once
// Small helpers the MCP modules share: their log targets, whole-file reads and the end trim of
// configuration text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::extensions::files {

inline constexpr std::string_view kLogTarget = "vorrel_app_lib::extensions";
inline constexpr std::string_view kInjectTarget = "mcp_inject";
inline constexpr std::string_view kOfficialTarget = "official_aux";

// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);
// The file parsed as JSON, or nothing.
std::optional<nlohmann::json> read_json(const std::filesystem::path& path);
// Milliseconds since the epoch of the file's modification time; 0 when it cannot be read.
std::uint64_t mtime_ms(const std::filesystem::path& path);
// The text without the white space at its end.
std::string_view trim_end(std::string_view text);

}  // namespace vorrel::extensions::files
