/*
 * Turns paths from the page, the dialogs and the pasteboard into classified entries, scope grants
 * or actions. What the user picks in a dialog is granted at once, while a path named by the page
 * must pass `ensure_path_allowed` before it is opened or copied to the pasteboard.
 * `clipboard_file_paths_command` and `classify` work together through `platform::drops`: the first
 * reports the files, and the second grants only reported ones, so the report has to come first.
 */
#include "media/path_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "diagnostics/export_save.hpp"
#include "media/media_file.hpp"
#include "platform/dialogs.hpp"
#include "platform/drops.hpp"
#include "platform/opener.hpp"
#include "platform/pasteboard.hpp"
#include "platform/shell.hpp"
#include "platform/user_path.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::media_paths {

namespace fs = std::filesystem;
using commands::Json;
using media_attachments::ClassifiedPath;

namespace {

// Takes the last component that is neither empty nor ".", so "/a/b/" and "/a/b/." both give "b".
// Where that leaves "..", "/" or nothing, the whole path serves as the name.
std::string display_name(const fs::path& p) {
  std::string name;
  for (const auto& part : p) {
    const std::string s = part.native();
    if (s == "." || s.empty()) continue;
    name = s;
  }
  if (name == ".." || name == "/" || name.empty()) return core::text::lossy_utf8(p.native());
  return core::text::lossy_utf8(name);
}

// The casts matter because `std::tolower` is undefined for negative values, which bytes above 127
// are where `char` is signed.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

commands::Answer<std::optional<std::string>> pick_one_folder(App& app, const char* title) {
  auto* shell = platform::shell_of(app);
  if (!shell) return std::unexpected(std::string(platform::kDialogUnavailable));
  auto chosen = platform::show_open_files_dialog(*shell, {.title = title, .folder = true});
  if (!chosen) return std::unexpected(chosen.error());
  // A cancelled dialog is an empty answer, not an error.
  if (!*chosen || (*chosen)->empty()) return std::nullopt;
  const std::string& path = (*chosen)->front();
  // The grant takes the path's exact bytes; the page gets a UTF-8 copy in which invalid bytes may
  // have been replaced.
  path_scope::grant_user_path(path);
  return core::text::lossy_utf8(path);
}

}  // namespace

