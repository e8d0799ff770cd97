/** The host's skins commands. */
import { invoke, type InvokeArgs, type InvokeResult } from '../host';

export function skinCatalogDownload(args: InvokeArgs<'skin_catalog_download'>): Promise<InvokeResult<'skin_catalog_download'>> {
  return invoke('skin_catalog_download', args);
}

export function skinCatalogFetch(args: InvokeArgs<'skin_catalog_fetch'>): Promise<InvokeResult<'skin_catalog_fetch'>> {
  return invoke('skin_catalog_fetch', args);
}

export function skinCatalogPreviewPath(args: InvokeArgs<'skin_catalog_preview_path'>): Promise<InvokeResult<'skin_catalog_preview_path'>> {
  return invoke('skin_catalog_preview_path', args);
}

export function skinInspectAbort(args: InvokeArgs<'skin_inspect_abort'>): Promise<InvokeResult<'skin_inspect_abort'>> {
  return invoke('skin_inspect_abort', args);
}

export function skinPackExport(args: InvokeArgs<'skin_pack_export'>): Promise<InvokeResult<'skin_pack_export'>> {
  return invoke('skin_pack_export', args);
}

export function skinPackFetchUrl(args: InvokeArgs<'skin_pack_fetch_url'>): Promise<InvokeResult<'skin_pack_fetch_url'>> {
  return invoke('skin_pack_fetch_url', args);
}

export function skinPackInspect(args: InvokeArgs<'skin_pack_inspect'>): Promise<InvokeResult<'skin_pack_inspect'>> {
  return invoke('skin_pack_inspect', args);
}

export function skinPickOpen(args?: InvokeArgs<'skin_pick_open'>): Promise<InvokeResult<'skin_pick_open'>> {
  return invoke('skin_pick_open', args);
}

export function skinPickSave(args: InvokeArgs<'skin_pick_save'>): Promise<InvokeResult<'skin_pick_save'>> {
  return invoke('skin_pick_save', args);
}

export function skinPresetDelete(args: InvokeArgs<'skin_preset_delete'>): Promise<InvokeResult<'skin_preset_delete'>> {
  return invoke('skin_preset_delete', args);
}

export function skinPresetExport(args: InvokeArgs<'skin_preset_export'>): Promise<InvokeResult<'skin_preset_export'>> {
  return invoke('skin_preset_export', args);
}

export function skinPresetList(args?: InvokeArgs<'skin_preset_list'>): Promise<InvokeResult<'skin_preset_list'>> {
  return invoke('skin_preset_list', args);
}

export function skinPresetMaterialize(args: InvokeArgs<'skin_preset_materialize'>): Promise<InvokeResult<'skin_preset_materialize'>> {
  return invoke('skin_preset_materialize', args);
}

export function skinPresetRename(args: InvokeArgs<'skin_preset_rename'>): Promise<InvokeResult<'skin_preset_rename'>> {
  return invoke('skin_preset_rename', args);
}

export function skinPresetReplaceFromUpload(args: InvokeArgs<'skin_preset_replace_from_upload'>): Promise<InvokeResult<'skin_preset_replace_from_upload'>> {
  return invoke('skin_preset_replace_from_upload', args);
}

export function skinPresetSaveFromInspect(args: InvokeArgs<'skin_preset_save_from_inspect'>): Promise<InvokeResult<'skin_preset_save_from_inspect'>> {
  return invoke('skin_preset_save_from_inspect', args);
}

export function skinPresetSaveFromUpload(args: InvokeArgs<'skin_preset_save_from_upload'>): Promise<InvokeResult<'skin_preset_save_from_upload'>> {
  return invoke('skin_preset_save_from_upload', args);
}

export function skinSourcesAdd(args: InvokeArgs<'skin_sources_add'>): Promise<InvokeResult<'skin_sources_add'>> {
  return invoke('skin_sources_add', args);
}

export function skinSourcesList(args?: InvokeArgs<'skin_sources_list'>): Promise<InvokeResult<'skin_sources_list'>> {
  return invoke('skin_sources_list', args);
}

export function skinSourcesRemove(args: InvokeArgs<'skin_sources_remove'>): Promise<InvokeResult<'skin_sources_remove'>> {
  return invoke('skin_sources_remove', args);
}

export function skinSourcesSetEnabled(args: InvokeArgs<'skin_sources_set_enabled'>): Promise<InvokeResult<'skin_sources_set_enabled'>> {
  return invoke('skin_sources_set_enabled', args);
}

export function skinStagingAbort(args: InvokeArgs<'skin_staging_abort'>): Promise<InvokeResult<'skin_staging_abort'>> {
  return invoke('skin_staging_abort', args);
}

export function skinStagingAppend(args: InvokeArgs<'skin_staging_append'>): Promise<InvokeResult<'skin_staging_append'>> {
  return invoke('skin_staging_append', args);
}

export function skinStagingBegin(args?: InvokeArgs<'skin_staging_begin'>): Promise<InvokeResult<'skin_staging_begin'>> {
  return invoke('skin_staging_begin', args);
}

export function skinUndoAbort(args: InvokeArgs<'skin_undo_abort'>): Promise<InvokeResult<'skin_undo_abort'>> {
  return invoke('skin_undo_abort', args);
}

export function skinUndoAppend(args: InvokeArgs<'skin_undo_append'>): Promise<InvokeResult<'skin_undo_append'>> {
  return invoke('skin_undo_append', args);
}

export function skinUndoCommit(args: InvokeArgs<'skin_undo_commit'>): Promise<InvokeResult<'skin_undo_commit'>> {
  return invoke('skin_undo_commit', args);
}

export function skinUndoPrepare(args?: InvokeArgs<'skin_undo_prepare'>): Promise<InvokeResult<'skin_undo_prepare'>> {
  return invoke('skin_undo_prepare', args);
}

export function wallpaperAgoraSearch(args: InvokeArgs<'wallpaper_agora_search'>): Promise<InvokeResult<'wallpaper_agora_search'>> {
  return invoke('wallpaper_agora_search', args);
}

export function wallpaperFetchMedia(args: InvokeArgs<'wallpaper_fetch_media'>): Promise<InvokeResult<'wallpaper_fetch_media'>> {
  return invoke('wallpaper_fetch_media', args);
}

export function wallpaperImagine(args: InvokeArgs<'wallpaper_imagine'>): Promise<InvokeResult<'wallpaper_imagine'>> {
  return invoke('wallpaper_imagine', args);
}

export function wallpaperLibraryDelete(args: InvokeArgs<'wallpaper_library_delete'>): Promise<InvokeResult<'wallpaper_library_delete'>> {
  return invoke('wallpaper_library_delete', args);
}

export function wallpaperLibraryList(args: InvokeArgs<'wallpaper_library_list'>): Promise<InvokeResult<'wallpaper_library_list'>> {
  return invoke('wallpaper_library_list', args);
}

export function skinImportTakePending(args?: InvokeArgs<'skin_import_take_pending'>): Promise<InvokeResult<'skin_import_take_pending'>> {
  return invoke('skin_import_take_pending', args);
}
