#pragma once
// The look before the last apply: the page uploads the current wallpaper and manifest, and the
// commit turns them into `skin-presets/before-last-apply`, replacing the previous snapshot.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vorrel::skin_undo {

inline constexpr std::uint64_t kMaxUndoWallpaper = 209'715'200ULL;

std::expected<std::string, std::string> prepare();
std::expected<std::uint64_t, std::string> append(std::string_view snapshot_id,
                                                 std::string_view chunk_base64);
std::expected<void, std::string> commit(std::string_view snapshot_id, nlohmann::json manifest);
std::expected<void, std::string> abort(std::string_view snapshot_id);

}  // namespace vorrel::skin_undo
