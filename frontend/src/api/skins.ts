/** The host's skins commands. */
import { invoke, type InvokeArgs } from '../host';

export function skinCatalogDownload<T = unknown>(args: InvokeArgs<'skin_catalog_download'>): Promise<T> {
  return invoke<T>('skin_catalog_download', args);
}

export function skinCatalogFetch<T = unknown>(args: InvokeArgs<'skin_catalog_fetch'>): Promise<T> {
  return invoke<T>('skin_catalog_fetch', args);
}

export function skinCatalogPreviewPath<T = unknown>(args: InvokeArgs<'skin_catalog_preview_path'>): Promise<T> {
  return invoke<T>('skin_catalog_preview_path', args);
}

export function skinInspectAbort<T = unknown>(args: InvokeArgs<'skin_inspect_abort'>): Promise<T> {
  return invoke<T>('skin_inspect_abort', args);
}

export function skinPackExport<T = unknown>(args: InvokeArgs<'skin_pack_export'>): Promise<T> {
  return invoke<T>('skin_pack_export', args);
}

export function skinPackFetchUrl<T = unknown>(args: InvokeArgs<'skin_pack_fetch_url'>): Promise<T> {
  return invoke<T>('skin_pack_fetch_url', args);
}

export function skinPackInspect<T = unknown>(args: InvokeArgs<'skin_pack_inspect'>): Promise<T> {
  return invoke<T>('skin_pack_inspect', args);
}

export function skinPickOpen<T = unknown>(args?: InvokeArgs<'skin_pick_open'>): Promise<T> {
  return invoke<T>('skin_pick_open', args);
}

export function skinPickSave<T = unknown>(args: InvokeArgs<'skin_pick_save'>): Promise<T> {
  return invoke<T>('skin_pick_save', args);
}

export function skinPresetDelete<T = unknown>(args: InvokeArgs<'skin_preset_delete'>): Promise<T> {
  return invoke<T>('skin_preset_delete', args);
}

export function skinPresetExport<T = unknown>(args: InvokeArgs<'skin_preset_export'>): Promise<T> {
  return invoke<T>('skin_preset_export', args);
}

export function skinPresetList<T = unknown>(args?: InvokeArgs<'skin_preset_list'>): Promise<T> {
  return invoke<T>('skin_preset_list', args);
}

export function skinPresetMaterialize<T = unknown>(args: InvokeArgs<'skin_preset_materialize'>): Promise<T> {
  return invoke<T>('skin_preset_materialize', args);
}

export function skinPresetRename<T = unknown>(args: InvokeArgs<'skin_preset_rename'>): Promise<T> {
  return invoke<T>('skin_preset_rename', args);
}

export function skinPresetReplaceFromUpload<T = unknown>(args: InvokeArgs<'skin_preset_replace_from_upload'>): Promise<T> {
  return invoke<T>('skin_preset_replace_from_upload', args);
}

export function skinPresetSaveFromInspect<T = unknown>(args: InvokeArgs<'skin_preset_save_from_inspect'>): Promise<T> {
  return invoke<T>('skin_preset_save_from_inspect', args);
}

export function skinPresetSaveFromUpload<T = unknown>(args: InvokeArgs<'skin_preset_save_from_upload'>): Promise<T> {
  return invoke<T>('skin_preset_save_from_upload', args);
}

export function skinSourcesAdd<T = unknown>(args: InvokeArgs<'skin_sources_add'>): Promise<T> {
  return invoke<T>('skin_sources_add', args);
}

export function skinSourcesList<T = unknown>(args?: InvokeArgs<'skin_sources_list'>): Promise<T> {
  return invoke<T>('skin_sources_list', args);
}

export function skinSourcesRemove<T = unknown>(args: InvokeArgs<'skin_sources_remove'>): Promise<T> {
  return invoke<T>('skin_sources_remove', args);
}

export function skinSourcesSetEnabled<T = unknown>(args: InvokeArgs<'skin_sources_set_enabled'>): Promise<T> {
  return invoke<T>('skin_sources_set_enabled', args);
}

export function skinStagingAbort<T = unknown>(args: InvokeArgs<'skin_staging_abort'>): Promise<T> {
  return invoke<T>('skin_staging_abort', args);
}

export function skinStagingAppend<T = unknown>(args: InvokeArgs<'skin_staging_append'>): Promise<T> {
  return invoke<T>('skin_staging_append', args);
}

export function skinStagingBegin<T = unknown>(args?: InvokeArgs<'skin_staging_begin'>): Promise<T> {
  return invoke<T>('skin_staging_begin', args);
}

export function skinUndoAbort<T = unknown>(args: InvokeArgs<'skin_undo_abort'>): Promise<T> {
  return invoke<T>('skin_undo_abort', args);
}

export function skinUndoAppend<T = unknown>(args: InvokeArgs<'skin_undo_append'>): Promise<T> {
  return invoke<T>('skin_undo_append', args);
}

export function skinUndoCommit<T = unknown>(args: InvokeArgs<'skin_undo_commit'>): Promise<T> {
  return invoke<T>('skin_undo_commit', args);
}

export function skinUndoPrepare<T = unknown>(args?: InvokeArgs<'skin_undo_prepare'>): Promise<T> {
  return invoke<T>('skin_undo_prepare', args);
}

export function wallpaperAgoraSearch<T = unknown>(args: InvokeArgs<'wallpaper_agora_search'>): Promise<T> {
  return invoke<T>('wallpaper_agora_search', args);
}

export function wallpaperFetchMedia<T = unknown>(args: InvokeArgs<'wallpaper_fetch_media'>): Promise<T> {
  return invoke<T>('wallpaper_fetch_media', args);
}

export function wallpaperImagine<T = unknown>(args: InvokeArgs<'wallpaper_imagine'>): Promise<T> {
  return invoke<T>('wallpaper_imagine', args);
}

export function wallpaperLibraryDelete<T = unknown>(args: InvokeArgs<'wallpaper_library_delete'>): Promise<T> {
  return invoke<T>('wallpaper_library_delete', args);
}

export function wallpaperLibraryList<T = unknown>(args: InvokeArgs<'wallpaper_library_list'>): Promise<T> {
  return invoke<T>('wallpaper_library_list', args);
}

export function skinImportTakePending<T = unknown>(args?: InvokeArgs<'skin_import_take_pending'>): Promise<T> {
  return invoke<T>('skin_import_take_pending', args);
}
