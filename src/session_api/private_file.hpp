#pragma once
// The session API's own files under the data root: read whole, replaced atomically with mode
// 0600 from their first byte, and set aside under a time-stamped name when damaged so that the
// next write never silently replaces what could not be read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::session_api {

// The whole file; nothing when it does not exist or cannot be read.
std::optional<std::string> read_private_file(const std::filesystem::path& path);
// Moves a damaged file aside (logged); false when it could not be moved.
bool set_aside_damaged(const std::filesystem::path& path, std::string_view reason);
// Creates the data folders when missing, then replaces the file (0600). False on failure.
bool write_private_file(const std::filesystem::path& path, std::string_view bytes);

// SHA-256 of the text, lower-case hex.
std::string sha256_hex(std::string_view text);

}  // namespace vorrel::session_api
