/*
 * Turns a video path into a cached JPEG still and reports where it lies. The path passes the scope
 * check, and its canonical form, modification time and size then give the key that names the
 * poster, so a video whose time or size changes gets a new file name. ensure_poster serves the
 * cached file or has ffmpeg fill a partial file that is then renamed, while save_video_poster
 * writes a frame handed in by the caller. Both meet in the same cache directory, and the result's
 * flag is true when the poster was already there. Errors return as text.
 */
#include "media/video_poster.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "agent_cli/search_path.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "diagnostics/export_save.hpp"
#include "media/image_thumb.hpp"
#include "media/media_file.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"

namespace vorrel::video_poster {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::video_poster";
// The timeout warning in extract_poster_frame spells this limit out as 12s, so the two have to
// change together.
constexpr auto kExtractDeadline = std::chrono::seconds(12);
// A shorter file counts as no poster, both in the cache and right after an ffmpeg run.
// save_video_poster tests the same bound as a literal 32; with a lower one there, a frame could be
// stored and still not count as cached.
constexpr std::uint64_t kMinPosterBytes = 32;

// The regular-file test comes along because a directory can pass X_OK too.
bool executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// A missing or short file reads as not cached, so the next request makes it again: 31 bytes fail,
// 32 pass.
bool cached(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) >= kMinPosterBytes;
}

// How the process ended, in the words the error texts use.
std::string exit_description(const core::process::Output& out) {
  // An exit code wins over a signal; with neither, the text still says something.
  if (out.exit_code) return "exit status: " + std::to_string(*out.exit_code);
  if (out.signal) return "signal: " + std::to_string(*out.signal);
  return "unknown status";
}

// Text form for results and the key. File calls keep the fs::path, whose bytes need not be valid
// UTF-8.
std::string lossy(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

// Both ways of making a poster get its place here, so each finds what the other stored. The name
// is tested first, which spares other files the stat.
std::expected<fs::path, std::string> poster_of(const fs::path& canonical) {
  if (!is_video_file_name(canonical)) return std::unexpected(std::string("not a video file"));
  auto src = stat_source(canonical);
  if (!src) return std::unexpected(src.error());
  return poster_cache_path(cache_key(canonical, src->mtime, src->size));
}

// The lock of one poster's extraction, kept while anyone holds or waits for it.
std::shared_ptr<std::mutex> extraction_lock(const fs::path& poster) {
  // Guards the table alone and is released on return, so extractions of different posters do not
  // wait for each other.
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard hold(guard);
  // The table holds weak pointers, so an entry expires with its last holder; sweeping on each call
  // keeps the map from growing with every poster ever made.
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[poster.native()];
  auto lock = slot.lock();
  // A new slot is empty, and an old one may have expired since the sweep; either way a fresh mutex
  // is stored and shared with later callers.
  if (!lock) slot = lock = std::make_shared<std::mutex>();
  return lock;
}

// "k.jpg" becomes "k.jpg.partial" in the same directory, so the later rename stays within one file
// system.
std::string partial_of(const fs::path& poster) {
  fs::path p = poster;
  p.replace_extension(".jpg.partial");
  return p.string();
}

}  // namespace

std::expected<SourceFacts, std::string> stat_source(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0)
    return std::unexpected("stat video: " + core::fs::error_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a file"));
  return SourceFacts{st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0,
                     static_cast<std::uint64_t>(st.st_size)};
}

bool is_video_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".mp4" is refused, while "clip.MP4" goes
  // on and matches as "mp4".
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string ext = name.substr(dot + 1);
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* e : {"mp4", "mov", "mkv", "m4v", "avi", "mpg", "ogv", "3gp", "webm", "mpeg"})
    if (ext == e) return true;
  return false;
}

std::string cache_key(const fs::path& path, std::uint64_t mtime, std::uint64_t size) {
  std::string key = lossy(path);
  std::replace(key.begin(), key.end(), '\\', '/');
  // The shift writes the lowest byte first whatever the machine's byte order: a size of 258 gives
  // 02 01 and six zero bytes. Changing this layout would orphan the posters already cached.
  for (std::uint64_t v : {mtime, size})
    for (int i = 0; i < 8; ++i) key.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return image_thumb::digest_hex(key);
}

fs::path poster_cache_path(const std::string& key) {
  const fs::path dir = store::app_data_root() / "cache" / "video-posters";
  std::error_code ec;
  // A failure is dropped here because this function returns only a path; the callers that write
  // create the directory again and report the error.
  fs::create_directories(dir, ec);
  return dir / (key + ".jpg");
}

