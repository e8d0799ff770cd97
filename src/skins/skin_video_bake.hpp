#pragma once
// The video branch of the bake: ffmpeg crops a video wallpaper to its framing and trims it to its
// clip; without ffmpeg the video is packed as it came.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorrel::skin_video_bake {

std::optional<std::filesystem::path> find_ffmpeg();
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_video_size(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& video);
// (max(start, 0), end) for a clip of numbers at least 0.25 s long.
std::optional<std::pair<double, double>> read_clip(const nlohmann::json& clip);

struct EvenCrop {
  std::int64_t x = 0, y = 0, w = 2, h = 2;
  bool needed = false;
};
EvenCrop even_crop_window(std::uint32_t width, std::uint32_t height, const nlohmann::json& w);

// The ffmpeg arguments after the program, in their fixed order.
std::vector<std::string> transcode_args(const std::filesystem::path& source,
                                        const std::filesystem::path& output,
                                        const std::optional<std::pair<double, double>>& clip,
                                        const std::optional<EvenCrop>& crop);

enum class VideoOutcome { Unchanged, Baked, CannotBake };
struct VideoResult {
  VideoOutcome outcome = VideoOutcome::Unchanged;
  std::filesystem::path source;  // the file to pack
};
// Runs the branch on the wallpaper object `w` (changed in place); a baked file is `temp_out`.
std::expected<VideoResult, std::string> bake_video(nlohmann::json& w,
                                                   const std::filesystem::path& wallpaper,
                                                   const std::filesystem::path& temp_out);

}  // namespace vorrel::skin_video_bake
