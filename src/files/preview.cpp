/*
 * Turns a path or an open descriptor into one answer the viewer can show. read_file_for_preview
 * takes the status, opens a regular file and hands both to read_opened_for_preview, which goes
 * from name to extension to kind to MIME type and then branches on the kind. Text kinds read
 * content, through text_window; the other kinds are answered from the name and the size. A branch
 * replaces the whole result, so the file's own members have to be set after it. Operating-system
 * failures come back as an error string, refusals to preview as a normal result.
 */
#include "files/preview.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "files/fs_browser.hpp"

namespace vorrel::files {
namespace {

namespace fs = std::filesystem;

// The extensions are stored in lower case and without the dot, because preview_kind compares them
// as they are with what file_extension returns.
struct KindRow {
  std::string_view kind;
  std::vector<std::string_view> extensions;
};

// Extensions not listed here (and the empty one) are "text".
const std::array<KindRow, 17>& kind_table() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // valid. The vectors let rows differ in length, but they keep the table from being constexpr
  // like kMimeTable.
  static const std::array<KindRow, 17> table{{
      {"image", {"png", "jpg", "jpeg", "gif", "svg", "bmp", "ico", "webp", "avif"}},
      {"video", {"mp4", "mov", "mkv", "webm"}},
      {"audio", {"mp3", "wav", "ogg", "m4a", "aac", "flac"}},
      {"pdf", {"pdf"}},
      {"markdown", {"md", "mdx", "markdown"}},
      {"html", {"htm", "html"}},
      {"css", {"css", "scss", "less"}},
      {"csv", {"csv", "tsv"}},
      {"json", {"json", "jsonc"}},
      {"config", {"xml", "yml", "yaml", "ini", "env", "toml", "conf", "config"}},
      {"docx", {"docx", "docm", "dotx", "dotm"}},
      {"xlsx", {"xlsx", "xlsm", "xltx", "xltm"}},
      {"pptx", {"pptx", "pptm", "potx", "potm"}},
      {"odf", {"odt", "ods", "odp"}},
      {"office_legacy", {"doc", "xls", "ppt"}},
      {"archive", {"zip", "tar", "tgz", "gz", "bz2", "xz", "7z", "rar"}},
      {"font", {"ttf", "otf", "eot", "woff", "woff2"}},
  }};
  return table;
}

// The count has to match the list. With fewer entries than the count, the rest would be empty
// views, and a name without an extension would then match one of them and become "code" instead of
// "text".
constexpr std::array<std::string_view, 40> kCodeExtensions = {
    "c",    "h",     "r",     "rs",    "ts",     "js",     "py",       "go",
    "kt",   "cc",    "cs",    "rb",    "sh",     "ex",     "fs",       "tsx",
    "jsx",  "cpp",   "hpp",   "php",   "zsh",    "sql",    "vue",      "lua",
    "zig",  "exs",   "clj",   "fsx",   "mdc",    "map",    "java",     "bash",
    "dart", "swift", "scala", "cmake", "svelte", "gradle", "makefile", "dockerfile"};

struct MimeRow {
  std::string_view kind;
  std::string_view ext;  // empty: any extension of the kind
  std::string_view mime;
};

// Kinds and extensions without a row are "application/octet-stream".
constexpr std::array<MimeRow, 31> kMimeTable = {{
    {"image", "png", "image/png"},
    {"image", "jpg", "image/jpeg"},
    {"image", "jpeg", "image/jpeg"},
    {"image", "gif", "image/gif"},
    {"image", "svg", "image/svg+xml"},
    {"image", "bmp", "image/bmp"},
    {"image", "ico", "image/x-icon"},
    {"image", "webp", "image/webp"},
    {"image", "avif", "image/avif"},
    {"video", "mp4", "video/mp4"},
    {"video", "mov", "video/quicktime"},
    {"video", "webm", "video/webm"},
    {"audio", "mp3", "audio/mpeg"},
    {"audio", "wav", "audio/wav"},
    {"audio", "ogg", "audio/ogg"},
    {"pdf", "", "application/pdf"},
    {"markdown", "", "text/markdown"},
    {"html", "", "text/html"},
    {"css", "", "text/css"},
    {"csv", "tsv", "text/tab-separated-values"},
    {"csv", "csv", "text/csv"},
    {"json", "", "application/json"},
    {"config", "", "text/plain"},
    {"code", "", "text/plain"},
    {"text", "", "text/plain"},
    {"docx", "", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"odf", "odt", "application/vnd.oasis.opendocument.text"},
    {"odf", "ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odf", "odp", "application/vnd.oasis.opendocument.presentation"},
}};

constexpr std::string_view kOctetStream = "application/octet-stream";

std::string os_error_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// What a reader decided about the content: its kind and type and, for a text, the text; the
// file's own members are filled by the caller.
FileReadResult refused(std::string_view kind, std::string_view mime, std::string error,
                       bool truncated = false) {
  return {.kind = std::string(kind),
          .mime = std::string(mime),
          .truncated = truncated,
          .error = std::move(error)};
}

FileReadResult streamed(std::string_view kind, std::string_view mime) {
  return {.kind = std::string(kind), .mime = std::string(mime), .stream = true};
}

// At most the text window from the start of the file.
std::expected<FileReadResult, std::string> text_window(int fd, std::uint64_t size,
                                                       std::string_view kind,
                                                       std::string_view mime) {
  // The read stops at the window, so a file of several gigabytes costs no more memory here than
  // one of 2 MiB.
  auto read = core::fs::read_up_to(fd, kTextWindowBytes);
  if (!read) return std::unexpected(read_error_text(read.error()));
  std::string bytes = std::move(*read);
  if (!bytes.empty()) {
    // A few NUL bytes are tolerated, up to one in fifty. In 1000 bytes 20 pass and 21 refuse the
    // file; below 50 bytes the quotient is 0, so a single NUL is enough.
    const auto nuls = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\0'));
    if (nuls > bytes.size() / 50) {
      return refused("binary", kOctetStream, "binary file (no text preview)");
    }
  }
  // Decided from the size in the status, since a full window alone can't tell whether more
  // follows: 2097152 bytes are a whole file, 2097153 are truncated.
  const bool truncated = size > kTextWindowBytes;
  // A UTF-8 character has at most four bytes, so a cut leaves at most three of them. In a
  // truncated window up to three bytes after the valid prefix are put down to the cut; in a whole
  // file one such byte already sets `lossy`.
  const std::size_t valid = core::text::valid_utf8_prefix(bytes);
  // A character the window cuts short at its end is the window's doing, not the file's.
  const bool lossy = truncated ? bytes.size() - valid > 3 : valid < bytes.size();
  return FileReadResult{.kind = std::string(kind),
                        .mime = std::string(mime),
                        .text = core::text::lossy_utf8(bytes),
                        .truncated = truncated,
                        .lossy = lossy};
}

}  // namespace

