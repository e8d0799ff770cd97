/*
 * Finds a session's media files and serves their bytes in chunks. A session id leads through the
 * stored index to two optional folders, the CLI session's and the project's, and relative
 * references are looked up in them; each file found is granted through path_scope and described as
 * an attachment. Reads by path take a separate way: the info and chunk commands both pass the path
 * through one resolver, which checks roots, file type and the secret-file refusal before size or
 * bytes are given out. No state is kept here between calls, so every command checks its input
 * afresh.
 */
#include "session_api/session_media.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "core/app.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "session_api/cli_sessions/texts.hpp"
#include "settings/file.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"
#include "store/session_id.hpp"
#include "store/sessions_index.hpp"
#include "store/store_files.hpp"

namespace vorrel::session_media {
namespace {

namespace fs = std::filesystem;

// The application's secret-bearing files (keys, tokens, files written under a lock) are never
// media, whatever path or link names them: the same refusal set as the file commands.
bool is_secret_bearing(const fs::path& canonical, const struct stat* st) {
  return store::StoreFiles::current().covers(canonical, st);
}

// The roots check comes before the first stat, so a path outside the roots gets path_not_allowed
// whether or not a file exists there. Errors are plain strings whose prefix, read_failed or
// path_not_allowed, tells the two kinds apart.
std::expected<fs::path, std::string> resolve_media_read_path(std::string_view raw) {
  const std::string path(core::text::trim_unicode(raw));
  if (path.empty()) return std::unexpected(std::string("read_failed: missing path"));
  if (!path_scope::is_within_allowed_roots(path))
    return std::unexpected(std::string("path_not_allowed"));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(std::string("read_failed: file not found"));
  auto canonical = path_scope::ensure_path_allowed(path);
  if (!canonical) return std::unexpected(std::string("path_not_allowed"));
  // This overwrites the first stat's result, so the type and secret checks below judge the
  // resolved path that is returned, not the spelling that came in.
  if (::stat(canonical->c_str(), &st) != 0)
    return std::unexpected(std::string("read_failed: file not found"));
  if (!S_ISREG(st.st_mode))
    return std::unexpected("read_failed: not a regular file: " + canonical->string());
  if (is_secret_bearing(*canonical, &st)) return std::unexpected(std::string("path_not_allowed"));
  return *canonical;
}

}  // namespace

// Both folders are optional, and an unknown session gives both empty rather than an error. The
// project is looked up first because its folder is passed on as the working directory when the CLI
// session's folder is searched for.
SessionMediaRoots session_media_roots(std::string_view session_id) {
  SessionMediaRoots roots;
  const auto rows = store::load_sessions_index();
  const auto row = std::find_if(rows.begin(), rows.end(),
                                [&](const store::SessionMeta& r) { return r.id == session_id; });
  if (row == rows.end()) return roots;
  if (row->project_id) {
    for (const auto& p : store::load_projects())
      if (p.id == *row->project_id) {
        roots.project_dir = p.path;
        break;
      }
  }
  if (row->agent_session_id) {
    const auto settings = store::load_settings();
    // The id becomes a path component: only a plain name is looked up.
    if (store::is_valid_session_id(*row->agent_session_id)) {
      // A view into roots.project_dir: that string must stay unchanged until the lookup below
      // returns.
      std::optional<std::string_view> cwd;
      if (roots.project_dir) cwd = *roots.project_dir;
      roots.cli_session_dir = cli_sessions::find_cli_session_dir(*row->agent_session_id, cwd,
                                                                 settings.session_data_mode);
    }
  }
  return roots;
}

// Works in two stages: the text of the reference is checked first, then what it names on disk. For
// example "././img/./a.png" loses both leading "./", skips the inner ".", and becomes
// base/img/a.png. Any ".." is refused, even in "a/../b.png", which would stay inside the folder.
std::optional<fs::path> resolve_relative_media_path(const fs::path& base,
                                                    std::string_view reference) {
  std::string_view rest = core::text::trim_unicode(reference);
  while (rest.starts_with("./")) rest.remove_prefix(2);
  // Tested after the "./" prefixes are gone, since ".//etc/x" turns into the absolute "/etc/x"
  // only then.
  if (rest.empty() || rest.front() == '/') return std::nullopt;
  fs::path relative;
  for (const auto& part : fs::path(std::string(rest))) {
    if (part.empty() || part == ".") continue;
    if (part == ".." || part.has_root_directory()) return std::nullopt;
    relative /= part;
  }
  // A reference such as "." leaves no parts, and joining nothing would name the base folder
  // itself.
  if (relative.empty()) return std::nullopt;
  const fs::path joined = base / relative;
  std::error_code ec;
  if (!fs::is_regular_file(joined, ec)) return std::nullopt;
  // A link inside the folder may point anywhere: only what resolves inside it is given out.
  const auto canonical_base = path_scope::canonical_form(base);
  const auto canonical = path_scope::canonical_form(joined);
  if (!canonical_base || !canonical || !path_scope::contains(*canonical_base, *canonical))
    return std::nullopt;
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || is_secret_bearing(*canonical, &st))
    return std::nullopt;
  // The joined path is returned, not the canonical one, so a link keeps the name the reference
  // used.
  return joined;
}

// The extension is whatever follows the last dot, in any ASCII case: "/x/Clip.MP4" gives "mp4" and
// so video/mp4. Without a dot the whole text is compared, so a bare "mp4" matches too. A dot in a
// folder name, as in "a.b/file", yields "b/file", which matches nothing and falls to the generic
// type.
std::string_view media_mime_for_path(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string ext =
      core::text::ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"mp4", "video/mp4"},        {"m4v", "video/mp4"},   {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"}, {"webm", "video/webm"}, {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},        {"ogg", "audio/ogg"},   {"oga", "audio/ogg"},
      {"m4a", "audio/mp4"},        {"aac", "audio/aac"},   {"flac", "audio/flac"},
      {"png", "image/png"},        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},        {"webp", "image/webp"}, {"svg", "image/svg+xml"},
      {"bmp", "image/bmp"},        {"heic", "image/heic"}, {"avif", "image/avif"},
      {"pdf", "application/pdf"},
  };
  for (const auto& [e, type] : kTypes)
    if (e == ext) return type;
  return "application/octet-stream";
}

