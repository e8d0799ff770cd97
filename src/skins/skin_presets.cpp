/*
 * Keeps a library of skin presets on disk: one folder per preset with its manifest.json and
 * assets, plus an index.json that caches a summary of the folders. When the index is absent or the
 * parser refuses it, it is rebuilt by scanning the folders. Save, replace, rename and delete hold
 * one mutex across the folder change and the index update, and new content is copied into staging,
 * then renamed into place. Uploads first become a temporary pack folder, which then goes through
 * save or replace. The sweep empties the staging folders, so it must run before any of these
 * operations.
 */
#include "skins/skin_presets.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "media/video_poster.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_staging.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_presets {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using skins::fail;

namespace {

// Held over each load-change-save of the index, so two changes at once both land and the
// preset limit holds.
std::mutex& index_mutex() {
  // A function-local static is built on first use, and the language makes that first use
  // thread-safe. The mutex is not recursive, so code that holds it must not call a function that
  // locks it again.
  static std::mutex m;
  return m;
}

// Null means a plain fs::rename. When set, it stands in for the second rename of a replace, so the
// path that puts the old content back can be exercised.
RenameHook g_rename_hook = nullptr;

// Removal is best effort: a path that does not exist is no error, and other failures are dropped,
// since callers use this for cleanup after the real result is already decided.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

// Scope guard for temporary folders. The list may change while the guard lives: adding a path
// widens the cleanup, and clearing the list turns it off once the content is meant to stay.
struct RemoveOnExit {
  std::vector<fs::path> paths;
  ~RemoveOnExit() {
    for (const auto& p : paths) remove_quietly(p);
  }
};

// The leading dot hides a set-aside folder from the preset scan and makes its name a reserved id.
// Replace builds such names and the sweep strips the prefix to get the id back.
constexpr std::string_view kReplaceOldPrefix = ".replace-old-";

// A folder below `skin-presets/.staging`, on the presets' own file system so that a rename
// moves its content into place in one step.
fs::path staging_dir(std::string_view name) {
  // A failure to create the folder is not reported here. The copy that follows creates its own
  // target below this folder and returns the error.
  const auto dir = store::skin_presets_dir() / ".staging" / std::string(name);
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

// Uses stat, which follows symbolic links, so a link to a folder counts as a folder. Any failure,
// a missing path included, reads as false.
bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool is_regular(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// File names are plain bytes and need not be valid UTF-8, while the records and JSON text built
// here need valid text.
std::string lossy(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

// Changes A to Z alone and ignores the locale. Bytes of multi-byte UTF-8 characters lie outside
// that range, so such names stay intact.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Rename and delete refuse these; so does a replace.
bool reserved_id(std::string_view id) {
  // Dot names belong to staging and set-aside folders, and a slash would let the id reach outside
  // its own folder. An empty id would name the presets root itself, which a delete would then
  // remove.
  return id.empty() || id.front() == '.' || id.find('/') != std::string_view::npos || id == kUndoId;
}

// Opening and reading failures both come back as not_found; a file over the limit is too_large.
Outcome<std::string> read_text(const fs::path& p, std::uint64_t limit = UINT64_MAX) {
  auto fd = core::fs::open_regular_file(p);
  if (!fd) return fail("not_found", fd.error().text);
  // One byte more than the limit is requested so that an oversized file can be told from one that
  // fits exactly: with a limit of 10 the cap is 11, so 10 bytes pass and 11 are refused. The
  // largest limit is special-cased because adding one would wrap to zero.
  const std::size_t cap = limit >= SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(limit) + 1;
  auto out = core::fs::read_up_to(fd->get(), cap);
  if (!out) return fail("not_found", core::fs::error_text(out.error()));
  if (out->size() > limit) return fail("too_large", "manifest.json too large");
  return std::move(*out);
}

Outcome<void> write_manifest(const fs::path& file, const Json& manifest) {
  std::string text;
  // Turning JSON into text can throw, for instance on a string that is not valid UTF-8. The
  // exception is caught here so that callers deal with Outcome errors alone.
  try {
    text = skin_pack::manifest_text(manifest);
  } catch (const Json::exception& e) {
    return fail("invalid_pack", e.what());
  }
  if (auto w = core::fs::atomic_write(file, text); !w)
    return fail("invalid_pack", core::fs::error_text(w.error().code));
  return {};
}

// Reads a JSON integer into T without wrapping, or gives nothing when it does not fit. With T as
// int32_t, 3000000000 is above 2147483647 and yields nullopt. A number written as 1.0 is a float
// to the parser and is refused too.
template <class T>
std::optional<T> integer_in(const Json& v) {
  // The unsigned case must come first, because is_number_integer is also true for unsigned values,
  // and reading a large one as int64_t would turn it negative.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // Comparing a negative number with an unsigned limit would convert it to a huge positive one,
    // so the sign is tested before the cast.
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0) return std::nullopt;
      if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return std::nullopt;
    } else {
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
        return std::nullopt;
    }
    return static_cast<T>(n);
  }
  return std::nullopt;
}

// A value of the wrong type counts as missing, so a manifest with a number for its author still
// yields an entry.
std::string text_or(const Json& obj, const char* key, std::string fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Takes no lock itself: the caller must already hold index_mutex and keep it until the matching
// save_index.
std::vector<PresetIndexEntry> load_locked() {
  return load_index();
}

Outcome<PresetIndexEntry> entry_for_new(const fs::path& folder, const std::string& id) {
  auto entry = entry_from_dir(folder, id);
  if (entry) entry->updated_at = skins::now_ms();
  return entry;
}

// The assets folder's entries whose lowercased name begins with "wallpaper.".
std::vector<fs::path> wallpaper_candidates(const fs::path& folder) {
  // The result follows directory order, which the file system does not define, so callers that
  // need a preference must choose by extension. A missing assets folder gives an empty list.
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(folder / "assets", ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = lower_ascii(it->path().filename().string());
    if (name.size() >= 10 && name.starts_with("wallpaper.")) out.push_back(it->path());
  }
  return out;
}

// Picks the cheapest picture that shows the preset: preview.jpg, then a still wallpaper, then a
// GIF, and last a poster made from a video. With wallpaper.gif and wallpaper.png both present, the
// PNG is returned whichever is listed first.
std::optional<std::string> thumbnail(const fs::path& folder) {
  if (is_regular(folder / "preview.jpg")) return lossy(folder / "preview.jpg");
  std::optional<fs::path> gif, video;
  for (const auto& p : wallpaper_candidates(folder)) {
    const auto name = lower_ascii(p.filename().string());
    if (name.ends_with(".mp4") || name.ends_with(".webm")) {
      if (!video) video = p;
    } else if (name.ends_with(".gif")) {
      if (!gif) gif = p;
    } else {
      // A still image ends the search at once, while GIFs and videos are only remembered, because
      // a still may yet follow them in the listing.
      return lossy(p);
    }
  }
  if (gif) return lossy(*gif);
  if (video) {
    auto poster = video_poster::ensure_poster(video->string());
    if (poster) return poster->poster_path;
  }
  return std::nullopt;
}

}  // namespace

// ---- the index ----

// Removes Unicode white space at both ends; the count of code points is `count`.
std::string trim_unicode(std::string_view s, std::size_t& count) {
  // Keeps each code point with its byte offset, so trimming can work on characters and the cut can
  // be made on bytes.
  std::vector<std::pair<std::size_t, char32_t>> cps;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const char32_t cp = core::text::decode_utf8_at(s, i, len);
    cps.emplace_back(i, cp);
    // A decoded length of zero still advances by one byte; otherwise the loop would never end.
    i += len == 0 ? 1 : len;
  }
  auto space = [](char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
  };
  // The kept range is [first, last) in code points. For two spaces, "ab" and one space, first is 2
  // and last is 4, so count is 2 and bytes 2 to 4 are cut out.
  std::size_t first = 0, last = cps.size();
  while (first < last && space(cps[first].second)) ++first;
  while (last > first && space(cps[last - 1].second)) --last;
  count = last - first;
  if (count == 0) return {};
  const std::size_t from = cps[first].first;
  // When nothing was trimmed at the end there is no code point at last, so the cut runs to the end
  // of the string.
  const std::size_t to = last < cps.size() ? cps[last].first : s.size();
  return std::string(s.substr(from, to - from));
}

