/*
 * Answers the page's skin commands by handing their arguments to the pack, staging, undo, preset,
 * catalog and wallpaper modules and turning the results into command answers. The functions keep
 * no state of their own between calls: an id handed out by one command (an upload, a snapshot, an
 * inspection) ties later commands to it. A path chosen in a file dialog is granted before the page
 * sees it, and the commands that inspect or write a pack file check the page's path against the
 * allowed roots first. Module errors are passed on as they come.
 */
#include "skins/skin_commands.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "core/json.hpp"
#include "core/json_limits.hpp"
#include "platform/dialogs.hpp"
#include "platform/shell.hpp"
#include "settings/path_scope.hpp"
#include "skins/skin_catalog.hpp"
#include "skins/skin_disk.hpp"
#include "skins/skin_errors.hpp"
#include "skins/skin_net.hpp"
#include "skins/skin_pack.hpp"
#include "skins/skin_presets.hpp"
#include "skins/skin_staging.hpp"
#include "skins/skin_undo.hpp"
#include "skins/wallpaper_library.hpp"
#include "skins/wallpaper_source.hpp"
#include "store/data_root.hpp"
#include "store/sessions_index.hpp"

namespace vorrel::skin_commands {

namespace fs = std::filesystem;
using skins::fail;

namespace {

// The refusal shared by pack_inspect, pack_export and preset_export. The part before the colon has
// the same `code: message` form as the other errors built here.
constexpr std::string_view kNotAllowed =
    "not_found: path not allowed: outside trusted project or app data roots";

// Converts the command layer's Json to the default nlohmann::json that the skin modules take. That
// type holds object keys sorted, so the order in which the page wrote them does not count
// afterwards.
nlohmann::json plain(const Json& value) {
  return nlohmann::json(value);
}

// A manifest the page hands in to be kept: as deep, wide and long as a stored value may be, and
// no larger than a pack's manifest.json may be read back.
std::expected<nlohmann::json, std::string> kept_manifest(const Json& value) {
  // Comes before the copy and the dump below, so a value beyond the stored limits is turned away
  // before more work is spent on it.
  if (auto ok = core::json::check_value("manifest", value); !ok) return std::unexpected(ok.error());
  auto out = plain(value);
  // Measured on the compact text, so blanks in what the page sent do not count. A manifest of
  // exactly kMaxManifestBytes still passes.
  if (core::json::compact(out).size() > skin_pack::kMaxManifestBytes)
    return fail("too_large", "manifest.json too large");
  return out;
}

// Tells three outcomes apart: a failed dialog is an error, a dialog that ended without a path is
// null, and a chosen path is returned as text.
commands::Answer<std::optional<std::string>> answer_path(platform::DialogAnswer answer) {
  if (!answer) return std::unexpected(answer.error());
  if (!*answer) return std::nullopt;
  // The grant must come before the answer: the page sends this same path back to pack_inspect,
  // pack_export or preset_export, which refuse a path outside the allowed roots.
  path_scope::grant_user_path(**answer);
  return **answer;
}

}  // namespace

// Needs the app's shell to own the dialog; without one the answer is an error, not the null that
// stands for no choice.
commands::Answer<std::optional<std::string>> pick_open(App& app) {
  if (!platform::shell_of(app)) return std::unexpected(std::string(platform::kDialogUnavailable));
  return answer_path(platform::show_open_dialog(
      *platform::shell_of(app), {.title = "Open appearance pack",
                                 .filters = {{"Vorrel skin pack", {"*.vorrelskin", "*.zip"}}}}));
}

// Suggests `skin.vorrelskin` when the page gives no name. Unlike the open dialog, the filter
// offers no `*.zip`.
commands::Answer<std::optional<std::string>> pick_save(App& app, PickSaveArgs a) {
  if (!platform::shell_of(app)) return std::unexpected(std::string(platform::kDialogUnavailable));
  return answer_path(platform::show_save_dialog(
      *platform::shell_of(app), {.title = "Save appearance pack",
                                 .default_name = a.default_name.value_or("skin.vorrelskin"),
                                 .filters = {{"Vorrel skin pack", {"*.vorrelskin"}}}}));
}

commands::Answer<core::records::SkinPackInspect> pack_inspect(PathArgs a) {
  // Nothing is granted here: the page may name only what the user picked or a trusted folder.
  if (!path_scope::is_within_allowed_roots(a.path))
    return std::unexpected(std::string(kNotAllowed));
  // Passes the tag "file", where pack_fetch_url passes "deeplink" for a pack it downloaded. Both
  // read into the same inspect folder, which is where inspect_abort looks for its id.
  auto record = skin_pack::read_pack_zip(a.path, store::skin_staging_inspect_dir(), "file");
  if (!record) return std::unexpected(record.error());
  return *record;
}

// Succeeds when there is nothing to remove, so the page may call it again for the same id. Only a
// failed removal is an error.
commands::Answer<std::nullptr_t> inspect_abort(InspectIdArgs a) {
  skin_pack::forget_active_inspect(a.inspect_id);
  // The id becomes a folder name for remove_all, so anything not of uuid form stops here; an id
  // such as `../x` never reaches the path below.
  if (!skin_staging::is_uuid_form(a.inspect_id)) return nullptr;
  const auto folder = store::skin_staging_inspect_dir() / a.inspect_id;
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present and is removed.
  if (!fs::exists(fs::symlink_status(folder, ec))) return nullptr;
  fs::remove_all(folder, ec);
  if (ec) return std::unexpected("invalid_pack: abort inspect: " + ec.message());
  return nullptr;
}

// Writes a pack from the page's manifest and, if a staging id is given, the wallpaper uploaded
// under it. The destination is checked first, so a refused path leaves the upload as it was and
// the page can try again with another one.
commands::Answer<core::records::SkinPackExported> pack_export(ExportArgs a) {
  if (!path_scope::is_within_allowed_roots(a.dest_path))
    return std::unexpected(std::string(kNotAllowed));
  const auto manifest = plain(a.manifest);
  std::optional<fs::path> wallpaper;
  if (a.staging_id) {
    auto folder = skin_staging::take(*a.staging_id);
    if (!folder) return std::unexpected(folder.error());
    const auto blob = *folder / "blob.bin";
    std::error_code ec;
    // An upload without a blob is no error: wallpaper stays empty and bake_pack gets the manifest
    // alone.
    if (fs::is_regular_file(blob, ec)) {
      // The blob's own name says nothing of its type, so the copy takes the extension worked out
      // from the manifest; for `png` the file is `wallpaper.png`.
      const auto file = *folder / ("wallpaper." + skin_staging::wallpaper_file_ext(manifest));
      fs::copy_file(blob, file, fs::copy_options::overwrite_existing, ec);
      wallpaper = file;
    }
  }
  auto baked = skin_pack::bake_pack(a.dest_path, manifest, wallpaper);
  // Runs before baked is looked at, so the upload is given up whether baking worked or failed. It
  // must stay after bake_pack, which reads the wallpaper from that folder. The page needs a new
  // staging id for another attempt.
  if (a.staging_id) (void)skin_staging::discard(*a.staging_id);
  if (!baked) return std::unexpected(baked.error());
  return core::records::SkinPackExported{*baked};
}

// Starts an upload. Its id goes to staging_append for the chunks, then to pack_export or one of
// the two preset upload commands, or to staging_abort to drop it.
commands::Answer<core::records::SkinUploadBegun> staging_begin() {
  auto id = skin_staging::begin();
  if (!id) return std::unexpected(id.error());
  return core::records::SkinUploadBegun{*id};
}

// Answers the running total after this chunk, not the size of the chunk.
commands::Answer<std::uint64_t> staging_append(StagingAppendArgs a) {
  auto total = skin_staging::append(a.staging_id, a.chunk_base64);
  if (!total) return std::unexpected(total.error());
  return *total;
}

commands::Answer<std::nullptr_t> staging_abort(StagingIdArgs a) {
  return commands::done_or_error(skin_staging::discard(a.staging_id));
}

// Starts an undo snapshot, apart from the uploads above: its id is good for undo_append, then
// undo_commit or undo_abort.
commands::Answer<std::string> undo_prepare() {
  auto id = skin_undo::prepare();
  if (!id) return std::unexpected(id.error());
  return *id;
}

commands::Answer<std::uint64_t> undo_append(SnapshotAppendArgs a) {
  auto total = skin_undo::append(a.snapshot_id, a.chunk_base64);
  if (!total) return std::unexpected(total.error());
  return *total;
}

// The manifest is checked before skin_undo is called, so one that is too large leaves the snapshot
// open for another commit or an abort.
commands::Answer<std::nullptr_t> undo_commit(SnapshotCommitArgs a) {
  auto manifest = kept_manifest(a.manifest);
  if (!manifest) return std::unexpected(manifest.error());
  return commands::done_or_error(skin_undo::commit(a.snapshot_id, std::move(*manifest)));
}

commands::Answer<std::nullptr_t> undo_abort(SnapshotArgs a) {
  return commands::done_or_error(skin_undo::abort(a.snapshot_id));
}

// Downloads a pack to a temporary file and inspects it as pack_inspect does a local one. The
// address comes from the page, so it is checked here even if a deep link check has passed it
// before.
commands::Answer<core::records::SkinPackInspect> pack_fetch_url(FetchUrlArgs a) {
  const skin_net::UrlPolicy policy{};
  if (auto checked = skin_net::check_url(a.href, policy, skin_net::resolve_host); !checked)
    return std::unexpected(checked.error());
  // Asks for room for the largest pack allowed, since the real size is not known before the
  // download.
  if (auto b = skin_disk::check_disk_budget(skin_pack::kMaxPackBytes); !b)
    return std::unexpected(b.error());
  auto uuid = store::new_uuid_v4();
  if (!uuid) return fail("invalid_pack", uuid.error());
  // A fresh uuid in the name keeps two downloads running at once from writing to the same file.
  const auto dest = store::skin_catalog_cache_dir() / ("url-" + *uuid + ".vorrelskin");
  // Removes the download on every return below, whether the fetch failed, the pack was refused or
  // the record was made. It is set up before the download so that a partly written file goes too.
  // The error code overload is used because a destructor must not throw.
  struct RemoveDownload {
    fs::path path;
    ~RemoveDownload() {
      std::error_code ec;
      fs::remove(path, ec);
    }
  } download_goes{dest};
  auto body = skin_net::download_limited(policy, a.href, skin_pack::kMaxPackBytes, dest);
  if (!body) return std::unexpected(body.error());
  auto record = skin_pack::read_pack_zip(dest, store::skin_staging_inspect_dir(), "deeplink");
  if (!record) return std::unexpected(record.error());
  return *record;
}

// Null means that no import is waiting; otherwise the record's kind tells the page which of its
// fields to read.
commands::Answer<std::optional<core::records::SkinImportPending>> import_take_pending(
    PendingArgs a) {
  auto import = a.slot->take();
  if (!import) return std::nullopt;
  return skin_deeplink::pending_record(*import);
}

commands::Answer<core::records::SkinPresetListing> preset_list() {
  return skin_presets::list();
}

commands::Answer<core::records::SkinPresetEntry> preset_rename(PresetRenameArgs a) {
  return skin_presets::rename(a.id, a.name);
}

commands::Answer<std::nullptr_t> preset_delete(PresetIdArgs a) {
  return commands::done_or_error(skin_presets::remove(a.id));
}

commands::Answer<core::records::SkinPackInspect> preset_materialize(PresetIdArgs a) {
  return skin_presets::materialize(a.id);
}

commands::Answer<core::records::SkinPresetEntry> preset_save_from_inspect(InspectIdArgs a) {
  return skin_presets::save_from_inspect(a.inspect_id);
}

commands::Answer<core::records::SkinPresetEntry> preset_save_from_upload(PresetUploadArgs a) {
  auto manifest = kept_manifest(a.manifest);
  if (!manifest) return std::unexpected(manifest.error());
  return skin_presets::save_from_upload(a.staging_id, std::move(*manifest));
}

// Takes two ids: a.id names the preset to change and a.staging_id the upload that holds the new
// content.
commands::Answer<core::records::SkinPresetEntry> preset_replace_from_upload(PresetReplaceArgs a) {
  auto manifest = kept_manifest(a.manifest);
  if (!manifest) return std::unexpected(manifest.error());
  return skin_presets::replace_from_upload(a.id, a.staging_id, std::move(*manifest));
}

commands::Answer<core::records::SkinPackExported> preset_export(PresetExportArgs a) {
  // As the pack export: the destination must be one the user picked or a trusted folder.
  if (!path_scope::is_within_allowed_roots(a.dest_path))
    return std::unexpected(std::string(kNotAllowed));
  auto baked = skin_presets::export_preset(a.id, a.dest_path);
  if (!baked) return std::unexpected(baked.error());
  return core::records::SkinPackExported{*baked};
}

commands::Answer<std::vector<core::records::SkinSource>> sources_list() {
  return skin_catalog::list_sources();
}

// The catalog functions take the host lookup as an argument; this and the catalog commands below
// pass the real one, skin_net::resolve_host.
commands::Answer<core::records::SkinSource> sources_add(SourceAddArgs a) {
  auto added = skin_catalog::add_source(a.url, a.label, skin_net::resolve_host);
  if (!added) return std::unexpected(added.error());
  return *added;
}

commands::Answer<std::nullptr_t> sources_remove(PresetIdArgs a) {
  return commands::done_or_error(skin_catalog::remove_source(a.id));
}

commands::Answer<core::records::SkinSource> sources_set_enabled(SourceEnableArgs a) {
  auto changed = skin_catalog::set_source_enabled(a.id, a.enabled);
  if (!changed) return std::unexpected(changed.error());
  return *changed;
}

// A missing force counts as false, so the cached catalog may answer.
commands::Answer<std::vector<core::records::SkinCatalogPack>> catalog_fetch(CatalogFetchArgs a) {
  auto packs = skin_catalog::load_or_fetch_catalog(a.source_id, a.force.value_or(false),
                                                   skin_net::resolve_host);
  if (!packs) return std::unexpected(packs.error());
  return *packs;
}

// The result has two layers: an error if the lookup failed, and null inside a success if there is
// no preview. Returning *path keeps that null.
commands::Answer<std::optional<std::string>> catalog_preview_path(CatalogPackArgs a) {
  auto path = skin_catalog::preview_path(a.source_id, a.pack_id, skin_net::resolve_host);
  if (!path) return std::unexpected(path.error());
  return *path;
}

commands::Answer<core::records::SkinPackInspect> catalog_download(CatalogPackArgs a) {
  return skin_catalog::download_pack(a.source_id, a.pack_id, skin_net::resolve_host);
}

commands::Answer<std::vector<core::records::WallpaperLibraryItem>> wallpaper_library_list(
    LibraryListArgs a) {
  return wallpaper_library::list(a.limit);
}

commands::Answer<std::nullptr_t> wallpaper_library_delete(PathArgs a) {
  return commands::done_or_error(wallpaper_library::remove(a.path));
}

commands::Answer<core::records::WallpaperMediaResult> wallpaper_imagine(ImagineArgs a) {
  wallpaper_library::ensure_library_dirs();
  return wallpaper_source::run_imagine(a.prompt, a.aspect_ratio);
}

// The lambda fixes the host lookup, so agora_search gets a probe that needs only the address.
commands::Answer<core::records::WallpaperMediaResult> wallpaper_agora_search(AgoraSearchArgs a) {
  wallpaper_library::ensure_library_dirs();
  return wallpaper_source::agora_search(
      a.query, a.sort, wallpaper_source::default_agent_hooks(), [](const std::string& url) {
        return wallpaper_source::probe_media_url(url, skin_net::resolve_host);
      });
}

commands::Answer<core::records::WallpaperFetched> wallpaper_fetch_media(FetchMediaArgs a) {
  wallpaper_library::ensure_library_dirs();
  auto media = wallpaper_source::download_media(a.url, a.source);
  if (!media) return std::unexpected(media.error());
  return *media;
}

}  // namespace vorrel::skin_commands
