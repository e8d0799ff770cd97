#pragma once
// Application icons of detected tools: the bundle's .icns converted once by `sips` to a 64×64
// PNG in "cache/app-icons" and handed out as a PNG data URL. Without `sips` there are no icons.
// A tool without a bundle gets the icon of its desktop entry (desktop_icons.hpp).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::editors {

std::optional<std::string> icon_data_url(std::string_view id);
std::optional<std::string> icns_to_png_data_url(std::string_view id,
                                                const std::filesystem::path& icns);

}  // namespace vorrel::editors