// Returns a discarded value both for malformed JSON and for a repeated key, so callers need a
// single check. Nothing is thrown, because exceptions are turned off in the parse call.
Json parse_without_duplicates(std::string_view text) {
  // nlohmann keeps the last of two equal keys silently; such a file is not trusted.
  std::vector<std::set<std::string>> open;
  bool duplicate = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    // One set of keys per open object, kept as a stack: {"a":{"a":1}} is accepted because the two
    // keys sit in different objects, while {"a":1,"a":2} is flagged.
    if (event == Json::parse_event_t::object_start) open.emplace_back();
    if (event == Json::parse_event_t::object_end && !open.empty()) open.pop_back();
    if (event == Json::parse_event_t::key && !open.empty() &&
        !open.back().insert(parsed.get<std::string>()).second)
      duplicate = true;
    // Returning true keeps the parsed element. The parse runs to its end even after a duplicate,
    // and the flag decides afterwards.
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, false);
  return duplicate ? Json(Json::value_t::discarded) : value;
}

OJson entry_to_json(const PresetIndexEntry& e) {
  return core::records::to_json(e);
}

std::string index_text(const std::vector<PresetIndexEntry>& entries) {
  // The ordered JSON type writes keys in insertion order, so the file layout stays the same from
  // save to save.
  OJson file = OJson::object();
  file["schemaVersion"] = 1;
  file["presets"] = OJson::array();
  for (const auto& e : entries) file["presets"].push_back(entry_to_json(e));
  // The replace handler substitutes bytes that are not valid UTF-8 instead of throwing, so one odd
  // name cannot stop the index from being written.
  return file.dump(2, ' ', false, OJson::error_handler_t::replace);
}

