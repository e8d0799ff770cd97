#pragma once
// The "asset" scheme: pages load local files through it, but only files inside the scope, two
// lists of path globs over the user's and the application's folders. A path is served when it
// matches an allowed glob and no denied one, both as written (normalised) and with every
// symbolic link resolved, so neither "..", nor a link that leads out of the scope or into a
// denied folder, reaches a file the lists keep out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/schemes.hpp"

namespace vorrel::platform::asset_scope {

// The folders the globs are written over.
struct Folders {
  std::filesystem::path home;      // $HOME
  std::filesystem::path document;  // $DOCUMENT
  std::filesystem::path download;  // $DOWNLOAD
  std::filesystem::path desktop;   // $DESKTOP
  std::filesystem::path appdata;   // $APPDATA: the per-user data folder joined with the identifier
  std::filesystem::path resource;  // $RESOURCE: the resources beside the executable
  std::filesystem::path temp;      // $TEMP
  std::filesystem::path cache;     // $CACHE
  // The application's data root and its agent home, which lie under $HOME but outside $APPDATA.
  std::filesystem::path data_root;
  std::filesystem::path agent_home;
};

// The user's documents, downloads and desktop folders: the `XDG_DOCUMENTS_DIR`,
// `XDG_DOWNLOAD_DIR` and `XDG_DESKTOP_DIR` lines of `user-dirs.dirs` in `config_dir`, each
// falling back to ~/Documents, ~/Downloads and ~/Desktop when the file or its line is missing.
struct UserDirs {
  std::filesystem::path document, download, desktop;
};
UserDirs user_dirs(const std::filesystem::path& home, const std::filesystem::path& config_dir);

// The folders of this user and process ($XDG_CONFIG_HOME, else ~/.config, holds the user dirs),
// with the given data root and agent home.
Folders current_folders(std::filesystem::path data_root, std::filesystem::path agent_home);

struct Scope {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// The application's scope over these folders. Each glob appears for the folder as given and,
// when it differs, for the folder with its links resolved.
Scope make_scope(const Folders& folders);

// Whole-path glob: "**" is any number of whole components (also none), "*" any run of characters
// within one component; both match components that begin with a dot.
bool glob_match(std::string_view pattern, std::string_view path);

// The file a request names when the scope lets it be served: an absolute path, no NUL byte, a
// regular file (links followed); otherwise why not ("not absolute", "not found", "forbidden").
std::expected<std::filesystem::path, std::string> resolve(const Scope& scope,
                                                          const std::filesystem::path& requested);

// The absolute path an asset URL names: "asset://localhost/<percent-encoded path>", the same
// after the headless shell's prefix, or "http(s)://asset.localhost/<...>".
std::string path_of_url(std::string_view url);

// The scheme's handler over the scope; `mime_for` names a file's content type.
schemes::SchemeHandler make_handler(
    Scope scope, std::function<std::string(const std::filesystem::path&)> mime_for);

// The headless shell's path prefix of the "asset" scheme.
inline constexpr std::string_view kHeadlessAssetPrefix = "/__vorrel/asset/";

// Files larger than this are refused rather than read whole into memory.
inline constexpr std::uintmax_t kMaxAssetBytes = 256ull * 1024 * 1024;

}  // namespace vorrel::platform::asset_scope
