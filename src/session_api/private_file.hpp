#pragma once
// The session API's own files under the data root: read whole, replaced atomically with mode
// 0600 from their first byte, and set aside under a time-stamped name when damaged so that the
// next write never silently replaces what could not be read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/fs.hpp"

namespace vorrel::session_api {

// The whole file; nothing when it does not exist or cannot be read.
std::optional<std::string> read_private_file(const std::filesystem::path& path);
// Moves a damaged file aside (logged); false when it could not be moved.
bool set_aside_damaged(const std::filesystem::path& path, std::string_view reason);
// Creates the data folders when missing, then replaces the file (0600). False on failure.
bool write_private_file(const std::filesystem::path& path, std::string_view bytes);

// A log beside one of those files, kept open between appends. An append returns once its bytes
// are on the disk; the first append to a log it made also syncs the folder, whose new entry the
// bytes need. A failed append is cut off again where it can be, so that no half-written line
// stays for a later append to follow.
class SyncedLog {
 public:
  // Appends to `path` (emptied first when `fresh`; created 0600, with its folder, when missing).
  bool append(const std::filesystem::path& path, std::string_view bytes, bool fresh);
  // Lets go of the open log (it was replaced or removed, or is to be opened afresh).
  void close() { fd_ = {}; }

 private:
  core::fs::UniqueFd fd_;
  bool created_ = false;  // the open log was made here and its folder not yet synced
};

// SHA-256 of the text, lower-case hex.
std::string sha256_hex(std::string_view text);

}  // namespace vorrel::session_api
