// The attachment, media and opener commands.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "media/attachments.hpp"
#include "media/editors.hpp"
#include "media/image_thumb.hpp"
#include "media/path_commands.hpp"
#include "media/system_fonts.hpp"
#include "media/video_poster.hpp"

namespace vorrel::commands {

// The using-directive serves the path, picker and clipboard handlers. Attachments, thumbnails,
// posters, editors and fonts are written with their own namespace, which shows at the entry which
// header a handler comes from.
void register_media_commands(CommandTable& t) {
  using namespace media_paths;
  t.add_blocking("save_temp_attachment", &media_attachments::save_temp_attachment_command);
  t.add_blocking("paths_classify", &paths_classify_command);
  t.add_blocking("path_open", &path_open_command);
  // The pickers are registered as blocking, not sync, like the rest of the family.
  t.add_blocking("pick_attach_files", &pick_attach_files_command);
  t.add_blocking("pick_attach_folder", &pick_attach_folder_command);
  t.add_blocking("pick_directory", &pick_directory_command);
  t.add_blocking("clipboard_paste_image", &clipboard_paste_image_command);
  t.add_blocking("clipboard_file_paths", &clipboard_file_paths_command);
  // Two separate commands write an image to the clipboard, this one and the _path one after it.
  // Each has its own handler, so a change to the arguments of one leaves the other as it was.
  t.add_blocking("clipboard_write_image", &clipboard_write_image_command);
  t.add_blocking("clipboard_write_image_path", &clipboard_write_image_path_command);
  t.add_blocking("media_image_thumb", &image_thumb::media_image_thumb_command);
  t.add_blocking("media_video_poster", &video_poster::media_video_poster_command);
  t.add_blocking("media_video_poster_save", &video_poster::media_video_poster_save_command);
  t.add_blocking("editors_list", &editors::editors_list_command);
  t.add_blocking("open_in_editor", &editors::open_in_editor_command);
  t.add_blocking("list_system_font_families", &system_fonts::list_system_font_families_command);
}

}  // namespace vorrel::commands
