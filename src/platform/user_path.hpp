#pragma once
// Paths as the page hands them over: typed, pasted, dropped, a `file://` address or written in
// Windows form. One rule turns every form into one local path, so that each command that takes a
// path from the page reads it the same way.
#include <filesystem>
#include <string>
#include <string_view>

namespace vorrel::platform {

// Never fails and touches no file: trimmed; a `file://` (or `file://localhost`) address becomes
// its path, %XX-decoded when that gives UTF-8; "~", "~/..." and "~\..." expand to the home
// folder; the verbatim prefixes "\\?\" and "\\?\UNC\" are removed; trailing separators go while a
// root remains. A blank text gives the empty path.
std::filesystem::path normalize_user_path(std::string_view text);

// The canonical form (every link resolved) when the path exists and can be resolved, else the
// path itself; as text with invalid UTF-8 replaced.
std::string canonical_path_string(const std::filesystem::path& path);

}  // namespace vorrel::platform