commands::Answer<std::optional<std::string>> session_media_root_command(SessionIdArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) return std::unexpected(ok.error());
  const auto roots = session_media_roots(a.id);
  // Having no CLI session folder is a normal, empty answer; the error is kept for a malformed id.
  if (!roots.cli_session_dir) return std::nullopt;
  return core::text::lossy_utf8(roots.cli_session_dir->native());
}

// References that resolve nowhere are left out without an error, so the answer can be shorter than
// the request and must not be matched to it by position. The CLI session's folder wins when both
// folders hold the same relative path.
commands::Answer<std::vector<core::records::MessageAttachment>>
session_resolve_relative_media_command(ResolveRelativeMediaArgs a) {
  if (auto ok = store::check_session_id(a.id); !ok) return std::unexpected(ok.error());
  const auto roots = session_media_roots(a.id);
  std::vector<core::records::MessageAttachment> out;
  if (!roots.cli_session_dir && !roots.project_dir) return out;
  // Duplicates are judged by the resulting path text: "a.png" and "./a.png" give one entry, while
  // two differently named links to one file give two.
  std::set<std::string> seen;
  for (const auto& reference : a.relatives) {
    std::optional<fs::path> found;
    if (roots.cli_session_dir)
      found = resolve_relative_media_path(*roots.cli_session_dir, reference);
    if (!found && roots.project_dir)
      found = resolve_relative_media_path(*roots.project_dir, reference);
    if (!found) continue;
    path_scope::grant_user_path(found->native());
    std::string text = core::text::lossy_utf8(found->native());
    if (!seen.insert(text).second) continue;
    const fs::path name = found->filename();
    std::string shown = name.empty() ? text : core::text::lossy_utf8(name.native());
    out.push_back({.path = std::move(text), .name = std::move(shown), .is_dir = false});
  }
  return out;
}

commands::Answer<MediaServerEndpoint> media_server_endpoint_command(App& app) {
  auto endpoint = app.states().get<MediaServerEndpoint>();
  if (!endpoint) return std::unexpected(std::string("media server not running"));
  return *endpoint;
}

commands::Answer<core::records::MediaFileInfo> media_file_info_command(MediaPathArgs a) {
  auto path = resolve_media_read_path(a.path);
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0)
    return std::unexpected("read_failed: stat: " + core::fs::error_text(errno));
  // A file of exactly kMaxMediaBytes still passes, as it does in the chunk command.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxMediaBytes)
    return std::unexpected(std::string("read_failed: file too large"));
  const std::string name = path->filename().native();
  // Name and type come from the resolved path, so a link is described by its target. A name that
  // is not valid UTF-8 is replaced by the fixed one below.
  return core::records::MediaFileInfo{
      .bytes = static_cast<std::uint64_t>(st.st_size),
      .mime = std::string(media_mime_for_path(path->native())),
      .name = !name.empty() && core::text::is_valid_utf8(name) ? name : "wallpaper"};
}

// Each call opens, checks and seeks anew, so the caller advances the offset itself. The length is
// bounded before anything is opened, which also bounds the buffer allocated below.
Result media_read_file_chunk_command(MediaChunkArgs a) {
  if (a.length < 1 || a.length > kMaxChunkBytes)
    return std::unexpected(std::string("read_failed: invalid chunk length"));
  auto path = resolve_media_read_path(a.path);
  if (!path) return std::unexpected(path.error());
  // A path swapped for a FIFO or a device after the check never stalls the read.
  auto opened = core::fs::open_regular_file(*path);
  if (!opened)
    return std::unexpected(
        (opened.error().not_regular() ? "read_failed: " : "read_failed: open: ") +
        opened.error().text);
  const int fd = opened->get();
  // Taken from the descriptor, so the size and identity used from here on belong to the file that
  // is actually read.
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return std::unexpected("read_failed: stat: " + core::fs::error_text(errno));
  // The file opened may have been swapped for a link to a secret after the path was checked.
  if (is_secret_bearing(*path, &st)) return std::unexpected(std::string("path_not_allowed"));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxMediaBytes) return std::unexpected(std::string("read_failed: file too large"));
  // An offset equal to the size is an error, not an empty chunk: callers must stop at the size,
  // and an empty file has no valid offset.
  if (a.offset >= size) return std::unexpected(std::string("read_failed: invalid chunk offset"));
  // The last chunk is cut to what remains: size 2500, offset 2000 and length 1000 give 500 bytes.
  // The subtraction cannot wrap, because the offset was just found to be below the size.
  const std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(a.length, size - a.offset));
  if (::lseek(fd, static_cast<off_t>(a.offset), SEEK_SET) < 0)
    return std::unexpected("read_failed: seek: " + core::fs::error_text(errno));
  std::vector<std::uint8_t> bytes(n);
  // One read may return less than asked, so the loop goes on until n bytes are in. An end of file
  // before that means the file shrank after the fstat; the call then fails instead of returning a
  // buffer padded with zeros.
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, bytes.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0)
      return std::unexpected(
          "read_failed: short read: " +
          (r < 0 ? core::fs::error_text(errno) : std::string("unexpected end of file")));
    got += static_cast<std::size_t>(r);
  }
  return Json::binary(std::move(bytes));
}

}  // namespace vorrel::session_media