// All or nothing: one malformed entry refuses the whole index, and load_index then rebuilds it
// from the folders instead of working with a partial list.
std::optional<std::vector<PresetIndexEntry>> parse_index(std::string_view text) {
  Json file = parse_without_duplicates(text);
  if (file.is_discarded() || !file.is_object()) return std::nullopt;
  auto version = file.find("schemaVersion");
  auto presets = file.find("presets");
  if (version == file.end() || presets == file.end() || !presets->is_array()) return std::nullopt;
  // integer_in gives nullopt for a non-integer, which also differs from 1, so a version of "1" or
  // 1.0 is refused like a version of 2.
  if (integer_in<std::uint32_t>(*version) != 1U) return std::nullopt;
  std::vector<PresetIndexEntry> out;
  for (const auto& v : *presets) {
    if (!v.is_object()) return std::nullopt;
    PresetIndexEntry e;
    auto req_text = [&](const char* key, std::string& into) {
      auto it = v.find(key);
      if (it == v.end() || !it->is_string()) return false;
      into = it->get<std::string>();
      return true;
    };
    // For optional texts, a missing key and a null both leave the default in place; any other type
    // fails the whole parse.
    auto opt_text = [&](const char* key, std::string& into) {
      auto it = v.find(key);
      if (it == v.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      into = it->get<std::string>();
      return true;
    };
    auto opt_nullable = [&](const char* key, std::optional<std::string>& into) {
      auto it = v.find(key);
      if (it == v.end() || it->is_null()) return true;
      if (!it->is_string()) return false;
      into = it->get<std::string>();
      return true;
    };
    // Stricter than the text readers: a missing key keeps the default, but a null or an
    // out-of-range number refuses the index.
    auto opt_int = [&]<class T>(const char* key, T& into) {
      auto it = v.find(key);
      if (it == v.end()) return true;
      auto n = integer_in<T>(*it);
      if (!n) return false;
      into = *n;
      return true;
    };
    if (!req_text("id", e.id) || !req_text("name", e.name) || !req_text("skin", e.skin))
      return std::nullopt;
    auto scrim = v.find("scrim");
    auto wall = v.find("hasWallpaper");
    if (scrim == v.end() || wall == v.end() || !wall->is_boolean()) return std::nullopt;
    auto scrim_n = integer_in<std::int32_t>(*scrim);
    if (!scrim_n) return std::nullopt;
    e.scrim = *scrim_n;
    e.has_wallpaper = wall->get<bool>();
    if (!opt_text("sourceId", e.source_id) || !opt_text("description", e.description) ||
        !opt_text("author", e.author) || !opt_nullable("kind", e.kind) ||
        !opt_nullable("previewRel", e.preview_rel) || !opt_int("createdAt", e.created_at) ||
        !opt_int("updatedAt", e.updated_at) || !opt_int("bytes", e.bytes))
      return std::nullopt;
    out.push_back(std::move(e));
  }
  return out;
}

// Builds the index entry from the folder itself and is lenient about single fields: a bad value
// falls back to a default, and an error comes only from a manifest that cannot be read or parsed.
Outcome<PresetIndexEntry> entry_from_dir(const fs::path& folder, std::string id) {
  auto text = read_text(folder / "manifest.json");
  if (!text) return std::unexpected(text.error());
  Json m = Json::parse(*text, nullptr, false);
  if (m.is_discarded()) return fail("invalid_pack", "manifest.json is not JSON");
  PresetIndexEntry e;
  // The id serves as the name until the manifest supplies one. It must be copied here, before the
  // next line moves it away.
  e.name = id;
  e.id = std::move(id);
  if (m.is_object()) {
    e.name = text_or(m, "name", e.name);
    e.skin = text_or(m, "skin", "default");
    if (auto it = m.find("scrim"); it != m.end())
      e.scrim = integer_in<std::int32_t>(*it).value_or(100);
    auto w = m.find("wallpaper");
    // A null wallpaper means none, which is also what an upload without a picture writes. A
    // wallpaper that is not an object still counts as present but has no kind.
    e.has_wallpaper = w != m.end() && !w->is_null();
    if (e.has_wallpaper && w->is_object()) {
      if (auto k = w->find("kind"); k != w->end() && k->is_string()) e.kind = k->get<std::string>();
    }
    e.source_id = text_or(m, "sourceId", "");
    e.description = text_or(m, "description", "");
    e.author = text_or(m, "author", "");
    if (auto it = m.find("createdAt"); it != m.end())
      e.created_at = integer_in<std::int64_t>(*it).value_or(0);
  }
  e.bytes = skin_disk::dir_size(folder);
  e.updated_at = skins::now_ms();
  if (fs::exists(folder / "preview.jpg")) e.preview_rel = "preview.jpg";
  return e;
}

// Rebuilds the entries from the preset folders. Dot names and the undo snapshot are skipped
// because they are not presets, and a folder whose manifest fails to read or parse is left out
// without failing the scan.
std::vector<PresetIndexEntry> scan_preset_dirs() {
  std::vector<PresetIndexEntry> out;
  std::error_code ec;
  fs::directory_iterator it(store::skin_presets_dir(), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto name = lossy(it->path().filename());
    if (name.empty() || name.front() == '.' || name == kUndoId) continue;
    if (!is_dir(it->path())) continue;
    if (auto e = entry_from_dir(it->path(), name)) out.push_back(std::move(*e));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  return out;
}

// Reads the index, or rebuilds and stores it when the file is missing, unreadable or refused by
// parse_index. A failed store is ignored because the rebuilt entries are returned either way, and
// the next load can rebuild again.
std::vector<PresetIndexEntry> load_index() {
  const auto path = store::skin_presets_dir() / "index.json";
  if (is_regular(path)) {
    if (auto text = read_text(path)) {
      if (auto entries = parse_index(*text)) return *entries;
    }
  }
  auto rebuilt = scan_preset_dirs();
  (void)save_index(rebuilt);
  return rebuilt;
}

// Replaces the whole file with the given entries, so the list must come from a load under the same
// lock, or another change would be lost.
Outcome<void> save_index(const std::vector<PresetIndexEntry>& entries) {
  const auto dir = store::skin_presets_dir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (auto w = core::fs::atomic_write(dir / "index.json", index_text(entries)); !w)
    return fail("invalid_pack", core::fs::error_text(w.error().code));
  return {};
}

// ---- folders ----

std::expected<std::uint64_t, std::string> copy_tree(const fs::path& from, const fs::path& to) {
  // A failure part way leaves the files copied so far in the target. Both callers in this code
  // remove that target themselves.
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return fail("invalid_pack", ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return fail("not_found", ec.message());
  std::uint64_t copied = 0;
  for (; it != end; it.increment(ec)) {
    if (ec) return fail("not_found", ec.message());
    // The status is that of the link, not of what it points to. A linked folder is therefore
    // recreated as a link rather than descended into, so a link cycle cannot cause endless
    // recursion. Links add nothing to the byte count.
    const auto status = it->symlink_status(ec);
    if (ec) return fail("not_found", ec.message());
    const auto target = to / it->path().filename();
    if (fs::is_directory(status)) {
      auto sub = copy_tree(it->path(), target);
      if (!sub) return sub;
      copied = skin_disk::add_saturating(copied, *sub);
    } else if (fs::is_symlink(status)) {
      fs::copy_symlink(it->path(), target, ec);
      if (ec) return fail("invalid_pack", ec.message());
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail("invalid_pack", ec.message());
      copied = skin_disk::add_saturating(copied, fs::file_size(target, ec));
    }
  }
  return copied;
}

// Turns an uploaded blob and a manifest into a pack folder shaped like a preset. On success the
// caller must remove both the pack and, when set, the staging folder. An empty staging id means
// that no file was uploaded.
Outcome<UploadPack> build_pack_from_upload(std::string_view staging_id, Json manifest) {
  UploadPack out;
  if (!staging_id.empty()) {
    auto folder = skin_staging::take(staging_id);
    if (!folder) return std::unexpected(folder.error());
    out.staging = *folder;
  }
  auto uuid = store::new_uuid_v4();
  if (!uuid) return fail("invalid_pack", uuid.error());
  out.pack = store::skin_staging_upload_dir() / ("pack-" + *uuid);
  std::error_code ec;
  fs::create_directories(out.pack, ec);
  if (ec) return fail("invalid_pack", ec.message());
  if (manifest.is_object()) {
    manifest.erase("themePreference");
    manifest["schemaVersion"] = 1;
  }
  // A staging folder without blob.bin is handled like no upload at all, which ends with a null
  // wallpaper in the manifest.
  const bool uploaded = out.staging && is_regular(*out.staging / "blob.bin");
  if (uploaded) {
    const std::string ext = skin_staging::wallpaper_file_ext(manifest);
    // The extension names a file inside assets, never a path.
    if (ext.find('/') != std::string::npos || ext.find('\0') != std::string::npos)
      return fail("invalid_pack", "unsafe wallpaper file name");
    fs::create_directories(out.pack / "assets", ec);
    if (ec) return fail("invalid_pack", ec.message());
    // For the extension png this gives assets/wallpaper.png, the name pattern that
    // wallpaper_candidates looks for.
    const std::string rel = "assets/wallpaper." + ext;
    fs::copy_file(*out.staging / "blob.bin", out.pack / rel, fs::copy_options::overwrite_existing,
                  ec);
    if (ec) return fail("invalid_pack", ec.message());
    if (manifest.is_object() && manifest.contains("wallpaper") &&
        manifest["wallpaper"].is_object()) {
      // The hash is taken from the copy inside the pack. File name and digest overwrite whatever
      // the manifest claimed, so both match the bytes that are stored.
      auto digest = skin_pack::sha256_file_hex(out.pack / rel);
      if (!digest) return fail("invalid_pack", "wallpaper cannot be read back");
      manifest["wallpaper"]["file"] = rel;
      manifest["wallpaper"]["sha256"] = *digest;
    }
  } else if (manifest.is_object()) {
    // With no file to back it, a wallpaper described in the manifest is cleared, so the preset
    // does not name an asset it lacks.
    manifest["wallpaper"] = nullptr;
  }
  if (auto w = write_manifest(out.pack / "manifest.json", manifest); !w)
    return std::unexpected(w.error());
  return out;
}

// ---- the operations ----

core::records::SkinPresetListing list() {
  core::records::SkinPresetListing out;
  const auto root = store::skin_presets_dir();
  for (const auto& e : load_index()) {
    core::records::SkinPresetRow row{e};
    // Ids come from the index file and are checked before being joined to the root. An entry with
    // an unusable id still gets its row, just without a thumbnail or wallpaper path.
    if (!e.id.empty() && e.id.front() != '.' && e.id.find('/') == std::string::npos) {
      const auto folder = root / e.id;
      row.thumb_path = thumbnail(folder);
      const auto walls = wallpaper_candidates(folder);
      if (!walls.empty()) row.wallpaper_path = lossy(walls.front());
    }
    out.presets.push_back(std::move(row));
  }
  out.usage = {.bytes = skin_disk::skin_data_size(),
               .budget = skin_disk::kSkinDataCap,
               .has_undo = is_regular(root / std::string(kUndoId) / "manifest.json")};
  return out;
}

Outcome<PresetIndexEntry> rename(std::string_view id, std::string_view name) {
  if (reserved_id(id)) return fail("not_found", "reserved id");
  // The limit of 80 counts code points after trimming, not bytes: 80 two-byte letters, 160 bytes,
  // pass, and a name of spaces alone is refused.
  std::size_t count = 0;
  const std::string trimmed = trim_unicode(name, count);
  if (count == 0 || count > 80) return fail("invalid_pack", "name");
  const auto folder = store::skin_presets_dir() / std::string(id);
  // Covers the manifest as well as the index, so two renames cannot interleave their read and
  // write of the same manifest.
  std::lock_guard lock(index_mutex());
  auto text = read_text(folder / "manifest.json");
  if (!text) return std::unexpected(text.error());
  Json m = Json::parse(*text, nullptr, false);
  if (m.is_discarded()) return fail("invalid_pack", "manifest.json is not JSON");
  if (m.is_object()) m["name"] = trimmed;
  if (auto w = write_manifest(folder / "manifest.json", m); !w) return std::unexpected(w.error());
  // Loaded after the manifest is written, so if the index has to be rebuilt here, the scan already
  // sees the new name.
  auto entries = load_locked();
  std::optional<PresetIndexEntry> found;
  for (auto& e : entries) {
    if (e.id != id) continue;
    e.name = trimmed;
    e.updated_at = skins::now_ms();
    found = e;
  }
  if (auto s = save_index(entries); !s) return std::unexpected(s.error());
  if (!found) return fail("not_found", "preset");
  return *found;
}

Outcome<void> remove(std::string_view id) {
  if (reserved_id(id)) return fail("not_found", "reserved id");
  const auto folder = store::skin_presets_dir() / std::string(id);
  std::lock_guard lock(index_mutex());
  std::error_code ec;
  // Asks about the link itself, so a dangling link in the preset's place is removed as well. A
  // folder that is already gone is no error: the index entry is still dropped.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    fs::remove_all(folder, ec);
    if (ec) return fail("invalid_pack", ec.message());
  }
  // The folder goes first: had the index to be rebuilt at this point, the scan could no longer
  // bring the deleted preset back.
  auto entries = load_locked();
  std::erase_if(entries, [&](const auto& e) { return e.id == id; });
  return save_index(entries);
}

Outcome<PresetIndexEntry> save_preset_from_folder(const fs::path& folder) {
  // Held through the copy as well, so the preset count tested below is still true when the entry
  // is inserted. The cleanup guard is declared later and so destroyed earlier, which means its
  // removals also happen under the lock.
  std::lock_guard lock(index_mutex());
  auto entries = load_locked();
  if (entries.size() >= kMaxPresets) return fail("preset_limit", "50 presets");
  if (auto b = skin_disk::check_disk_budget(skin_disk::dir_size(folder)); !b)
    return std::unexpected(b.error());
  auto id = store::new_uuid_v4();
  if (!id) return fail("invalid_pack", id.error());
  const auto dest = store::skin_presets_dir() / *id;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dest, ec))) return fail("invalid_pack", "dest exists");
  // The copy is made in staging and renamed into place whole: a save cut short, even by a
  // crash, never leaves a partial preset folder (the staging folder is swept at start).
  const auto staged = staging_dir("presets") / *id;
  RemoveOnExit partial{{staged}};
  if (auto c = copy_tree(folder, staged); !c) return std::unexpected(c.error());
  auto entry = entry_for_new(staged, *id);
  if (!entry) return std::unexpected(entry.error());
  fs::rename(staged, dest, ec);
  if (ec) return fail("invalid_pack", ec.message());
  // After the rename the staged path no longer exists, so the guard now watches the final folder.
  // If the index cannot be saved, the new folder is removed again, and no preset is left on disk
  // without an entry.
  partial.paths = {dest};
  // New presets go to the front, which keeps the list newest first.
  entries.insert(entries.begin(), *entry);
  if (auto s = save_index(entries); !s) return std::unexpected(s.error());
  // The entry is stored, so the guard is disarmed and the folder stays.
  partial.paths.clear();
  return *entry;
}

