#pragma once
// Application icons on a freedesktop system: the tool's desktop entry names its icon (`Icon=`),
// which is an absolute file or a name looked up in the icon themes (the current theme, the
// themes it inherits from, then hicolor, then the pixmaps folder). The PNG or SVG found is
// scaled by libvips to a 64×64 PNG in "cache/app-icons" and handed out as a PNG data URL; the
// PNG is reused while it is not older than its source and plausibly long.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorrel::editors {

// The data folders in lookup order: `$XDG_DATA_HOME` (else ~/.local/share), then
// `$XDG_DATA_DIRS` (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> xdg_data_dirs();

// The desktop entry files a tool id may have, in the order tried ("finder" names the usual file
// managers).
std::vector<std::string> desktop_entry_names(std::string_view id);

// The `Icon` value of the first desktop entry of the id found in the data folders.
std::optional<std::string> desktop_entry_icon(std::string_view id);

// The file of an icon value: an absolute path as it stands (when it is a regular PNG or SVG
// file), else the best of the themes' files for 64 pixels.
std::optional<std::filesystem::path> resolve_icon(std::string_view icon);

// The cached 64×64 PNG of the id as a data URL: "cache/app-icons/<id>.png", made from `source`
// by `convert(source, png)` unless the cached file is not older than the source and plausibly
// long.
std::optional<std::string> cached_png_data_url(
    std::string_view id, const std::filesystem::path& source,
    const std::function<bool(const std::filesystem::path&, const std::filesystem::path&)>& convert);

// The icon file (PNG or SVG) scaled by libvips to the cached PNG of the id, as a data URL.
std::optional<std::string> image_to_png_data_url(std::string_view id,
                                                 const std::filesystem::path& source);

// The id's icon: from its desktop entry; "system" is the theme's generic program icon.
std::optional<std::string> desktop_icon_data_url(std::string_view id);

}  // namespace vorrel::editors
