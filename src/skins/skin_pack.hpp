#pragma once
// Skin packs: the manifest and its normalised record, the pack reader that unpacks a
// `.vorrelskin` archive into an inspection folder, and the bake that writes one.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/results/desktop.hpp"

namespace vorrel::skin_pack {

using Json = nlohmann::json;
template <class T>
using Outcome = std::expected<T, std::string>;

inline constexpr std::uint64_t kMaxPackBytes = 210'763'776ULL;       // 201 MiB
inline constexpr std::uint64_t kMaxWallpaperBytes = 209'715'200ULL;  // 200 MiB
inline constexpr std::uint64_t kMaxManifestBytes = 65'536ULL;
inline constexpr std::uint64_t kMaxPreviewBytes = 262'144ULL;
inline constexpr std::size_t kMaxEntries = 16;

using SkinPackWallpaper = core::records::SkinPackWallpaper;
using SkinPackInspect = core::records::SkinPackInspect;

// ---- the manifest ----

// Checks and normalises a manifest against what the pack or folder holds: whether a wallpaper
// asset is there, its lowercase entry name and the SHA-256 of its bytes.
Outcome<SkinPackInspect> validate_manifest(const Json& manifest, bool wallpaper_present,
                                           const std::optional<std::string>& wallpaper_entry,
                                           const std::optional<std::string>& wallpaper_hash);

// The record as the compact JSON object the page reads.
nlohmann::ordered_json inspect_to_json(const SkinPackInspect& inspect);

// "png" for "assets/wallpaper.png" (lowercase input), else nothing.
std::optional<std::string> wallpaper_asset_ext(std::string_view entry);
// ("image", "image/png") for "png"; nothing outside the asset table.
std::optional<std::pair<std::string, std::string>> wallpaper_kind_mime(std::string_view ext);

int percent_or_100(const Json& value);
std::optional<std::string> normalize_text_color(const Json& value);
bool parse_font_shadow(const Json& value);

// Pretty JSON with sorted keys and no trailing newline, as every writer of manifest.json emits.
std::string manifest_text(const Json& manifest);

// ---- the reader ----

// The accepted lowercase name, nothing for an entry that is skipped, or the error text.
Outcome<std::optional<std::string>> check_entry_name(std::string_view stored);

// Unpacks and validates the archive at `archive` into `<target>/<new inspect id>`, leaving only
// that inspection folder; the record carries the id, `source` and the extracted paths.
Outcome<SkinPackInspect> read_pack_zip(const std::filesystem::path& archive,
                                       const std::filesystem::path& target,
                                       std::string_view source);

// Removes the newest inspection (its id leaves the slot, its folder is deleted).
void discard_current_inspect();
// Clears the slot when it holds `id`.
void forget_active_inspect(std::string_view id);
std::optional<std::string> current_inspect_id();
// Makes `id` the current inspection (a materialized preset), replacing any id there.
void set_active_inspect(std::string id);

std::string sha256_hex(std::string_view bytes);
// The digest of a file's bytes, read in chunks; nothing when it cannot be read.
std::optional<std::string> sha256_file_hex(const std::filesystem::path& file);

// True when the first bytes are those of the format the asset extension names.
bool has_image_signature(std::string_view ext, std::string_view head);

// ---- the bake ----

// Deletes its file, ignoring errors, when it goes out of scope.
class TempFileGuard {
 public:
  explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes the pack at `dest` (through `<dest>.part-<uuid>`, renamed when complete): the manifest,
// a preview and the wallpaper with its framing applied. Answers the notice
// "ffmpeg_unavailable" when the wallpaper was packed as it came because it could not be baked.
Outcome<std::optional<std::string>> bake_pack(
    const std::filesystem::path& dest, const Json& manifest,
    const std::optional<std::filesystem::path>& wallpaper);

// A JPEG of at most 640 × 640 and 262,144 bytes, or nothing.
std::optional<std::string> make_preview(std::string_view image_bytes);

// The extension after the last "." of the file name ("" for none).
std::string file_extension(const std::filesystem::path& path);

}  // namespace vorrel::skin_pack