Outcome<PresetIndexEntry> save_from_inspect(std::string_view inspect_id) {
  // A dot or two dots would name the inspect root or its parent, and the whole tree there would be
  // copied as a preset and then removed.
  if (inspect_id.empty() || inspect_id == "." || inspect_id == ".." ||
      inspect_id.find('/') != std::string_view::npos)
    return fail("not_found", "inspect staging");
  const auto folder = store::skin_staging_inspect_dir() / std::string(inspect_id);
  if (!is_dir(folder)) return fail("not_found", "inspect staging");
  // Such a folder comes from materialize and holds just a reference to an existing preset, so
  // there is no content in it to copy.
  if (is_regular(folder / ".library-ref") && !is_regular(folder / "manifest.json"))
    return fail("invalid_pack", "library-backed inspect cannot be saved");
  auto entry = save_preset_from_folder(folder);
  if (!entry) return entry;
  // The inspect folder is removed only after a successful save; after a failure it is still there,
  // and the user can try again.
  remove_quietly(folder);
  skin_pack::forget_active_inspect(inspect_id);
  return entry;
}

Outcome<PresetIndexEntry> save_from_upload(std::string_view staging_id, Json manifest) {
  auto pack = build_pack_from_upload(staging_id, std::move(manifest));
  if (!pack) return std::unexpected(pack.error());
  // Unlike an inspect folder, the pack and the staged upload are removed whether or not the save
  // succeeds. The save copies the pack, so the stored preset does not depend on it.
  RemoveOnExit cleanup{{pack->pack}};
  if (pack->staging) cleanup.paths.push_back(*pack->staging);
  return save_preset_from_folder(pack->pack);
}

