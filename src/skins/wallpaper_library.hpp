#pragma once
// The wallpaper library: the image and video files below `<data root>/wallpapers`, listed newest
// first and deleted one at a time. Links are never followed, so the library stays inside its
// folder whatever a link in it points to.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"

namespace vorrel::wallpaper_library {

using LibraryItem = core::records::WallpaperLibraryItem;

nlohmann::ordered_json item_to_json(const LibraryItem& item);

std::filesystem::path wallpapers_dir();
// The folders "x", "imagine" and "library" under the root (errors ignored).
void ensure_library_dirs();
// "video" or "image" for a media extension (any case), else nothing.
std::optional<std::string> media_kind(const std::filesystem::path& file);

// Newest first, at most `limit` (absent 48, within 1..200); each listed path is granted.
std::vector<LibraryItem> list(std::optional<std::uint32_t> limit);
// Removes one file inside the library: "path_not_allowed" or "delete_failed: ...".
std::expected<void, std::string> remove(std::string_view path);

}  // namespace vorrel::wallpaper_library
