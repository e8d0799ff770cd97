#pragma once
// The skin data budget: skin folders hold at most 4 GiB, and the volume keeps 256 MiB free beyond
// what an operation is about to add. Every skin operation that adds data asks first.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace vorrel::skin_disk {

inline constexpr std::uint64_t kSkinDataCap = 4'294'967'296ULL;
inline constexpr std::uint64_t kFreeSpaceMargin = 268'435'456ULL;

// Ok, or "disk_budget: ..." for the caller to answer unchanged.
std::expected<void, std::string> check_disk_budget(std::uint64_t incoming);

// The sizes of skin-presets and skin-catalog-cache together.
std::uint64_t skin_data_size();

// Everything below `path`, links counted as themselves; what cannot be read counts 0.
std::uint64_t dir_size(const std::filesystem::path& path);

// Addition that stops at the largest value instead of wrapping.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Replaces the volume query (tests); nothing restores statvfs.
using FreeSpaceQuery = std::expected<std::uint64_t, std::string> (*)(const std::filesystem::path&);
void set_free_space_query_for_tests(FreeSpaceQuery query);

}  // namespace vorrel::skin_disk
