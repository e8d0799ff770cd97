/*
 * Builds the snapshot of the previous look in a temporary folder and then swaps it into its fixed
 * place. Preparing creates the folder and hands out its id, chunks grow a blob inside it, and the
 * commit turns blob and manifest into a pack, copies that pack and renames the copy to the
 * snapshot. No state is kept in memory: an upload exists as long as its folder does, so each later
 * call finds it again from the id.
 */
#include "skins/skin_undo.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/fs.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_presets.hpp"
#include "skins/skin_staging.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_undo {

namespace fs = std::filesystem;
using skins::fail;

namespace {

// The upload folder of an id of the issued form that exists as a folder.
std::optional<fs::path> upload_folder(std::string_view id) {
  // The form is checked before the id becomes part of a path: hex digits and hyphens cannot name
  // anything outside the presets folder.
  if (!skin_staging::is_uuid_form(id)) return std::nullopt;
  auto folder = store::skin_presets_dir() / (".undo-tmp-" + std::string(id));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

std::expected<std::string, std::string> prepare() {
  auto id = store::new_uuid_v4();
  if (!id) return fail("invalid_pack", id.error());
  if (auto b = skin_disk::check_disk_budget(65'536); !b) return std::unexpected(b.error());
  std::error_code ec;
  fs::create_directories(store::skin_presets_dir() / (".undo-tmp-" + *id) / "assets", ec);
  if (ec) return fail("invalid_pack", ec.message());
  return *id;
}

// Uses the staging module's decoder and append, but with its own limit and error texts; a budget
// error is passed on unchanged.
std::expected<std::uint64_t, std::string> append(std::string_view id, std::string_view chunk) {
  auto folder = upload_folder(id);
  if (!folder) return fail("not_found", "undo tmp");
  auto bytes = skin_staging::decode_chunk(chunk);
  if (!bytes) return fail("invalid_pack", "bad chunk");
  auto total = skin_staging::append_bytes(*folder / "blob.bin", *bytes, kMaxUndoWallpaper);
  if (total) return *total;
  if (total.error().kind == skin_staging::AppendFailure::Limit)
    return fail("too_large", "undo wallpaper");
  if (total.error().kind == skin_staging::AppendFailure::Budget)
    return std::unexpected(total.error().detail);
  return fail("invalid_pack", total.error().detail);
}

// Failures before the budget check leave the upload folder on disk, where an abort can still
// remove it; from that check on, the folder goes whatever the result.
std::expected<void, std::string> commit(std::string_view id, nlohmann::json manifest) {
  auto folder = upload_folder(id);
  if (!folder) return fail("not_found", "undo tmp");
  if (manifest.is_object()) manifest.erase("themePreference");
  std::error_code ec;
  const auto blob = *folder / "blob.bin";
  // The link itself is examined, not its target, so a symbolic link is not taken for the
  // wallpaper.
  if (fs::is_regular_file(fs::symlink_status(blob, ec))) {
    const auto target =
        *folder / "assets" / ("wallpaper." + skin_staging::wallpaper_file_ext(manifest));
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("invalid_pack", ec.message());
    // The blob gets its final name before the digest is taken; where a rename fails, a copy
    // followed by a removal does the same.
    fs::rename(blob, target, ec);
    if (ec) {
      fs::copy_file(blob, target, fs::copy_options::overwrite_existing, ec);
      if (ec) return fail("invalid_pack", ec.message());
      fs::remove(blob, ec);
    }
    // The snapshot names its wallpaper and digest, so that it can be materialized like a preset.
    if (manifest.is_object() && manifest.contains("wallpaper") &&
        manifest["wallpaper"].is_object()) {
      auto digest = skin_pack::sha256_file_hex(target);
      if (!digest) return fail("invalid_pack", "undo wallpaper cannot be read back");
      manifest["wallpaper"]["file"] = "assets/" + target.filename().string();
      manifest["wallpaper"]["sha256"] = *digest;
    }
  } else if (manifest.is_object()) {
    // Without uploaded bytes the snapshot must not refer to a wallpaper file that it does not
    // hold.
    manifest["wallpaper"] = nullptr;
  }
  std::string text;
  try {
    text = skin_pack::manifest_text(manifest);
  } catch (const nlohmann::json::exception& e) {
    return fail("invalid_pack", e.what());
  }
  if (auto w = core::fs::atomic_write(*folder / "manifest.json", text); !w)
    return fail("invalid_pack", core::fs::error_text(w.error().code));
  // The copy below needs as much space again as the folder takes now, since both exist side by
  // side for a while.
  if (auto b = skin_disk::check_disk_budget(skin_disk::dir_size(*folder)); !b) {
    remove_quietly(*folder);
    return std::unexpected(b.error());
  }
  // The destructor removes the upload folder on every return below, including the successful one.
  struct RemoveUpload {
    fs::path path;
    ~RemoveUpload() { remove_quietly(path); }
  } upload_goes{*folder};
  auto copy_id = store::new_uuid_v4();
  if (!copy_id) return fail("invalid_pack", copy_id.error());
  const auto presets = store::skin_presets_dir();
  const auto copy = presets / (".undo-tmp-" + *copy_id);
  if (auto c = skin_presets::copy_tree(*folder, copy); !c) return std::unexpected(c.error());
  const auto snapshot = presets / "before-last-apply";
  // A rename cannot replace a folder that has contents, so the old snapshot goes first, and only
  // once the new copy is complete. Looking at the link status also finds a dangling link here.
  if (fs::exists(fs::symlink_status(snapshot, ec))) {
    fs::remove_all(snapshot, ec);
    if (ec) return fail("invalid_pack", ec.message());
  }
  fs::rename(copy, snapshot, ec);
  if (ec) {
    remove_quietly(copy);
    return fail("invalid_pack", ec.message());
  }
  return {};
}

// An unknown or already removed id is a success, so aborting twice does no harm.
std::expected<void, std::string> abort(std::string_view id) {
  auto folder = upload_folder(id);
  if (!folder) return {};
  std::error_code ec;
  fs::remove_all(*folder, ec);
  if (ec) return fail("invalid_pack", ec.message());
  return {};
}

}  // namespace vorrel::skin_undo
