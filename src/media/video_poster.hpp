#pragma once
// One still frame of a local video as a JPEG in "cache/video-posters", keyed by the digest of the
// video's canonical path, time and size: made by `ffmpeg` at 0.5 s, or saved from a frame the
// page captured itself. A poster reaches its final name only by the rename of a whole file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/command_types.hpp"
#include "core/process.hpp"
#include "core/results/desktop.hpp"

namespace vorrel::video_poster {

inline constexpr std::uint64_t kMaxSavedFrame = 8388608;

using VideoPosterResult = core::records::VideoPoster;

inline constexpr std::string_view kFfmpegNotFound = "ffmpeg not found";

bool is_video_file_name(const std::filesystem::path& path);

// The modification second (0 before 1970) and size of a regular file (links followed).
struct SourceFacts {
  std::uint64_t mtime = 0, size = 0;
};
std::expected<SourceFacts, std::string> stat_source(const std::filesystem::path& path);

// 40 hex digits of SHA-256 over the path text (backslashes as slashes), then the time and the
// size as little-endian 64-bit numbers, with nothing between them.
std::string cache_key(const std::filesystem::path& path, std::uint64_t mtime, std::uint64_t size);
std::filesystem::path poster_cache_path(const std::string& key);

// `ffmpeg` on the augmented search path, else at the usual install places.
std::optional<std::filesystem::path> find_ffmpeg();
// The run that writes the frame at 0.5 s, at most 720 pixels on each edge, into `output`.
core::process::Command poster_frame_command(const std::filesystem::path& ffmpeg,
                                            const std::filesystem::path& source,
                                            const std::filesystem::path& output);
// Runs it (12 s limit) and checks that `output` is a regular file of at least 32 bytes; the
// output file is left to the caller either way.
std::expected<void, std::string> extract_poster_frame(const std::filesystem::path& ffmpeg,
                                                      const std::filesystem::path& source,
                                                      const std::filesystem::path& output);

// The cached poster, or one extracted now (12 s limit, the process group killed at the limit).
std::expected<VideoPosterResult, std::string> ensure_poster(std::string_view path);
// Stores the page's frame as the poster unless one exists.
std::expected<VideoPosterResult, std::string> save_video_poster(std::string_view path,
                                                                std::string_view jpeg_base64);

struct PosterArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{commands::arg("path", &PosterArgs::path)}; }
};
struct PosterSaveArgs {
  std::string path;
  std::string jpeg_base64;
  static constexpr auto fields() {
    return std::tuple{commands::arg("path", &PosterSaveArgs::path),
                      commands::arg("jpegBase64", &PosterSaveArgs::jpeg_base64)};
  }
};
commands::Answer<VideoPosterResult> media_video_poster_command(PosterArgs args);
commands::Answer<VideoPosterResult> media_video_poster_save_command(PosterSaveArgs args);

}  // namespace vorrel::video_poster
