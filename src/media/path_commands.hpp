#pragma once
// What the page does with paths it was handed: classify dropped or pasted ones (granting the
// files the desktop itself reported to the path scope), open one with its default application
// once the scope admits it, pick files and folders, and read or write the pasteboard.
#include <optional>
#include <string>
#include <vector>

#include "core/command_types.hpp"
#include "media/attachments.hpp"

namespace vorrel {
class App;
}

namespace vorrel::media_paths {

// Every non-blank path classified in order; only existing files that a drop on the window or the
// pasteboard's file list reported are granted.
std::vector<media_attachments::ClassifiedPath> classify(const std::vector<std::string>& paths);

// The pasteboard's text or file list as paths: one per line, `file://` addresses decoded, blank
// lines and "#" comments left out, CR LF accepted.
std::vector<std::string> paths_from_pasteboard_text(std::string_view text);

struct PathsArgs {
  std::vector<std::string> paths;
  static constexpr auto fields() { return std::tuple{commands::arg("paths", &PathsArgs::paths)}; }
};
struct PathArg {
  std::string path;
  static constexpr auto fields() { return std::tuple{commands::arg("path", &PathArg::path)}; }
};

commands::Answer<std::vector<media_attachments::ClassifiedPath>> paths_classify_command(
    PathsArgs args);
// The scope's refusal text first; then the canonical path is opened.
commands::Answer<std::nullptr_t> path_open_command(PathArg args);

commands::Answer<std::vector<std::string>> pick_attach_files_command(App& app);
commands::Answer<std::optional<std::string>> pick_attach_folder_command(App& app);
commands::Answer<std::optional<std::string>> pick_directory_command(App& app);

commands::Answer<std::optional<media_attachments::ClassifiedPath>> clipboard_paste_image_command(
    App& app);
commands::Answer<std::vector<std::string>> clipboard_file_paths_command(App& app);
struct ImageBytesArgs {
  std::string bytes_base64;
  static constexpr auto fields() {
    return std::tuple{commands::arg("bytesBase64", &ImageBytesArgs::bytes_base64)};
  }
};
commands::Answer<std::nullptr_t> clipboard_write_image_command(App& app, ImageBytesArgs args);
commands::Answer<std::nullptr_t> clipboard_write_image_path_command(App& app, PathArg args);

}  // namespace vorrel::media_paths