Outcome<PresetIndexEntry> replace_from_upload(std::string_view id, std::string_view staging_id,
                                              Json manifest) {
  auto pack = build_pack_from_upload(staging_id, std::move(manifest));
  if (!pack) return std::unexpected(pack.error());
  RemoveOnExit cleanup{{pack->pack}};
  if (pack->staging) cleanup.paths.push_back(*pack->staging);
  // The id is checked after the pack is built, so that the guard already owns the uploaded files
  // and clears them when the id is refused.
  if (reserved_id(id)) return fail("not_found", "reserved id");
  const auto root = store::skin_presets_dir();
  const auto folder = root / std::string(id);
  if (!is_dir(folder)) return fail("not_found", "preset");
  const auto old_size = skin_disk::dir_size(folder);
  const auto new_size = skin_disk::dir_size(pack->pack);
  // Only growth is charged to the budget: replacing 5 MB with 8 MB asks for 3 MB, and a smaller
  // pack asks for 0. The comparison also keeps the unsigned subtraction from wrapping.
  if (auto b = skin_disk::check_disk_budget(new_size > old_size ? new_size - old_size : 0); !b)
    return std::unexpected(b.error());
  std::lock_guard lock(index_mutex());
  const auto tmp = staging_dir("replace") / std::string(id);
  const auto old = root / (std::string(kReplaceOldPrefix) + std::string(id));
  // Leftovers of an earlier attempt must go first: files in tmp would mix with the new copy, and a
  // filled old folder would make the first rename fail.
  remove_quietly(tmp);
  remove_quietly(old);
  if (auto c = copy_tree(pack->pack, tmp); !c) {
    remove_quietly(tmp);
    return std::unexpected(c.error());
  }
  // The old content stays aside until the new one is in its place.
  std::error_code ec;
  // The old folder has to move away first, because a rename cannot replace a folder that has
  // content.
  fs::rename(folder, old, ec);
  if (ec) {
    remove_quietly(tmp);
    return fail("invalid_pack", ec.message());
  }
  // On reaching this line ec is clear, so a hook that reports failure leads to the text "rename
  // failed", while a real rename brings the system's message.
  const bool moved =
      g_rename_hook ? g_rename_hook(tmp, folder) : (fs::rename(tmp, folder, ec), !ec);
  if (!moved) {
    const std::string why = ec ? ec.message() : "rename failed";
    std::error_code back;
    // Puts the old content back under its own name. It uses a separate error code, and the caller
    // gets the reason of the first failure.
    fs::rename(old, folder, back);
    remove_quietly(tmp);
    return fail("invalid_pack", why);
  }
  remove_quietly(old);
  auto entry = entry_for_new(folder, std::string(id));
  if (!entry) return entry;
  auto entries = load_locked();
  auto at = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  // An existing entry keeps its position in the list. One that the index did not know is added at
  // the front, like a new preset.
  if (at != entries.end())
    *at = *entry;
  else
    entries.insert(entries.begin(), *entry);
  if (auto s = save_index(entries); !s) return std::unexpected(s.error());
  return entry;
}