std::uint64_t file_mtime_ms(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return mtime_ms_of(st);
}

std::uint64_t mtime_ms_of(const struct stat& st) {
  // A negative second count would wrap to a huge value in the unsigned cast below.
  if (st.st_mtim.tv_sec < 0) return 0;
  // Seconds and nanoseconds are scaled apart and the rest below a millisecond is dropped: 1 s and
  // 500,999,999 ns give 1500.
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::string read_error_text(int os_error) {
  return "read: " + os_error_text(os_error);
}

std::optional<std::string> final_component_name(const fs::path& path) {
  // Walks forward and keeps the last component that counts. A trailing slash yields an empty
  // component, so "a/b/" and "a/b/." both give "b". A ".." is kept as the last one, so "a/b/.."
  // gives nothing rather than "b".
  std::optional<std::string> last;
  for (const auto& part : path) {
    const std::string& s = part.native();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  if (!last || *last == ".." || *last == "/") return std::nullopt;
  return core::text::lossy_utf8(*last);
}

std::string file_extension(std::string_view name) {
  if (name == "..") return {};
  const auto dot = name.rfind('.');
  // "archive.tar.gz" gives "gz", ".profile" gives nothing because its dot comes first, and
  // "notes." passes here but has an empty extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view ext = name.substr(dot + 1);
  if (!core::text::is_valid_utf8(ext)) return {};
  return fs_browser::to_lower_unicode(ext);
}

std::string_view preview_kind(std::string_view ext) {
  // Expects the extension as file_extension returns it: "PNG" would match no row and end up as
  // "text".
  for (const auto& row : kind_table()) {
    if (std::find(row.extensions.begin(), row.extensions.end(), ext) != row.extensions.end())
      return row.kind;
  }
  if (std::find(kCodeExtensions.begin(), kCodeExtensions.end(), ext) != kCodeExtensions.end())
    return "code";
  return "text";
}

std::string_view preview_mime(std::string_view kind, std::string_view ext) {
  // The first matching row wins, so a row with an empty extension must not stand before a specific
  // row of the same kind. "mkv" is a video without a row and therefore gets the octet-stream type.
  auto matches = [&](const MimeRow& row) {
    return row.kind == kind && (row.ext.empty() || row.ext == ext);
  };
  const auto row = std::find_if(kMimeTable.begin(), kMimeTable.end(), matches);
  return row == kMimeTable.end() ? kOctetStream : row->mime;
}

std::expected<FileReadResult, std::string> read_file_for_preview(const fs::path& path,
                                                                 std::string relative_path) {
  // The status comes before the open so that a FIFO or a device found at the path is not opened at
  // all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("stat: " + os_error_text(errno));
  core::fs::UniqueFd fd;
  if (S_ISREG(st.st_mode)) {
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the stat;
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    fd = core::fs::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected("open: " + os_error_text(errno));
    // The path may name another file by now, so the status is taken again from the descriptor.
    // Size and modification time then belong to the file that is read.
    auto opened = core::fs::status_of(fd.get());
    if (!opened) return std::unexpected("stat: " + os_error_text(opened.error()));
    st = *opened;
  }
  // The callee borrows the descriptor; `fd` keeps ownership and has to outlive the call.
  return read_opened_for_preview(fd.get(), st, path, std::move(relative_path));
}

std::expected<FileReadResult, std::string> read_opened_for_preview(int fd, const struct stat& st,
                                                                   const fs::path& path,
                                                                   std::string relative_path) {
  // The fallback copies `relative_path`, so this must stay ahead of the move near the end.
  std::string name = final_component_name(path).value_or(relative_path);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string ext = file_extension(name);
  const std::string_view kind = preview_kind(ext);
  const std::string_view mime = preview_mime(kind, ext);

  FileReadResult result;
  if (kind == "image" || kind == "video" || kind == "audio") {
    result = streamed(kind, mime);
  } else if (kind == "pdf" || kind == "docx" || kind == "xlsx" || kind == "pptx" || kind == "odf") {
    // The limit itself is still accepted: 41943040 bytes are streamed, one more is refused and
    // marked truncated.
    if (size > kDocumentLimitBytes) {
      const std::string_view what = kind == "pdf" ? "pdf" : "office";
      result = refused(kind, mime,
                       "file too large for in-app " + std::string(what) + " preview (>" +
                           std::to_string(kDocumentLimitBytes) + " bytes)",
                       /*truncated=*/true);
    } else {
      result = streamed(kind, mime);
    }
  } else if (kind == "font" || kind == "archive") {
    result = refused(kind, mime, "no inline preview for this format");
  } else if (kind == "office_legacy") {
    // The kind is reported as "binary", but the MIME type was looked up under "office_legacy",
    // which has no row, so it is the octet-stream type.
    result = refused("binary", mime,
                     "legacy .doc/.xls/.ppt is not supported \u2014 save as .docx/.xlsx/.pptx to "
                     "preview");
  } else {
    // A text kind needs a descriptor to read from. Without one the answer is the error that
    // reading a directory gives.
    if (fd < 0) return std::unexpected(read_error_text(EISDIR));
    auto text = text_window(fd, size, kind, mime);
    if (!text) return std::unexpected(text.error());
    result = std::move(*text);
  }
  result.relative_path = std::move(relative_path);
  result.name = std::move(name);
  result.absolute_path = core::text::lossy_utf8(path.native());
  result.size = size;
  result.mtime_ms = mtime_ms_of(st);
  return result;
}

}  // namespace vorrel::files
