#pragma once
// Images and videos that a tool produced: what counts as a media reference, its normal form, the
// acceptance of a local file (it must exist and, after its links are resolved, lie inside the
// project or the allowed roots) and its display name.
#include <optional>
#include <string>
#include <string_view>

namespace vorrel::session_manager::types {

struct MediaFileRef {
  std::string path;     // the reference in normal form
  std::string name;     // display name
  bool is_dir = false;  // set by the routers; always false here
  bool operator==(const MediaFileRef&) const = default;
};

// Trimmed; an http(s) URL as it stands, a scheme-less "//host/..." URL with a dotted or
// localhost host behind "https:", an absolute path with repeated and trailing slashes collapsed,
// a drive-letter path as it stands; anything else (or a text with "<", ">", "{", "}") is none.
std::optional<std::string> normalize_media_reference(std::string_view text);
bool is_image_name(std::string_view text);
bool is_video_path(std::string_view text);
bool is_media_name(std::string_view text);
bool is_http_url(std::string_view text);
// A local path (not a URL) with a media name and at least two path pieces (or a drive letter).
bool is_local_media_path(std::string_view text);

// The accepted reference in normal form, or none. A URL is judged by its name alone. A local file
// must be a regular file (links followed) whose resolved path lies under the resolved project
// root or inside the allowed roots; an accepted file is granted to the path scope.
std::optional<std::string> accept_media_reference(std::string_view candidate,
                                                  std::optional<std::string_view> project_root);

// The first media reference in a tool's output text (no file system access).
std::optional<std::string> media_ref_from_output_text(std::string_view text);
// One path-or-URL value of a raw-output field (no file system access).
std::optional<std::string> media_ref_from_output_path(std::string_view value);

MediaFileRef file_ref_with_name(std::string_view reference);

}  // namespace vorrel::session_manager::types
