#pragma once
// File previews for the in-app viewer. The kind of a file is decided by its extension alone:
// text and source are inlined (at most the first 2 MiB, refused when NUL bytes show binary
// content), media and documents are left for the viewer to load from the path, and everything
// else gets a short reason. `FileReadResult` is the answer of every file read.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/results/workspace.hpp"

namespace vorrel::files {

using commands::Json;

inline constexpr std::uint64_t kTextWindowBytes = 2097152;
inline constexpr std::uint64_t kDocumentLimitBytes = 41943040;

using FileReadResult = core::records::FileRead;

// Reads a file the caller has already resolved and checked. Errors: "stat: {e}", "open: {e}",
// "read: {e}"; a refusal to preview is a result with `error` set.
std::expected<FileReadResult, std::string> read_file_for_preview(const std::filesystem::path& path,
                                                                 std::string relative_path);

// The same for a file the caller opened and checked: `fd` (read from its start; -1 for a folder)
// and its status `st`; `path` is the name it is answered under.
std::expected<FileReadResult, std::string> read_opened_for_preview(
    int fd, const struct stat& st, const std::filesystem::path& path, std::string relative_path);

// Modification time in milliseconds since the epoch (links followed); 0 when unknown or before
// the epoch.
std::uint64_t file_mtime_ms(const std::filesystem::path& path);

// The same from a status already taken.
std::uint64_t mtime_ms_of(const struct stat& st);

// "read: {e}" for a raw operating-system error code.
std::string read_error_text(int os_error);

// The final normal component of a path ("." components ignored), lossy UTF-8; nothing when the
// path ends in ".." or is a root.
std::optional<std::string> final_component_name(const std::filesystem::path& path);

// The text after a name's last "." (not when that "." is the first character, not for ".."),
// Unicode-lowercased; empty when there is none or it is not valid UTF-8.
std::string file_extension(std::string_view name);

// The preview kind of a lowercased extension, and the MIME type of a kind and extension.
std::string_view preview_kind(std::string_view ext);
std::string_view preview_mime(std::string_view kind, std::string_view ext);

}  // namespace vorrel::files
