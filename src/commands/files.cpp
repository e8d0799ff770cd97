// The file commands of the project view and the in-app editor.
#include "commands/families.hpp"
#include "commands/table.hpp"
#include "files/file_commands.hpp"
#include "files/folder_names.hpp"

namespace vorrel::commands {

// The quoted name is what a request carries to reach its handler, so changing a string breaks its
// callers while renaming a function does not. All eight entries are blocking, the reads and
// listings as well as the writes.
void register_settings_file_commands(CommandTable& t) {
  using namespace files;
  t.add_blocking("fs_list_dir", &fs_list_dir_command);
  t.add_blocking("fs_read_file", &fs_read_file_command);
  t.add_blocking("fs_write_file", &fs_write_file_command);
  t.add_blocking("fs_open_path", &fs_open_path_command);
  t.add_blocking("fs_resolve_path", &fs_resolve_path_command);
  t.add_blocking("fs_list_folders", &fs_list_folders_command);
  t.add_blocking("fs_read_absolute", &fs_read_absolute_command);
  t.add_blocking("fs_write_absolute", &fs_write_absolute_command);
}

}  // namespace vorrel::commands