Outcome<core::records::SkinPackInspect> materialize(std::string_view id) {
  // The undo id is not refused here, unlike in rename and delete, so the undo snapshot can be
  // opened for inspection.
  if (id.empty() || id.front() == '.' || id.find('/') != std::string_view::npos)
    return fail("not_found", "reserved");
  const auto folder = store::skin_presets_dir() / std::string(id);
  if (!is_dir(folder)) return fail("not_found", "preset");
  // The size limit applies before parsing, so an oversized manifest is neither read whole nor
  // parsed.
  auto text = read_text(folder / "manifest.json", skin_pack::kMaxManifestBytes);
  if (!text) return std::unexpected(text.error());
  Json manifest = Json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return fail("invalid_pack", "manifest json: not JSON");
  std::optional<fs::path> wallpaper;
  std::optional<std::string> entry_name;
  std::error_code ec;
  if (is_dir(folder / "assets")) {
    fs::directory_iterator it(folder / "assets", ec), end;
    if (ec) return fail("invalid_pack", ec.message());
    for (; it != end; it.increment(ec)) {
      if (ec) return fail("invalid_pack", ec.message());
      // The lowercased name is used for matching and for the validator, while the path keeps the
      // real spelling needed to open the file. Assets that are not a supported wallpaper type are
      // skipped; a second supported one is an error.
      const auto rel = "assets/" + lower_ascii(lossy(it->path().filename()));
      if (!skin_pack::wallpaper_asset_ext(rel)) continue;
      if (wallpaper) return fail("invalid_pack", "multiple wallpaper assets");
      wallpaper = it->path();
      entry_name = rel;
    }
  }
  std::optional<std::string> digest;
  std::uint64_t wallpaper_bytes = 0;
  if (wallpaper) {
    struct stat st {};
    if (::stat(wallpaper->c_str(), &st) != 0) return fail("not_found", core::fs::error_text(errno));
    wallpaper_bytes = static_cast<std::uint64_t>(st.st_size);
    if (wallpaper_bytes > skin_pack::kMaxWallpaperBytes)
      return fail("too_large", "wallpaper too large");
    const Json* declared = nullptr;
    if (manifest.is_object() && manifest.contains("wallpaper") &&
        manifest["wallpaper"].is_object() && manifest["wallpaper"].contains("sha256"))
      declared = &manifest["wallpaper"]["sha256"];
    // The digest handed to the validator is the one the manifest declares, in lower case. It must
    // have the form of a SHA-256 value, 64 hex digits for 32 bytes; a missing or non-text value
    // becomes empty and fails that test.
    std::string hex =
        declared && declared->is_string() ? lower_ascii(declared->get<std::string>()) : "";
    if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
      return fail("invalid_pack", "wallpaper.sha256");
    digest = hex;
  }
  auto record = skin_pack::validate_manifest(manifest, wallpaper.has_value(), entry_name, digest);
  if (!record) return std::unexpected(record.error());
  // The current inspect is dropped only after the manifest and wallpaper have passed, so a preset
  // refused by those checks leaves it untouched.
  skin_pack::discard_current_inspect();
  auto inspect_id = store::new_uuid_v4();
  if (!inspect_id) return fail("invalid_pack", inspect_id.error());
  // The new inspect folder receives no copy of the preset, just a .library-ref file with the
  // preset folder's path. save_from_inspect recognises that file and declines to save the folder
  // as another preset.
  const auto inspect = store::skin_staging_inspect_dir() / *inspect_id;
  fs::create_directories(inspect, ec);
  if (ec) return fail("invalid_pack", ec.message());
  (void)core::fs::atomic_write(inspect / ".library-ref", lossy(folder));
  skin_pack::set_active_inspect(*inspect_id);
  record->id = *inspect_id;
  record->source = "preset";
  if (wallpaper && record->wallpaper) {
    // The record points at the files inside the preset folder itself, since nothing was copied.
    record->wallpaper->path = lossy(*wallpaper);
    record->wallpaper->bytes = wallpaper_bytes;
  }
  record->preview_path.reset();
  const auto preview = folder / "preview.jpg";
  if (is_regular(preview)) {
    // When the size cannot be read, file_size returns the largest possible value and sets ec. The
    // second test keeps that from being reported as a preview that is too large.
    if (fs::file_size(preview, ec) > skin_pack::kMaxPreviewBytes && !ec)
      return fail("too_large", "preview.jpg too large");
    record->preview_path = lossy(preview);
  }
  return *record;
}

