#pragma once
// Preset folders: copying a folder tree (a snapshot or a preset is a copy of an upload).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorrel::skin_presets {

// Copies every entry of `from` below `to` (made with its parents): the bytes copied, or
// "not_found: ..." / "invalid_pack: ...". Links are copied as links, never followed.
std::expected<std::uint64_t, std::string> copy_tree(const std::filesystem::path& from,
                                                    const std::filesystem::path& to);

}  // namespace vorrel::skin_presets
