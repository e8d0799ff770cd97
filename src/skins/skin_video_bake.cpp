/*
 * Turns the crop and trim settings of a video wallpaper into a new video file that already has
 * them applied. The frame size comes from the manifest or from probing the file, and the crop
 * window is derived from it in even pixels. If neither crop nor clip asks for work, the source is
 * kept; otherwise ffmpeg writes the temporary output, and the wallpaper object is rewritten to
 * describe that file. The external programs run under deadlines, and the caller learns from the
 * result which file to use.
 */
#include "skins/skin_video_bake.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>

#include "agent_cli/search_path.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "media/video_poster.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_image_bake.hpp"
#include "skins/skin_pack.hpp"

namespace vorrel::skin_video_bake {

namespace fs = std::filesystem;
using skins::fail;

namespace {

bool executable(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// At most ten characters are read after an optional plus sign, so the sum cannot overflow 64 bits;
// 4294967296 is then refused as too large for 32.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// Text after a second "x" is ignored: "1920x1080x" gives 1920 and 1080, while "x1080" gives
// nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pair_of(std::string_view run) {
  const auto x = run.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  auto rest = run.substr(x + 1);
  auto a = parse_u32(run.substr(0, x));
  auto b = parse_u32(rest.substr(0, rest.find('x')));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

std::int64_t even(std::int64_t v) {
  return v - (v % 2);
}

// Converting NaN or infinity to an integer is undefined, so these become 0, as negative values do;
// fractions are cut off.
std::int64_t to_i64(double v) {
  return std::isfinite(v) && v > 0 ? static_cast<std::int64_t>(v) : 0;
}

core::process::Command command(const fs::path& program, std::vector<std::string> args) {
  core::process::Command cmd{.program = program.string(), .args = std::move(args)};
  cli_probe::apply_augmented_path(cmd);
  return cmd;
}

constexpr auto kProbeDeadline = std::chrono::seconds(10);
constexpr auto kTranscodeDeadline = std::chrono::seconds(180);

}  // namespace

std::optional<fs::path> find_ffmpeg() {
  return video_poster::find_ffmpeg();
}

// Prefers the ffprobe beside the given ffmpeg, then one on PATH. If that yields no usable size,
// the size is searched for in ffmpeg's own messages.
std::optional<std::pair<std::uint32_t, std::uint32_t>> probe_video_size(const fs::path& ffmpeg,
                                                                        const fs::path& video) {
  std::optional<fs::path> ffprobe;
  if (executable(ffmpeg.parent_path() / "ffprobe")) {
    ffprobe = ffmpeg.parent_path() / "ffprobe";
  } else {
    const char* env = std::getenv("PATH");
    ffprobe = core::process::find_program("ffprobe", env ? env : "");
  }
  if (ffprobe) {
    auto out = core::process::run(
        command(*ffprobe, {"-v", "error", "-select_streams", "v:0", "-show_entries",
                           "stream=width,height", "-of", "csv=s=x:p=0", video.string()}),
        {.deadline = kProbeDeadline});
    if (out && out->success()) {
      auto size = pair_of(core::text::trim(out->out));
      if (size && size->first >= 1 && size->second >= 1) return size;
    }
  }
  // Without an output file ffmpeg exits with an error after describing the input on stderr, so the
  // exit status is not checked here.
  auto out = core::process::run(command(ffmpeg, {"-hide_banner", "-i", video.string()}),
                                {.deadline = kProbeDeadline});
  if (!out) return std::nullopt;
  const std::string& text = out->err;
  for (std::size_t i = 0; i < text.size();) {
    auto is_run = [&](char c) { return (c >= '0' && c <= '9') || c == 'x'; };
    if (!is_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_run(text[j])) ++j;
    auto size = pair_of(std::string_view(text).substr(i, j - i));
    // The bounds pass over other digit runs with an "x": a codec tag such as 0x31637661 reads as 0
    // by 31637661 and is skipped.
    if (size && size->first >= 16 && size->first <= 15'999 && size->second >= 16 &&
        size->second <= 15'999)
      return size;
    i = j;
  }
  return std::nullopt;
}

// The length is checked before a negative start is raised to 0, so start -1 and end 0.1 pass and
// become 0 to 0.1.
std::optional<std::pair<double, double>> read_clip(const nlohmann::json& clip) {
  if (!clip.is_object()) return std::nullopt;
  auto s = clip.find("start");
  auto e = clip.find("end");
  if (s == clip.end() || e == clip.end() || !s->is_number() || !e->is_number()) return std::nullopt;
  const double start = s->get<double>(), end = e->get<double>();
  if (!std::isfinite(start) || !std::isfinite(end) || end - start < 0.25) return std::nullopt;
  return std::pair{std::max(start, 0.0), end};
}

// Offsets and sizes are rounded down to even numbers because the yuv420p output stores colour for
// blocks of two by two pixels. Sides are at least 2.
EvenCrop even_crop_window(std::uint32_t width, std::uint32_t height, const nlohmann::json& w) {
  const auto wd = std::max<std::uint32_t>(2, width), hd = std::max<std::uint32_t>(2, height);
  const auto win = skin_image_bake::crop_window_raw(wd, hd, w);
  EvenCrop c;
  c.x = even(to_i64(win.x));
  c.y = even(to_i64(win.y));
  const std::int64_t we = std::max<std::int64_t>(2, even(wd)),
                     he = std::max<std::int64_t>(2, even(hd));
  c.w = even(to_i64(std::floor(win.cw)));
  c.h = even(to_i64(std::floor(win.ch)));
  if (c.w < 3) c.w = 2;
  if (c.h < 3) c.h = 2;
  // Raising a tiny window to 2 can push it over the edge. In a frame 1919 wide (1918 usable), a
  // raw window at 1918 of width 1 becomes width 2 and moves back to 1916.
  if (c.x + c.w > we) c.x = std::max<std::int64_t>(0, we - c.w);
  if (c.y + c.h > he) c.y = std::max<std::int64_t>(0, he - c.h);
  if (c.x + c.w > we) {
    c.w = even(std::max<std::int64_t>(0, we - c.x));
    if (c.w < 3) c.w = 2;
  }
  if (c.y + c.h > he) {
    c.h = even(std::max<std::int64_t>(0, he - c.y));
    if (c.h < 3) c.h = 2;
  }
  // A loss of up to two pixels per side length is no reason to transcode: at width 1920 and offset
  // 0, a window of 1918 counts as the whole frame, one of 1916 does not.
  c.needed = c.x >= 2 || c.y >= 2 || c.w + 2 < wd || c.h + 2 < hd;
  return c;
}

// The seek stands before the input, so the duration counts from the clip's start: 2.5 to 7 gives
// "-ss 2.500" and "-t 4.500". The lower bound of 0.25 matters for clips whose negative start was
// raised to 0.
std::vector<std::string> transcode_args(const fs::path& source, const fs::path& output,
                                        const std::optional<std::pair<double, double>>& clip,
                                        const std::optional<EvenCrop>& crop) {
  std::vector<std::string> a = {"-hide_banner", "-loglevel", "error", "-y"};
  if (clip) a.insert(a.end(), {"-ss", fmt::format("{:.3f}", clip->first)});
  a.insert(a.end(), {"-i", source.string()});
  if (clip)
    a.insert(a.end(), {"-t", fmt::format("{:.3f}", std::max(clip->second - clip->first, 0.25))});
  if (crop)
    a.insert(a.end(), {"-vf", fmt::format("crop={}:{}:{}:{}", crop->w, crop->h, crop->x, crop->y)});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p",
                     "-an", "-movflags", "+faststart", output.string()});
  return a;
}

// Edits the wallpaper object in place. Until the transcode has succeeded, at most a missing kind
// is added and the view aspect dropped, so a failed run leaves the file, size and crop fields as
// they were.
std::expected<VideoResult, std::string> bake_video(nlohmann::json& w, const fs::path& wallpaper,
                                                   const fs::path& temp_out) {
  VideoResult result{.source = wallpaper};
  if (!w.contains("kind")) w["kind"] = "video";
  const auto ffmpeg = find_ffmpeg();
  std::uint32_t width = 0, height = 0;
  // A missing, negative, fractional or too large value reads as 0, which means unknown and leads
  // to a probe.
  auto u32 = [&](const char* key) -> std::uint32_t {
    auto it = w.find(key);
    if (it == w.end() || !it->is_number_integer()) return 0;
    if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return 0;
    const auto v = it->get<std::uint64_t>();
    return v > UINT32_MAX ? 0 : static_cast<std::uint32_t>(v);
  };
  width = u32("width");
  height = u32("height");
  if ((width == 0 || height == 0) && ffmpeg) {
    if (auto size = probe_video_size(*ffmpeg, wallpaper)) std::tie(width, height) = *size;
  }
  if (width == 0 || height == 0) {
    // A focus away from the centre or zoomed needs the frame size to become a crop window. Without
    // one the source is returned as it is, and the outcome tells whether ffmpeg was there.
    if (w.contains("focus")) {
      const auto f = skin_image_bake::read_focus(w["focus"]);
      const double tol = 0.000001;
      if (std::abs(f.cx - 0.5) >= tol || std::abs(f.cy - 0.5) >= tol ||
          std::abs(f.zoom - 1) >= tol) {
        w.erase("viewAspect");
        result.outcome = ffmpeg ? VideoOutcome::Unchanged : VideoOutcome::CannotBake;
        return result;
      }
    }
  }
  // If both sides are unknown, the window is computed for a frame of 2 by 2 and never needs a
  // crop, so only a clip can still cause a transcode.
  const auto crop = even_crop_window(width, height, w);
  const auto clip = w.contains("clip") ? read_clip(w["clip"]) : std::nullopt;
  if (!crop.needed && !clip) {
    w.erase("viewAspect");
    return result;
  }
  // A missing ffmpeg is an outcome here, not an error: the caller gets the source back.
  if (!ffmpeg) {
    w.erase("viewAspect");
    result.outcome = VideoOutcome::CannotBake;
    return result;
  }
  const auto second = find_ffmpeg();
  if (!second)
    return fail("ffmpeg_required", "ffmpeg is required to crop/trim a video wallpaper for sharing");
  std::error_code ec;
  fs::create_directories(temp_out.parent_path(), ec);
  if (ec) return fail("invalid_pack", ec.message());
  // Each failed run removes its output, so that no partial video stays behind.
  auto remove_out = [&] { fs::remove(temp_out, ec); };
  auto out = core::process::run(
      command(*second, transcode_args(wallpaper, temp_out, clip,
                                      crop.needed ? std::optional(crop) : std::nullopt)),
      {.deadline = kTranscodeDeadline, .max_output_bytes = 64 * 1024});
  if (!out) {
    remove_out();
    return fail("invalid_pack", "ffmpeg spawn: " + out.error());
  }
  if (out->timed_out) {
    remove_out();
    return fail("invalid_pack", "ffmpeg bake timed out");
  }
  if (!out->success()) {
    remove_out();
    return fail("invalid_pack", "ffmpeg bake failed");
  }
  if (!fs::exists(temp_out, ec)) return fail("invalid_pack", "baked video missing");
  // After a crop the size is known from the window; a trim alone is probed, and if that fails the
  // old width and height stay.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (crop.needed)
    size = std::pair{static_cast<std::uint32_t>(crop.w), static_cast<std::uint32_t>(crop.h)};
  else
    size = probe_video_size(*second, temp_out);
  w["file"] = "assets/wallpaper.mp4";
  w["kind"] = "video";
  w["mime"] = "video/mp4";
  if (size && size->first) w["width"] = size->first;
  if (size && size->second) w["height"] = size->second;
  // The crop and trim are now in the pixels, so the settings are reset; otherwise they would be
  // applied a second time.
  w["focus"] = {{"cx", 0.5}, {"cy", 0.5}, {"zoom", 1.0}};
  w.erase("clip");
  w.erase("viewAspect");
  std::ifstream in(temp_out, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // A file that could not be opened leaves the stream neither good nor at its end, so no digest of
  // zero bytes is stored for it.
  if (!in.good() && !in.eof()) {
    remove_out();
    return fail("invalid_pack", "cannot read the baked video");
  }
  w["sha256"] = skin_pack::sha256_hex(bytes);
  result.outcome = VideoOutcome::Baked;
  // The temporary file stays on disk, because the result now points to it as the video to use.
  result.source = temp_out;
  return result;
}

}  // namespace vorrel::skin_video_bake