namespace {

// The file a preset's manifest names, found the way the pack reader matched it: the reader
// compares names in ASCII lower case and extracts under the lowercase name, while the manifest
// keeps the name as the pack's author wrote it. Each component is taken exactly when it exists,
// else the one entry of its folder equal to it in ASCII lower case.
std::optional<fs::path> find_named_file(const fs::path& folder, const fs::path& rel) {
  fs::path at = folder;
  std::error_code ec;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    // An exact match wins at each step, so a folder holding names that differ just in case can
    // still be addressed precisely. For assets/Wallpaper.PNG with wallpaper.png on disk, assets
    // matches exactly and the file through the lowercase search.
    if (fs::exists(fs::symlink_status(at / part, ec))) {
      at /= part;
      continue;
    }
    const std::string wanted = lower_ascii(part.string());
    std::optional<fs::path> match;
    fs::directory_iterator it(at, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      if (lower_ascii(it->path().filename().string()) != wanted) continue;
      if (match) return std::nullopt;  // two candidates: neither is the one the reader kept
      match = it->path();
    }
    if (!match) return std::nullopt;
    at = *match;
  }
  // The path must end at a regular file; one that resolves to a folder gives nothing.
  if (!is_regular(at)) return std::nullopt;
  return at;
}

}  // namespace

