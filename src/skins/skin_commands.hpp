/*
 * Declares the skin commands and the records their arguments are read into. In each record,
 * fields() pairs the name used by the page, in camel case, with the member that receives the
 * value; renaming a member is harmless to the page, changing the quoted name is not. Optional
 * members are arguments the page may leave out, and the command decides what their absence means.
 * PendingArgs is the exception, filled from the app's state and not from the page. Some records
 * serve several commands, so a field added for one reaches the others.
 */
#pragma once
// The bodies of the skin commands and their argument records (registered in
// commands/skin.cpp).
#include <optional>
#include <string>

#include "core/app.hpp"
#include "core/command_types.hpp"
#include "skins/skin_deeplink.hpp"

namespace vorrel::skin_commands {

using commands::arg;
using commands::Json;
using commands::Result;

struct PickSaveArgs {
  std::optional<std::string> default_name;
  static constexpr auto fields() {
    return std::tuple{arg("defaultName", &PickSaveArgs::default_name)};
  }
};
// Used by both pack_inspect and wallpaper_library_delete.
struct PathArgs {
  std::string path;
  static constexpr auto fields() { return std::tuple{arg("path", &PathArgs::path)}; }
};
// The id names an inspection made earlier; inspect_abort drops it and preset_save_from_inspect
// turns it into a preset.
struct InspectIdArgs {
  std::string inspect_id;
  static constexpr auto fields() {
    return std::tuple{arg("inspectId", &InspectIdArgs::inspect_id)};
  }
};
// Without staging_id the pack is written from the manifest alone, with no wallpaper.
struct ExportArgs {
  std::string dest_path;
  std::optional<std::string> staging_id;
  Json manifest;
  static constexpr auto fields() {
    return std::tuple{arg("destPath", &ExportArgs::dest_path),
                      arg("stagingId", &ExportArgs::staging_id),
                      arg("manifest", &ExportArgs::manifest)};
  }
};
struct StagingIdArgs {
  std::string staging_id;
  static constexpr auto fields() {
    return std::tuple{arg("stagingId", &StagingIdArgs::staging_id)};
  }
};
// One piece of an upload. The bytes travel as base64 text because a JSON string cannot carry raw
// bytes.
struct StagingAppendArgs {
  std::string staging_id;
  std::string chunk_base64;
  static constexpr auto fields() {
    return std::tuple{arg("stagingId", &StagingAppendArgs::staging_id),
                      arg("chunkBase64", &StagingAppendArgs::chunk_base64)};
  }
};
struct SnapshotArgs {
  std::string snapshot_id;
  static constexpr auto fields() {
    return std::tuple{arg("snapshotId", &SnapshotArgs::snapshot_id)};
  }
};
// The same shape as StagingAppendArgs but another kind of id: a snapshot id goes to skin_undo, a
// staging id to skin_staging.
struct SnapshotAppendArgs {
  std::string snapshot_id;
  std::string chunk_base64;
  static constexpr auto fields() {
    return std::tuple{arg("snapshotId", &SnapshotAppendArgs::snapshot_id),
                      arg("chunkBase64", &SnapshotAppendArgs::chunk_base64)};
  }
};
// The manifest comes only with the commit, after the chunks, and must pass the limits for stored
// values.
struct SnapshotCommitArgs {
  std::string snapshot_id;
  Json manifest;
  static constexpr auto fields() {
    return std::tuple{arg("snapshotId", &SnapshotCommitArgs::snapshot_id),
                      arg("manifest", &SnapshotCommitArgs::manifest)};
  }
};
// Named href like the field of a pending url import, which is what the page gets from
// import_take_pending.
struct FetchUrlArgs {
  std::string href;
  static constexpr auto fields() { return std::tuple{arg("href", &FetchUrlArgs::href)}; }
};
// Takes nothing from the page: commands::state supplies the slot. The shared_ptr keeps the slot
// alive for as long as the command holds the record.
struct PendingArgs {
  std::shared_ptr<skin_deeplink::PendingSlot> slot;
  static constexpr auto fields() {
    return std::tuple{commands::state("pending", &PendingArgs::slot)};
  }
};

// Serves the preset commands that need only an id, and also sources_remove, where the id is that
// of a catalog source and not of a preset.
struct PresetIdArgs {
  std::string id;
  static constexpr auto fields() { return std::tuple{arg("id", &PresetIdArgs::id)}; }
};
struct PresetRenameArgs {
  std::string id;
  std::string name;
  static constexpr auto fields() {
    return std::tuple{arg("id", &PresetRenameArgs::id), arg("name", &PresetRenameArgs::name)};
  }
};
struct PresetUploadArgs {
  std::string staging_id;
  Json manifest;
  static constexpr auto fields() {
    return std::tuple{arg("stagingId", &PresetUploadArgs::staging_id),
                      arg("manifest", &PresetUploadArgs::manifest)};
  }
};
// Here id is the preset that stays in place under its id, while staging_id is the upload that
// supplies the new content.
struct PresetReplaceArgs {
  std::string id;
  std::string staging_id;
  Json manifest;
  static constexpr auto fields() {
    return std::tuple{arg("id", &PresetReplaceArgs::id),
                      arg("stagingId", &PresetReplaceArgs::staging_id),
                      arg("manifest", &PresetReplaceArgs::manifest)};
  }
};
// dest_path must lie within the allowed roots, as for ExportArgs.
struct PresetExportArgs {
  std::string id;
  std::string dest_path;
  static constexpr auto fields() {
    return std::tuple{arg("id", &PresetExportArgs::id),
                      arg("destPath", &PresetExportArgs::dest_path)};
  }
};

struct SourceAddArgs {
  std::string url;
  std::optional<std::string> label;
  static constexpr auto fields() {
    return std::tuple{arg("url", &SourceAddArgs::url), arg("label", &SourceAddArgs::label)};
  }
};
struct SourceEnableArgs {
  std::string id;
  // The initial value keeps the flag defined in a record that is built before its fields are read;
  // a plain bool would hold garbage until then.
  bool enabled = true;
  static constexpr auto fields() {
    return std::tuple{arg("id", &SourceEnableArgs::id), arg("enabled", &SourceEnableArgs::enabled)};
  }
};

struct CatalogFetchArgs {
  std::string source_id;
  // True skips the six-hour cache; absent is the same as false.
  std::optional<bool> force;
  static constexpr auto fields() {
    return std::tuple{arg("sourceId", &CatalogFetchArgs::source_id),
                      arg("force", &CatalogFetchArgs::force)};
  }
};
// A pack is addressed by its source and its id within that source's catalog, so both are needed.
struct CatalogPackArgs {
  std::string source_id;
  std::string pack_id;
  static constexpr auto fields() {
    return std::tuple{arg("sourceId", &CatalogPackArgs::source_id),
                      arg("packId", &CatalogPackArgs::pack_id)};
  }
};

struct LibraryListArgs {
  // Handed on as it is, so the limit used when it is absent is chosen by wallpaper_library::list.
  std::optional<std::uint32_t> limit;
  static constexpr auto fields() { return std::tuple{arg("limit", &LibraryListArgs::limit)}; }
};

// The two pickers are the only commands here that take the App, since a dialog needs its shell.
// The rest work from their argument records alone.
commands::Answer<std::optional<std::string>> pick_open(App& app);
commands::Answer<std::optional<std::string>> pick_save(App& app, PickSaveArgs a);
commands::Answer<core::records::SkinPackInspect> pack_inspect(PathArgs a);
commands::Answer<std::nullptr_t> inspect_abort(InspectIdArgs a);
// Uses up the staging id once baking has been tried, even if baking failed.
commands::Answer<core::records::SkinPackExported> pack_export(ExportArgs a);
// An upload runs begin, then append for each chunk, then one command that uses it, or abort.
commands::Answer<core::records::SkinUploadBegun> staging_begin();
commands::Answer<std::uint64_t> staging_append(StagingAppendArgs a);
commands::Answer<std::nullptr_t> staging_abort(StagingIdArgs a);
// A snapshot runs prepare, then append for each chunk, then commit or abort.
commands::Answer<std::string> undo_prepare();
commands::Answer<std::uint64_t> undo_append(SnapshotAppendArgs a);
commands::Answer<std::nullptr_t> undo_commit(SnapshotCommitArgs a);
commands::Answer<std::nullptr_t> undo_abort(SnapshotArgs a);
// Answers the same record as pack_inspect, so the page can treat a downloaded pack like a picked
// one.
commands::Answer<core::records::SkinPackInspect> pack_fetch_url(FetchUrlArgs a);
commands::Answer<std::optional<core::records::SkinImportPending>> import_take_pending(
    PendingArgs a);

commands::Answer<core::records::SkinPresetListing> preset_list();
commands::Answer<core::records::SkinPresetEntry> preset_rename(PresetRenameArgs a);
commands::Answer<std::nullptr_t> preset_delete(PresetIdArgs a);
commands::Answer<core::records::SkinPackInspect> preset_materialize(PresetIdArgs a);
// Makes a preset from a pack that was already inspected, so the page sends no manifest; the upload
// variants below take one from the page.
commands::Answer<core::records::SkinPresetEntry> preset_save_from_inspect(InspectIdArgs a);
commands::Answer<core::records::SkinPresetEntry> preset_save_from_upload(PresetUploadArgs a);
commands::Answer<core::records::SkinPresetEntry> preset_replace_from_upload(PresetReplaceArgs a);
commands::Answer<core::records::SkinPackExported> preset_export(PresetExportArgs a);

commands::Answer<std::vector<core::records::SkinSource>> sources_list();
commands::Answer<core::records::SkinSource> sources_add(SourceAddArgs a);
commands::Answer<std::nullptr_t> sources_remove(PresetIdArgs a);
commands::Answer<core::records::SkinSource> sources_set_enabled(SourceEnableArgs a);
commands::Answer<std::vector<core::records::SkinCatalogPack>> catalog_fetch(CatalogFetchArgs a);
commands::Answer<std::optional<std::string>> catalog_preview_path(CatalogPackArgs a);
// Yields an inspection, not a preset; keeping the pack takes a further command such as
// preset_save_from_inspect.
commands::Answer<core::records::SkinPackInspect> catalog_download(CatalogPackArgs a);
commands::Answer<std::vector<core::records::WallpaperLibraryItem>> wallpaper_library_list(
    LibraryListArgs a);
commands::Answer<std::nullptr_t> wallpaper_library_delete(PathArgs a);

struct ImagineArgs {
  std::string prompt;
  std::optional<std::string> aspect_ratio;
  static constexpr auto fields() {
    return std::tuple{arg("prompt", &ImagineArgs::prompt),
                      arg("aspectRatio", &ImagineArgs::aspect_ratio)};
  }
};
// sort is passed on without a check here, as is the query.
struct AgoraSearchArgs {
  std::string query;
  std::optional<std::string> sort;
  static constexpr auto fields() {
    return std::tuple{arg("query", &AgoraSearchArgs::query), arg("sort", &AgoraSearchArgs::sort)};
  }
};
// source is an optional text handed to the download along with the address.
struct FetchMediaArgs {
  std::string url;
  std::optional<std::string> source;
  static constexpr auto fields() {
    return std::tuple{arg("url", &FetchMediaArgs::url), arg("source", &FetchMediaArgs::source)};
  }
};
commands::Answer<core::records::WallpaperMediaResult> wallpaper_imagine(ImagineArgs a);
commands::Answer<core::records::WallpaperMediaResult> wallpaper_agora_search(AgoraSearchArgs a);
commands::Answer<core::records::WallpaperFetched> wallpaper_fetch_media(FetchMediaArgs a);

}  // namespace vorrel::skin_commands
