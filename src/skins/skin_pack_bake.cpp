// The bake: a manifest and an optional wallpaper become a `.vorrelskin` archive, the wallpaper
// cut to the framing it was shown with, and a small preview added.
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/fs.hpp"
#include "core/temp_area.hpp"
#include "core/text.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_image_bake.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_video_bake.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_pack {

using skins::fail;
using skins::now_ms;

namespace fs = std::filesystem;

namespace {

// The size comes from the opened descriptor, so limit and read concern the same file even if the
// path is replaced meanwhile. The bare text "too_large" is a marker that image_branch and
// bake_pack compare against to choose their error code; changing it here would turn an oversized
// wallpaper into another error.
std::expected<std::string, std::string> read_file(const fs::path& path, std::uint64_t limit) {
  auto fd = core::fs::open_regular_file(path);
  if (!fd) return std::unexpected(fd.error().text);
  auto st = core::fs::status_of(fd->get());
  if (!st) return std::unexpected(core::fs::error_text(st.error()));
  const auto size = static_cast<std::uint64_t>(st->st_size);
  if (size > limit) return std::unexpected(std::string("too_large"));
  auto bytes = core::fs::read_up_to(fd->get(), static_cast<std::size_t>(size));
  if (!bytes) return std::unexpected(core::fs::error_text(bytes.error()));
  // A file that shrank after its size was taken yields fewer bytes and is refused, so a truncated
  // wallpaper is not packed.
  if (bytes->size() != size) return std::unexpected(std::string("short read of ") + path.string());
  return std::move(*bytes);
}

// A bake's files lie in this process's temporary folder: one a crash leaves ends with the next
// start.
std::expected<fs::path, std::string> temp_dir() {
  return core::temp_area::area();
}

// Only CannotBake changes what bake_pack answers: it becomes the notice. Baked and Unchanged both
// end without one.
enum class Outcome3 { Unchanged, Baked, CannotBake };

// What a branch hands back to bake_pack: the file to pack, which is either the user's wallpaper or
// a temporary one. The guard sits in a shared_ptr because TempFileGuard can be neither copied nor
// moved, while a Branch is moved out of its function.
struct Branch {
  Outcome3 outcome = Outcome3::Unchanged;
  fs::path source;
  std::shared_ptr<TempFileGuard> guard;  // the baked file, deleted when the bake ends
};

// Crops a still image to its framing and records the result in `w`. Animated images answer
// CannotBake; an image that cannot be probed or needs no crop answers Unchanged, with the original
// as source. Errors are kept for failed reads, encodes and writes.
Outcome<Branch> image_branch(Json& w, const fs::path& wallpaper) {
  Branch b{.source = wallpaper};
  if (!w.contains("kind")) w["kind"] = "image";
  auto data = read_file(wallpaper, kMaxWallpaperBytes);
  if (!data && data.error() == "too_large") return fail("too_large", "wallpaper exceeds 200 MiB");
  if (!data) return fail("invalid_pack", data.error());
  const auto ext = core::text::ascii_lower(file_extension(wallpaper));
  if (skin_image_bake::is_animated(ext, *data)) {
    w.erase("viewAspect");
    b.outcome = Outcome3::CannotBake;
    return b;
  }
  auto decoded = skin_image_bake::probe_image(*data);
  if (!decoded) {
    w.erase("viewAspect");
    return b;
  }
  const auto win = skin_image_bake::crop_window(decoded->width, decoded->height, w);
  // A window reaching outside the picture is treated like one that needs no crop: with width 550,
  // x 100 and w 500, the sum 600 exceeds 550 and the original is packed. The sums are taken in 64
  // bits so that narrower fields cannot wrap past the test.
  if (!win.needed || std::uint64_t(win.x) + win.w > decoded->width ||
      std::uint64_t(win.y) + win.h > decoded->height) {
    w.erase("viewAspect");
    return b;
  }
  auto encoded = skin_image_bake::crop_and_encode(*data, win, ext);
  if (!encoded) return std::unexpected(encoded.error());
  auto uuid = store::new_uuid_v4();
  if (!uuid) return fail("invalid_pack", uuid.error());
  const auto dir = temp_dir();
  if (!dir) return fail("invalid_pack", dir.error());
  const fs::path tmp = *dir / ("vorrel-skin-img-bake-" + std::to_string(::getpid()) + "-" + *uuid +
                               "." + encoded->ext);
  // The guard exists before the file does, so a failed write also removes what was written so far.
  b.guard = std::make_shared<TempFileGuard>(tmp);
  {
    // The inner block closes the stream, and so flushes it, before bake_pack reads the file back.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(encoded->bytes.data(), static_cast<std::streamsize>(encoded->bytes.size()));
    if (!out) return fail("invalid_pack", "cannot write " + tmp.string());
  }
  w["file"] = "assets/wallpaper." + encoded->ext;
  w["kind"] = "image";
  w["mime"] = encoded->mime;
  // Width and height are those of the crop, not of the source picture. bake_pack sets file, kind,
  // mime and sha256 again from the packed bytes, but not the size.
  w["width"] = win.w;
  w["height"] = win.h;
  // The crop is now in the pixels, so framing left in the manifest would be applied a second time.
  skin_image_bake::reset_focus(w);
  w["sha256"] = sha256_hex(encoded->bytes);
  b.outcome = Outcome3::Baked;
  b.source = tmp;
  return b;
}

// The temporary path is guarded before bake_video runs, whatever the outcome; if no file was made
// there, the guard's removal does nothing. The result's source, not the outcome, decides which
// file is packed.
Outcome<Branch> video_branch(Json& w, const fs::path& wallpaper) {
  auto uuid = store::new_uuid_v4();
  if (!uuid) return fail("invalid_pack", uuid.error());
  const auto dir = temp_dir();
  if (!dir) return fail("invalid_pack", dir.error());
  const fs::path tmp =
      *dir / ("vorrel-skin-bake-" + std::to_string(::getpid()) + "-" + *uuid + ".mp4");
  Branch b{.source = wallpaper};
  b.guard = std::make_shared<TempFileGuard>(tmp);
  auto r = skin_video_bake::bake_video(w, wallpaper, tmp);
  if (!r) return std::unexpected(r.error());
  b.source = r->source;
  b.outcome = r->outcome == skin_video_bake::VideoOutcome::Baked        ? Outcome3::Baked
              : r->outcome == skin_video_bake::VideoOutcome::CannotBake ? Outcome3::CannotBake
                                                                        : Outcome3::Unchanged;
  return b;
}

// Drops an archive without writing it, which is what each early return in write_archive needs.
struct ZipDiscard {
  void operator()(zip_t* z) const {
    if (z) zip_discard(z);
  }
};

Outcome<void> add_entry(zip_t* za, const std::string& name, const std::string& bytes,
                        bool deflate) {
  // The last argument 0 means libzip neither copies nor frees the buffer. It reads the bytes only
  // in zip_close, so the caller's strings must live until then.
  zip_source_t* src = zip_source_buffer(za, bytes.data(), bytes.size(), 0);
  if (!src) return fail("invalid_pack", zip_strerror(za));
  const auto index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    // A source belongs to the archive only once zip_file_add succeeds; after a failure it must be
    // freed here.
    zip_source_free(src);
    return fail("invalid_pack", zip_strerror(za));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  // The fixed DOS date 0x0021 is day 1, month 1 of 1980, so entry times do not depend on when the
  // pack was made. The Unix mode (regular file, 0644) belongs in the upper 16 bits of the
  // attributes.
  if (zip_set_file_compression(za, i, deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0 ||
      zip_file_set_dostime(za, i, 0, 0x0021, 0) != 0 ||
      zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, 0100644u << 16) != 0)
    return fail("invalid_pack", zip_strerror(za));
  return {};
}

Outcome<void> write_archive(const fs::path& part, const std::string& manifest,
                            const std::optional<std::string>& preview,
                            const std::optional<std::pair<std::string, std::string>>& wallpaper) {
  int err = 0;
  // ZIP_EXCL refuses a path that already exists, so an existing file is not added to.
  std::unique_ptr<zip_t, ZipDiscard> za(zip_open(part.c_str(), ZIP_CREATE | ZIP_EXCL, &err));
  if (!za) {
    zip_error_t e;
    zip_error_init_with_code(&e, err);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return fail("invalid_pack", text);
  }
  if (auto r = add_entry(za.get(), "manifest.json", manifest, true); !r) return r;
  if (preview)
    if (auto r = add_entry(za.get(), "preview.jpg", *preview, true); !r) return r;
  // The wallpaper is stored uncompressed: image and video formats are compressed already, and
  // deflating them again gains little.
  if (wallpaper)
    if (auto r = add_entry(za.get(), wallpaper->first, wallpaper->second, false); !r) return r;
  constexpr std::string_view comment = "VORRELSKIN/1";
  if (zip_set_archive_comment(za.get(), comment.data(), comment.size()) != 0)
    return fail("invalid_pack", zip_strerror(za.get()));
  // The file is written here. On failure the handle stays valid and the unique_ptr discards it; on
  // success libzip has freed it, so the pointer must be released or it would be freed twice.
  if (zip_close(za.get()) != 0) return fail("invalid_pack", zip_strerror(za.get()));
  (void)za.release();
  return {};
}

}  // namespace

