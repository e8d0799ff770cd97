// The skin commands: packs, imports, exports and the undo of an apply.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "skins/skin_commands.hpp"

namespace vorrel::commands {

void register_skin_commands(CommandTable& t) {
  namespace s = skin_commands;
  t.add_blocking("skin_pick_open", &s::pick_open);
  t.add_blocking("skin_pick_save", &s::pick_save);
  t.add_blocking("skin_pack_inspect", &s::pack_inspect);
  t.add_blocking("skin_inspect_abort", &s::inspect_abort);
  t.add_blocking("skin_pack_export", &s::pack_export);
  t.add_blocking("skin_staging_begin", &s::staging_begin);
  t.add_blocking("skin_staging_append", &s::staging_append);
  t.add_blocking("skin_staging_abort", &s::staging_abort);
  t.add_blocking("skin_undo_prepare", &s::undo_prepare);
  t.add_blocking("skin_undo_append", &s::undo_append);
  t.add_blocking("skin_undo_commit", &s::undo_commit);
  t.add_blocking("skin_undo_abort", &s::undo_abort);
  t.add_blocking("skin_pack_fetch_url", &s::pack_fetch_url);
  t.add_blocking("skin_import_take_pending", &s::import_take_pending);
  t.add_blocking("skin_preset_list", &s::preset_list);
  t.add_blocking("skin_preset_rename", &s::preset_rename);
  t.add_blocking("skin_preset_delete", &s::preset_delete);
  t.add_blocking("skin_preset_materialize", &s::preset_materialize);
  t.add_blocking("skin_preset_save_from_inspect", &s::preset_save_from_inspect);
  t.add_blocking("skin_preset_save_from_upload", &s::preset_save_from_upload);
  t.add_blocking("skin_preset_replace_from_upload", &s::preset_replace_from_upload);
  t.add_blocking("skin_preset_export", &s::preset_export);
  t.add_blocking("skin_sources_list", &s::sources_list);
  t.add_blocking("skin_sources_add", &s::sources_add);
  t.add_blocking("skin_sources_remove", &s::sources_remove);
  t.add_blocking("skin_sources_set_enabled", &s::sources_set_enabled);
  t.add_blocking("skin_catalog_fetch", &s::catalog_fetch);
  t.add_blocking("skin_catalog_preview_path", &s::catalog_preview_path);
  t.add_blocking("skin_catalog_download", &s::catalog_download);
  t.add_blocking("wallpaper_library_list", &s::wallpaper_library_list);
  t.add_blocking("wallpaper_library_delete", &s::wallpaper_library_delete);
  t.add_blocking("wallpaper_imagine", &s::wallpaper_imagine);
  t.add_blocking("wallpaper_agora_search", &s::wallpaper_agora_search);
  t.add_blocking("wallpaper_fetch_media", &s::wallpaper_fetch_media);
}

}  // namespace vorrel::commands
