#pragma once
// The desktop's opener: a path opened with its default application, and a path shown in the
// file manager. Both hand the path to a program of the desktop (the file manager over D-Bus,
// else `xdg-open`), return once it has started and never wait for the user.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vorrel::platform {

// Shows the path in the file manager: "path not found: " + path when it does not exist (links
// followed). The file manager's `ShowItems` over the session bus selects it; without a bus or
// file manager the folder that holds it (a folder itself) opens with `xdg-open`, and "open -R: "
// + the system's text when that cannot be started. Blocking for at most a few seconds.
std::expected<void, std::string> reveal_in_file_manager(const std::filesystem::path& path);

// `normalize_user_path`, "empty path" for a blank text, then the reveal above.
std::expected<void, std::string> reveal_path(std::string_view text);

// Opens the path with its default application (`xdg-open`, HOME ensured): "empty path",
// "path not found: " + the normalised path, or the system's text when it cannot be started.
std::expected<void, std::string> path_open(std::string_view text);

// The `file://` address of an absolute path, every byte outside the unreserved set and "/"
// percent-encoded.
std::string file_uri(const std::filesystem::path& absolute);

}  // namespace vorrel::platform