TempFileGuard::~TempFileGuard() {
  // The error_code form does not throw, and a file that is already gone, such as a part file after
  // its rename, is no error.
  std::error_code ec;
  fs::remove(path_, ec);
}

std::string file_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".jpg" gives "", as does "photo". "photo." also
  // gives "", and bake_pack tells that case apart by the final dot.
  if (dot == std::string::npos || dot == 0) return {};
  auto ext = name.substr(dot + 1);
  return core::text::is_valid_utf8(ext) ? ext : std::string();
}

std::optional<std::string> make_preview(std::string_view image_bytes) {
  return skin_image_bake::preview_jpeg(image_bytes);
}

// Works on a copy of the manifest: a branch prepares the wallpaper, the final bytes are read once
// for hash, preview and entry, then the archive is written beside `dest` and renamed over it.
// Failures before the rename leave an existing `dest` as it was.
Outcome<std::optional<std::string>> bake_pack(const fs::path& dest, const Json& input,
                                              const std::optional<fs::path>& wallpaper) {
  Json manifest = input;
  if (manifest.is_object()) {
    manifest.erase("themePreference");
    manifest["schemaVersion"] = 1;
    if (!manifest.contains("createdAt")) manifest["createdAt"] = now_ms();
  }
  // Declared at function level so that its guard keeps a baked file alive until it has been read
  // below.
  Branch branch;
  std::optional<std::pair<std::string, std::string>> packed;
  std::optional<std::string> preview;
  if (!wallpaper) {
    if (manifest.is_object()) manifest["wallpaper"] = nullptr;
  } else {
    branch.source = *wallpaper;
    Json w =
        manifest.is_object() && manifest.contains("wallpaper") && manifest["wallpaper"].is_object()
            ? manifest["wallpaper"]
            : Json::object();
    if (manifest.is_object()) {
      const auto ext = core::text::ascii_lower(file_extension(*wallpaper));
      const auto kind = w.contains("kind") && w["kind"].is_string() ? w["kind"].get<std::string>()
                                                                    : std::string();
      // Video wins over image, and either the kind or the extension is enough: "clip.mp4" with
      // kind "image" takes the video branch. A file matching neither skips both branches and is
      // packed as it is, if its extension is accepted below.
      const bool video = kind == "video" || ext == "mp4" || ext == "webm";
      const bool image = !video && (kind == "image" || ext == "jpg" || ext == "jpeg" ||
                                    ext == "png" || ext == "gif" || ext == "webp");
      if (video) {
        auto b = video_branch(w, *wallpaper);
        if (!b) return std::unexpected(b.error());
        branch = std::move(*b);
      } else if (image) {
        auto b = image_branch(w, *wallpaper);
        if (!b) return std::unexpected(b.error());
        branch = std::move(*b);
      }
      manifest["wallpaper"] = w;
    }
    auto bytes = read_file(branch.source, kMaxWallpaperBytes);
    if (!bytes && bytes.error() == "too_large")
      return fail("too_large", "wallpaper exceeds 200 MiB");
    if (!bytes) return fail("not_found", bytes.error());
    // The extension comes from the branch's source, since a bake may have changed the format.
    // "photo" without a dot counts as jpg, while "photo." keeps an empty extension and is refused.
    auto ext = core::text::ascii_lower(file_extension(branch.source));
    if (file_extension(branch.source).empty() && !branch.source.filename().string().ends_with("."))
      ext = "jpg";
    if (ext == "jpeg") ext = "jpg";
    const auto kind_mime = wallpaper_kind_mime(ext);
    if (!kind_mime) return fail("invalid_pack", "wallpaper ext");
    const std::string entry = "assets/wallpaper." + ext;
    if (manifest.is_object() && manifest["wallpaper"].is_object()) {
      auto& mw = manifest["wallpaper"];
      mw["file"] = entry;
      mw["kind"] = kind_mime->first;
      mw["mime"] = kind_mime->second;
      mw["sha256"] = sha256_hex(*bytes);
      if (!mw.contains("name")) {
        // The name comes from the user's file, not from the temporary one with its generated name.
        const auto name = wallpaper->filename().string();
        mw["name"] = !name.empty() && core::text::is_valid_utf8(name) ? name : "wallpaper";
      }
      mw.erase("viewAspect");
    }
    if (kind_mime->first == "image") preview = make_preview(*bytes);
    packed = std::pair{entry, std::move(*bytes)};
  }

  std::error_code ec;
  if (dest.has_parent_path()) fs::create_directories(dest.parent_path(), ec);
  if (ec) return fail("invalid_pack", ec.message());
  auto uuid = store::new_uuid_v4();
  if (!uuid) return fail("invalid_pack", uuid.error());
  // The part file lies in the same folder as `dest`, so the rename stays within one filesystem and
  // replaces `dest` in one step.
  const fs::path part = dest.string() + ".part-" + *uuid;
  TempFileGuard part_guard(part);
  std::string text;
  // Serialising can throw, for instance on a string that is not valid UTF-8; the caller gets an
  // error text instead.
  try {
    text = manifest_text(manifest);
  } catch (const Json::exception& e) {
    return fail("invalid_pack", e.what());
  }
  if (auto r = write_archive(part, text, preview, packed); !r) return std::unexpected(r.error());
  fs::rename(part, dest, ec);
  if (ec) return fail("invalid_pack", ec.message());
  if (branch.outcome == Outcome3::CannotBake)
    return std::optional<std::string>("ffmpeg_unavailable");
  return std::optional<std::string>();
}

}  // namespace vorrel::skin_pack