Outcome<std::optional<std::string>> export_preset(std::string_view id, const fs::path& dest) {
  if (id.empty() || id.front() == '.' || id.find('/') != std::string_view::npos)
    return fail("not_found", "reserved");
  const auto folder = store::skin_presets_dir() / std::string(id);
  auto text = read_text(folder / "manifest.json");
  if (!text) return std::unexpected(text.error());
  Json manifest = Json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return fail("invalid_pack", "manifest.json is not JSON");
  std::optional<fs::path> wallpaper;
  if (manifest.is_object()) {
    // The key is removed from the exported manifest, as it is when a pack is built from an upload.
    // The preset's own manifest is not changed.
    manifest.erase("themePreference");
    auto w = manifest.find("wallpaper");
    if (w != manifest.end() && w->is_object()) {
      // A preset that names a wallpaper is exported with it or not at all.
      auto file = w->find("file");
      if (file == w->end() || !file->is_string()) return fail("invalid_pack", "wallpaper.file");
      const std::string name = file->get<std::string>();
      const fs::path rel(name);
      // The name must stay below the preset folder: an absolute path or any ".." component is
      // refused, even in a/../b, which would end up inside. The refusal then reads the same as a
      // missing file.
      const bool inside =
          !name.empty() && rel.is_relative() &&
          std::none_of(rel.begin(), rel.end(), [](const auto& c) { return c == ".."; });
      if (inside) wallpaper = find_named_file(folder, rel);
      if (!wallpaper) return fail("not_found", "wallpaper asset missing: " + name);
    }
  }
  return skin_pack::bake_pack(dest, manifest, wallpaper);
}

// Clears what an interrupted run left behind. It takes no lock and empties the live staging
// folders, so running it beside a save would remove that save's half-made copy.
void sweep_staging() {
  const auto root = store::skin_presets_dir();
  std::error_code ec;
  for (const char* name : {"inspect", "upload", "presets", "replace"}) {
    const auto dir = root / ".staging" / name;
    fs::directory_iterator it(dir, ec), end;
    // Paths are gathered before anything is deleted, because changing a folder while iterating
    // over it leaves open which entries are still seen.
    std::vector<fs::path> stale;
    for (; !ec && it != end; it.increment(ec)) stale.push_back(it->path());
    ec.clear();
    for (const auto& p : stale) remove_quietly(p);
  }
  // A replace cut short between its two renames left the old content aside: it goes back
  // where the preset belongs, unless the new content already took the place.
  // The undo snapshot's upload folders are the page's of the last run: none outlives it.
  std::vector<fs::path> aside, uploads;
  fs::directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.starts_with(kReplaceOldPrefix)) aside.push_back(it->path());
    if (name.starts_with(".undo-tmp-")) uploads.push_back(it->path());
  }
  for (const auto& p : uploads) remove_quietly(p);
  for (const auto& old : aside) {
    const auto id = old.filename().string().substr(kReplaceOldPrefix.size());
    const auto place = root / id;
    std::error_code gone;
    // For .replace-old-abc the place is abc. After a stop between the two renames abc is missing
    // and the old content moves back; after a stop past the second rename abc exists and the old
    // content is dropped.
    if (!id.empty() && !fs::exists(fs::symlink_status(place, gone))) {
      std::error_code moved;
      fs::rename(old, place, moved);
      if (!moved) continue;
    }
    remove_quietly(old);
  }
}

void set_replace_rename_for_tests(RenameHook hook) {
  g_rename_hook = hook;
}

}  // namespace vorrel::skin_presets