std::optional<fs::path> find_ffmpeg() {
  const auto path = cli_probe::augmented_path();
  const char* env = std::getenv("PATH");
  // PATH itself serves when no augmented path is available, and an empty string when that is unset
  // too.
  if (auto found = core::process::find_program("ffmpeg", path ? *path : (env ? env : "")))
    if (executable(*found)) return found;
  for (const char* p : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg", "/usr/bin/ffmpeg"})
    if (executable(p)) return fs::path(p);
  return std::nullopt;
}

// The output is written under a temporary ".jpg.partial" name, from which ffmpeg cannot tell
// the image muxer: "-f image2" names it.
core::process::Command poster_frame_command(const fs::path& ffmpeg, const fs::path& source,
                                            const fs::path& output) {
  core::process::Command cmd{
      .program = ffmpeg.string(),
      .args = {"-hide_banner", "-loglevel", "error", "-ss", "0.5", "-i", source.string(),
               "-frames:v", "1", "-vf",
               "scale='min(720,iw)':'min(720,ih)':force_original_aspect_ratio=decrease", "-q:v",
               "5", "-f", "image2", "-y", output.string()}};
  cli_probe::apply_augmented_path(cmd);
  return cmd;
}

std::expected<void, std::string> extract_poster_frame(const fs::path& ffmpeg,
                                                      const fs::path& source,
                                                      const fs::path& output) {
  auto ran = core::process::run(poster_frame_command(ffmpeg, source, output),
                                {.deadline = kExtractDeadline});
  if (!ran) return std::unexpected("ffmpeg spawn: " + ran.error());
  // Tested before success(), so that a run ended at the limit is reported as a timeout and not as
  // a plain failure.
  if (ran->timed_out) {
    logging::warn(kLogTarget, "video poster: ffmpeg timed out after 12s");
    return std::unexpected(std::string("ffmpeg timeout"));
  }
  if (!ran->success()) {
    // Error output that is not valid UTF-8 is left out whole; the exit description still tells how
    // the run ended.
    const std::string err = core::text::is_valid_utf8(ran->err) ? ran->err : std::string();
    return std::unexpected(fmt::format("ffmpeg failed ({}): {}", exit_description(*ran),
                                       core::text::trim_unicode(err)));
  }
  if (!cached(output)) return std::unexpected(std::string("ffmpeg produced empty poster"));
  return {};
}

std::expected<VideoPosterResult, std::string> ensure_poster(std::string_view path) {
  const std::string text(core::text::trim_unicode(path));
  if (text.empty()) return std::unexpected(std::string("empty path"));
  auto canonical = path_scope::ensure_path_allowed(text);
  if (!canonical) return std::unexpected(canonical.error());
  if (media_file::is_store_file(*canonical))
    return std::unexpected(std::string(media_file::kStoreFileRefusal));
  auto poster = poster_of(*canonical);
  if (!poster) return std::unexpected(poster.error());
  if (cached(*poster)) return VideoPosterResult{lossy(*poster), true};
  // One extraction per poster at a time: the temporary name is fixed, and a second run would
  // remove or overwrite the first one's file under it.
  const auto turn = extraction_lock(*poster);
  std::lock_guard hold(*turn);
  // A caller that waited for the lock finds the first one's poster here and does not run ffmpeg
  // again.
  if (cached(*poster)) return VideoPosterResult{lossy(*poster), true};
  std::error_code ec;
  fs::create_directories(poster->parent_path(), ec);
  if (ec) return std::unexpected("create poster dir: " + ec.message());
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) return std::unexpected(std::string(kFfmpegNotFound));
  const std::string partial = partial_of(*poster);
  // Clears what an interrupted run may have left. A missing file is no error, and the outcome is
  // not examined.
  fs::remove(partial, ec);
  if (auto made = extract_poster_frame(*ffmpeg, *canonical, partial); !made) {
    fs::remove(partial, ec);
    return std::unexpected(made.error());
  }
  fs::rename(partial, *poster, ec);
  if (ec) {
    // A second error code, so that the clean-up does not overwrite the rename error reported
    // below.
    std::error_code ignored;
    fs::remove(partial, ignored);
    return std::unexpected("rename poster: " + ec.message());
  }
  return VideoPosterResult{lossy(*poster), false};
}

std::expected<VideoPosterResult, std::string> save_video_poster(std::string_view path,
                                                                std::string_view jpeg_base64) {
  auto bytes = export_save::decode_base64(core::text::trim_unicode(jpeg_base64));
  if (!bytes) return std::unexpected(bytes.error());
  // The lower bound also makes the two byte reads below valid. They look for FF D8, the marker
  // that opens a JPEG.
  if (bytes->size() < 32 || bytes->size() > kMaxSavedFrame)
    return std::unexpected(std::string("invalid poster payload"));
  if (static_cast<unsigned char>((*bytes)[0]) != 0xFF ||
      static_cast<unsigned char>((*bytes)[1]) != 0xD8)
    return std::unexpected(std::string("not a jpeg"));
  auto canonical = path_scope::ensure_path_allowed(core::text::trim_unicode(path));
  if (!canonical) return std::unexpected(canonical.error());
  auto poster = poster_of(*canonical);
  if (!poster) return std::unexpected(poster.error());
  // An existing poster wins over the supplied frame, which is then discarded.
  if (cached(*poster)) return VideoPosterResult{lossy(*poster), true};
  std::error_code ec;
  fs::create_directories(poster->parent_path(), ec);
  if (ec) return std::unexpected("create poster dir: " + ec.message());
  // Each write of a key has its own temporary name, renamed over the poster.
  auto written = core::fs::atomic_write(*poster, *bytes);
  if (!written)
    return std::unexpected((written.error().stage == core::fs::WriteStage::Rename
                                ? "rename poster: "
                                : "write poster: ") +
                           core::fs::error_text(written.error().code));
  return VideoPosterResult{lossy(*poster), false};
}

commands::Answer<VideoPosterResult> media_video_poster_command(PosterArgs a) {
  auto r = ensure_poster(a.path);
  if (!r) return std::unexpected(r.error());
  return *r;
}

commands::Answer<VideoPosterResult> media_video_poster_save_command(PosterSaveArgs a) {
  auto r = save_video_poster(a.path, a.jpeg_base64);
  if (!r) return std::unexpected(r.error());
  return *r;
}

}  // namespace vorrel::video_poster