std::vector<ClassifiedPath> classify(const std::vector<std::string>& paths) {
  std::vector<ClassifiedPath> out;
  for (const auto& raw : paths) {
    // Blank entries are dropped, so the result can be shorter than the input and indexes need not
    // match.
    if (core::text::trim_unicode(raw).empty()) continue;
    const fs::path p = platform::normalize_user_path(raw);
    ClassifiedPath entry;
    entry.path = core::text::lossy_utf8(p.native());
    entry.name = display_name(p);
    struct stat st {};
    // `stat` follows links, so a link to a folder is classified as a folder. It works on the raw
    // path, not on the UTF-8 copy in `entry.path`.
    if (::stat(p.c_str(), &st) == 0) {
      entry.exists = true;
      entry.is_dir = S_ISDIR(st.st_mode);
      // Only what the desktop itself handed over becomes readable: a name the page sends is
      // classified but never granted.
      if (!entry.is_dir && platform::drops::was_reported(p.native()))
        path_scope::grant_user_path(p.native());
    } else {
      // ENOENT and ENOTDIR mean that nothing is there. Any other error, such as EACCES, means the
      // path could not be examined.
      entry.unreadable = errno != ENOENT && errno != ENOTDIR;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<std::string> paths_from_pasteboard_text(std::string_view text) {
  std::vector<std::string> out;
  for (auto line : core::text::split_lines(text)) {
    const std::string_view s = core::text::trim_unicode(line);
    if (s.empty() || s.front() == '#') continue;
    if (ascii_iequal(s, "copy") || ascii_iequal(s, "cut")) continue;
    const bool drive = s.size() >= 3 && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
    if (!(s.front() == '/' || s.starts_with("file://") || drive)) continue;
    const std::string p = platform::normalize_user_path(s).native();
    if (p.empty() || std::find(out.begin(), out.end(), p) != out.end()) continue;
    out.push_back(p);
  }
  return out;
}

commands::Answer<std::vector<media_attachments::ClassifiedPath>> paths_classify_command(
    PathsArgs a) {
  return classify(a.paths);
}

commands::Answer<std::nullptr_t> path_open_command(PathArg a) {
  const fs::path p = platform::normalize_user_path(a.path);
  // Checked ahead of the scope so that an empty path gets its own message.
  if (p.empty()) return std::unexpected(std::string("empty path"));
  auto canonical = path_scope::ensure_path_allowed(p.native());
  if (!canonical) return std::unexpected(canonical.error());
  // The path returned by the scope check is opened, not the one the page sent, so what was checked
  // is what is used.
  auto opened = platform::path_open(canonical->native());
  if (!opened) return std::unexpected(opened.error());
  return nullptr;
}

commands::Answer<std::vector<std::string>> pick_attach_files_command(App& app) {
  auto* shell = platform::shell_of(app);
  if (!shell) return std::unexpected(std::string(platform::kDialogUnavailable));
  auto chosen = platform::show_open_files_dialog(*shell, {.title = "附加文件 / Attach files"});
  if (!chosen) return std::unexpected(chosen.error());
  std::vector<std::string> out;
  // Cancelling gives an empty list, not an error.
  if (!*chosen) return out;
  for (const auto& path : **chosen) {
    // Each file is granted before the list goes back, so the page can use the paths as soon as it
    // has them.
    path_scope::grant_user_path(path);
    out.push_back(core::text::lossy_utf8(path));
  }
  return out;
}

commands::Answer<std::optional<std::string>> pick_attach_folder_command(App& app) {
  return pick_one_folder(app, "附加文件夹 / Attach folder");
}
commands::Answer<std::optional<std::string>> pick_directory_command(App& app) {
  return pick_one_folder(app, "选择项目目录 / Choose project folder");
}

commands::Answer<std::optional<media_attachments::ClassifiedPath>> clipboard_paste_image_command(
    App& app) {
  auto contents = platform::pasteboard::read(platform::shell_of(app));
  // A pasteboard without an image is a normal case and yields no value; only a failed save is an
  // error.
  if (!contents.image_png || contents.image_png->empty()) return std::nullopt;
  auto saved = media_attachments::write_paste_png(*contents.image_png);
  if (!saved) return std::unexpected(saved.error());
  return *saved;
}

commands::Answer<std::vector<std::string>> clipboard_file_paths_command(App& app) {
  auto contents = platform::pasteboard::read(platform::shell_of(app));
  std::string text = contents.text.value_or("");
  // Each address goes on a line of its own, so one parser handles text and file list alike. It
  // skips the blank first line that an empty text leaves and merges files named in both.
  for (const auto& uri : contents.file_uris) text += "\n" + uri;
  const auto paths = paths_from_pasteboard_text(text);
  // The pasteboard's own list counts as reported by the desktop: these files may be granted
  // when the page classifies them.
  platform::drops::report(paths);
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(core::text::lossy_utf8(p));
  return out;
}

commands::Answer<std::nullptr_t> clipboard_write_image_command(App& app, ImageBytesArgs a) {
  const std::string_view text = core::text::trim_unicode(a.bytes_base64);
  if (text.empty()) return std::unexpected(std::string("clipboard image payload is empty"));
  auto bytes = export_save::decode_base64(text);
  if (!bytes) return std::unexpected(bytes.error());
  // The first check catches blank text, this one a payload that decodes to nothing.
  if (bytes->empty()) return std::unexpected(std::string("clipboard image payload is empty"));
  // The limit applies to the decoded bytes, and a payload of exactly that size passes.
  if (bytes->size() > media_attachments::kMaxAttachmentBytes)
    return std::unexpected(std::string("clipboard image too large (max 40 MiB)"));
  if (!platform::pasteboard::write_image_png(platform::shell_of(app), std::move(*bytes)))
    return std::unexpected(std::string("clipboard set image: the pasteboard refused the image"));
  return nullptr;
}

commands::Answer<std::nullptr_t> clipboard_write_image_path_command(App& app, PathArg a) {
  const std::string path(core::text::trim_unicode(a.path));
  if (path.empty()) return std::unexpected(std::string("clipboard image path is empty"));
  // C calls such as `stat` stop at a NUL, so "/a.png" followed by NUL and more text would be
  // examined as "/a.png".
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("invalid path"));
  // The scope decides: nothing is granted before the check.
  auto canonical = path_scope::ensure_path_allowed(path);
  if (!canonical) return std::unexpected(canonical.error());
  // The scope's consent is not enough: store files are refused even when it admits them.
  if (media_file::is_store_file(*canonical))
    return std::unexpected(std::string(media_file::kStoreFileRefusal));
  struct stat st {};
  // Testing type and size by path first gives clear messages without opening the file.
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected("not a file: " + path);
  if (static_cast<std::uint64_t>(st.st_size) > media_attachments::kMaxAttachmentBytes)
    return std::unexpected(std::string("clipboard image too large (max 40 MiB)"));
  // O_NONBLOCK keeps the open from hanging on a FIFO, O_NOCTTY keeps a terminal from becoming the
  // controlling one, and O_CLOEXEC keeps the descriptor out of programs started later.
  auto file = core::fs::open_no_links(*canonical, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!file) return std::unexpected("read image: " + core::fs::error_text(file.error()));
  // The path may have come to name something else since `stat`, so the type is checked again on
  // the open descriptor.
  if (auto regular = core::fs::ensure_regular_file(file->get(), *canonical); !regular)
    return std::unexpected(regular.error().text);
  // The limit is passed again because the file may have grown since its size was taken.
  auto bytes = core::fs::read_up_to(file->get(), media_attachments::kMaxAttachmentBytes);
  if (!bytes) return std::unexpected("read image: " + core::fs::error_text(bytes.error()));
  if (!platform::pasteboard::write_image_png(platform::shell_of(app), std::move(*bytes)))
    return std::unexpected(std::string("clipboard set image: the pasteboard refused the image"));
  // Granted last, so a failure at any earlier step leaves the scope as it was.
  path_scope::grant_canonical_path(*canonical);
  return nullptr;
}

}  // namespace vorrel::media_paths
