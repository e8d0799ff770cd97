/*
 * Lists the memory files beneath the agent home's `memory` folder, deletes one on request, and
 * masks secrets in text taken from them. A listing resolves the project folder, gathers the names
 * and paths that may identify it, and walks the workspace folders and their `sessions` subfolders,
 * passing each file through one function that drops links leading outside. Matching is decided for
 * a whole workspace folder, and sorting and filtering come after the walk. Deletion trusts none of
 * this: it resolves the given path against the root again before removing anything.
 */
#include "agent_options/memory_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "agent_options/scaffold_file.hpp"
#include "core/fs.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/redact.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"

namespace vorrel::agent_memory {

namespace fs = std::filesystem;
using commands::Json;

namespace {

// Enough for the preview below, as 400 UTF-8 characters take at most 1600 bytes, and a file's size
// does not change the cost.
constexpr std::size_t kPreviewBytes = 8192;
constexpr std::size_t kPreviewChars = 400;
// Project paths are looked for in the first 20 lines of the first 2048 characters.
constexpr std::size_t kHeadChars = 2048;
constexpr std::size_t kHeadLines = 20;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

struct FileStat {
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  bool regular = false;
  bool directory = false;
};

// Follows links, so a link to a regular file reports its target's size and time. Nullopt covers a
// missing file and a broken link alike.
std::optional<FileStat> stat_following(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStat out{.size = static_cast<std::uint64_t>(st.st_size),
               .regular = S_ISREG(st.st_mode),
               .directory = S_ISDIR(st.st_mode)};
  // A time before 1970 stays 0, since its negative seconds would wrap as unsigned. 5 seconds and
  // 250000000 nanoseconds give 5250.
  if (st.st_mtim.tv_sec >= 0)
    out.mtime_ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                   static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  return out;
}

// An empty preview stands for an index file, a binary one, an unreadable one or an empty one; none
// of these is an error.
std::string preview_of(const fs::path& file, std::string_view kind) {
  if (kind == "index") return {};
  const auto name = file.filename().native();
  // The suffix test needs a valid UTF-8 name; with any other name the null-byte test below still
  // catches binary content.
  if (core::text::is_valid_utf8(name) && is_binary_name(core::text::ascii_lower(name))) return {};
  auto bytes = read_file_start(file, kPreviewBytes);
  if (!bytes || bytes->find('\0') != std::string::npos) return {};
  const auto text = core::text::lossy_utf8(*bytes);
  auto preview = core::text::truncate_chars(text, kPreviewChars);
  // The count is taken over the decoded start of the file, so the ellipsis shows that more than
  // 400 characters were read.
  if (core::text::char_count(text) > kPreviewChars) preview += kEllipsis;
  return redact_memory_text(preview);
}

// A file that resolves outside the store (a link pointing elsewhere) is no memory file.
bool resolves_inside(const fs::path& canonical_root, const fs::path& file) {
  std::error_code ec;
  const auto resolved = fs::canonical(file, ec);
  // The root itself is excluded as well, and a file that fails to resolve counts as outside.
  return !ec && path_scope::contains(canonical_root, resolved) && resolved != canonical_root;
}

// Names that begin with a dot are left out of the listing.
bool visible_name(std::string_view name) {
  return !name.empty() && name.front() != '.';
}

// An error ends the walk and keeps what was gathered so far; a folder that cannot be opened gives
// an empty list. The order is whatever the file system yields.
std::vector<fs::path> children_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  return out;
}

// Turns a folder name into a slug, one output character for each character read: `My App_2`
// becomes `my-app_2`, and an accented letter becomes a single dash although it takes two bytes.
std::string slug_from_dir_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(name, i, len);
    i += len;
    // The ASCII test comes first, so std::isalnum gets a value it is defined for.
    if (cp < 0x80 && std::isalnum(static_cast<unsigned char>(cp)))
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(cp)));
    else if (cp == U'_')
      out += '_';
    else
      out += '-';
  }
  return out;
}

// Answers nullopt when git cannot be started, fails or runs past the deadline; the project is then
// recognised without its remote.
std::optional<std::string> git_origin(const fs::path& cwd) {
  core::process::Command command{
      .program = "git", .args = {"remote", "get-url", "origin"}, .cwd = cwd};
  platform::paths::ensure_home_env(command);
  // An inherited GIT_DIR would make git answer for another repository than the one at cwd.
  core::process::forget_git_repository_env(command);
  auto run = core::process::run(command, {.deadline = std::chrono::seconds(15)});
  if (!run || !run->success()) return std::nullopt;
  return core::text::lossy_utf8(run->out);
}

// Empty pieces are dropped, so `/a//b/` gives `a` and `b`.
std::vector<std::string> split_nonempty(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find(sep, start);
    // With no separator left, end becomes the size and start then moves past it, which ends the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Collects what a memory file says about its project: the text after a known heading, and lines
// that are an absolute path by themselves.
std::vector<std::string> declared_paths(std::string_view head) {
  std::vector<std::string> out;
  auto lines = core::text::split_lines(head);
  if (lines.size() > kHeadLines) lines.resize(kHeadLines);
  for (auto raw : lines) {
    const std::string line(core::text::trim_unicode(raw));
    bool heading = false;
    for (std::string_view h : {"# Project Memory", "# Workspace Memory", "# Project memory"}) {
      if (!line.starts_with(h)) continue;
      heading = true;
      // What follows the heading may begin with dashes or colons: `# Project Memory: /work/app`
      // gives `/work/app`.
      std::string_view rest = core::text::trim_unicode(std::string_view(line).substr(h.size()));
      // Repeats until no mark is left at the front, so a double dash goes too.
      for (bool stripped = true; stripped;) {
        stripped = false;
        for (std::string_view mark : {"\xE2\x80\x93", "\xE2\x80\x94", ":", "-"}) {
          if (rest.starts_with(mark)) {
            rest.remove_prefix(mark.size());
            stripped = true;
          }
        }
      }
      rest = core::text::trim_unicode(rest);
      if (!rest.empty()) out.emplace_back(rest);
      break;
    }
    // More than two characters also means that line[1] below exists.
    if (heading || core::text::char_count(line) <= 2) continue;
    // Accepts a leading slash or a drive letter with a colon, such as `C:`.
    const bool absolute = line.front() == '/' ||
                          (line[1] == ':' && std::isalpha(static_cast<unsigned char>(line[0])));
    if (absolute && std::find(out.begin(), out.end(), line) == out.end()) out.push_back(line);
  }
  return out;
}

// Matches in both directions: a declared `/work/app` fits a project at `/work/app/src` as well as
// one at `/work`. The added slash keeps `/work/app2` from matching.
bool declared_match(const std::vector<std::string>& declared, const std::string& cwd_key) {
  for (const auto& d : declared) {
    const auto key = normalize_path_key(d);
    if (key == cwd_key || cwd_key.starts_with(key + "/") || key.starts_with(cwd_key + "/"))
      return true;
  }
  return false;
}

// The candidates must already be in lower case. A folder `App-1f2e` matches the candidate `app`,
// while `apple` does not, because a dash must follow.
bool candidate_match(const std::string& folder, const std::vector<std::string>& candidates) {
  const auto lowered = core::text::ascii_lower(folder);
  for (const auto& c : candidates) {
    // An empty candidate would match any folder name that starts with a dash.
    if (c.empty()) continue;
    if (lowered == c || lowered.starts_with(c + "-")) return true;
  }
  return false;
}

std::optional<std::string> memory_head(const fs::path& file) {
  // Written by the agent: may be a folder, or fail to read.
  const auto text = core::fs::read_file(file);
  // Without a usable head the folder can still match by its name.
  if (!text || !core::text::is_valid_utf8(*text)) return std::nullopt;
  return core::text::truncate_chars(*text, kHeadChars);
}

// The position in this list is the sort order; an unknown kind gets 5 and sorts last.
int kind_rank(std::string_view kind) {
  constexpr std::array<std::string_view, 5> order{"global", "workspace", "session", "index",
                                                  "other"};
  return static_cast<int>(std::find(order.begin(), order.end(), kind) - order.begin());
}

}  // namespace

// The comparison is case-sensitive. The prefix test also covers companions such as
// `index.sqlite-journal`.
bool is_index_name(std::string_view name) {
  return name.starts_with("index.sqlite") || name.ends_with(".sqlite") ||
         name.ends_with(".sqlite-wal") || name.ends_with(".sqlite-shm");
}

// Expects a name already in lower case.
bool is_binary_name(std::string_view lowered) {
  for (auto tail : {".sqlite", ".sqlite-wal", ".sqlite-shm", ".db", ".bin"})
    if (lowered.ends_with(tail)) return true;
  return false;
}

// Makes one successful read, so the result may be shorter than the limit; nullopt means the file
// could not be opened or read.
std::optional<std::string> read_file_start(const fs::path& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting when the path is a named pipe without a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string buffer(limit, '\0');
  ssize_t got = 0;
  // A read interrupted by a signal before any data arrived is tried again.
  do {
    got = ::read(fd, buffer.data(), limit);
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

// Compares whole components: beneath `/a/b`, `/a/b/c.md` gives `c.md`, while `/a/bc/x.md` is not
// beneath it and comes back as the full path.
std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  // The components of `base`, compared as they stand, then the rest of `path`.
  auto p = path.begin();
  bool below = true;
  for (auto b = base.begin(); below && b != base.end(); ++b) {
    below = p != path.end() && *b == *p;
    if (below) ++p;
  }
  std::string out;
  if (below) {
    for (; p != path.end(); ++p) {
      if (!out.empty()) out += '/';
      out += p->native();
    }
  } else {
    out = path.native();
  }
  // Decoding comes after the joining, so the comparison above works on the raw names.
  out = core::text::lossy_utf8(out);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Gives paths one spelling for comparison: `C:\Work\App\` becomes `c:/work/app`, and a lone `/` is
// kept.
std::string normalize_path_key(std::string_view path) {
  std::string key(core::text::trim_unicode(path));
  std::replace(key.begin(), key.end(), '\\', '/');
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return core::text::ascii_lower(key);
}

// The depth decides the kind: `MEMORY.md` is global, `app/MEMORY.md` is workspace with the slug
// `app`, `app/sessions/x.md` is session, and anything deeper is other.
std::pair<std::string, std::optional<std::string>> classify_relative_path(std::string_view rel) {
  std::string text(rel);
  std::replace(text.begin(), text.end(), '\\', '/');
  const auto parts = split_nonempty(text, '/');
  switch (parts.size()) {
    case 0:
      return {"other", std::nullopt};
    case 1:
      return {parts[0] == "MEMORY.md" ? "global" : "other", std::nullopt};
    case 2:
      if (parts[1] == "MEMORY.md") return {"workspace", parts[0]};
      if (is_index_name(parts[1])) return {"index", parts[0]};
      return {"other", parts[0]};
    case 3:
      return {parts[1] == "sessions" ? "session" : "other", parts[0]};
    default:
      return {"other", parts[0]};
  }
}

// Adds nothing for a missing file, a folder or a link leading outside the store, so callers may
// pass paths untested.
void push_file_entry(std::vector<MemoryEntry>& entries, const fs::path& root,
                     const fs::path& canonical_root, const fs::path& file, bool matched,
                     Previews previews) {
  const auto st = stat_following(file);
  if (!st || !st->regular) return;
  if (!resolves_inside(canonical_root, file)) return;
  MemoryEntry e;
  e.path = scaffold_file::display(file);
  // Measured from the root as written, not the resolved one, because the listing builds file paths
  // from that spelling.
  e.relative_path = relative_slash_path(root, file);
  e.name = file.has_filename() ? scaffold_file::display(file.filename()) : e.relative_path;
  auto [kind, slug] = classify_relative_path(e.relative_path);
  e.kind = std::move(kind);
  e.workspace_slug = std::move(slug);
  if (previews == Previews::read) e.preview = preview_of(file, e.kind);
  e.size = st->size;
  e.mtime_ms = st->mtime_ms;
  e.matched = matched;
  entries.push_back(std::move(e));
}

// Turns a git remote into lower-case names to compare with folders: `host:Team/App.git` gives
// `team-app`, `app` and `team/app`; no owner or no repository gives an empty list.
std::vector<std::string> remote_candidates(std::string_view output) {
  std::string remote(core::text::trim_unicode(output));
  while (!remote.empty() && remote.back() == '/') remote.pop_back();
  while (remote.ends_with(".git")) remote.resize(remote.size() - 4);
  std::string owner, repo;
  bool found = false;
  if (const auto colon = remote.find(':'); colon != std::string::npos) {
    const std::string_view after = std::string_view(remote).substr(colon + 1);
    if (after.find("://") == std::string_view::npos && after.find('/') != std::string_view::npos) {
      const auto pieces = split_nonempty(after, '/');
      if (pieces.size() >= 2) {
        owner = pieces[pieces.size() - 2];
        repo = pieces.back();
        found = true;
      }
    }
  }
  // For remotes without a usable part after a colon, such as a local path: `/srv/team/app` gives
  // the owner `team` and the repository `app`.
  if (!found) {
    const auto last = remote.rfind('/');
    if (last == std::string::npos || last == 0) return {};
    const auto before = std::string_view(remote).substr(0, last);
    const auto second = before.rfind('/');
    if (second == std::string_view::npos) return {};
    repo = remote.substr(last + 1);
    owner = std::string(before.substr(second + 1));
    if (owner.empty() || repo.empty() || owner.find(':') != std::string::npos) return {};
    // An owner with a dot may really be a host name, so `/my.host/app` gives no candidates.
    if (owner.find('.') != std::string::npos && std::count(before.begin(), before.end(), '/') < 2)
      return {};
  }
  if (owner.empty() || repo.empty()) return {};
  return {core::text::ascii_lower(owner + "-" + repo), core::text::ascii_lower(repo),
          core::text::ascii_lower(owner + "/" + repo)};
}

// The folder's own name comes first, then the names from its remote; outside a git repository the
// first may be the only one.
std::vector<std::string> slug_candidates(const fs::path& cwd) {
  std::vector<std::string> out;
  const auto name = cwd.filename();
  if (!name.empty() && name != "." && name != ".." && core::text::is_valid_utf8(name.native()))
    out.push_back(slug_from_dir_name(name.native()));
  if (auto remote = git_origin(cwd)) {
    auto more = remote_candidates(*remote);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Fills in the store's location even when the folder does not exist, so callers can show where it
// would be.
MemoryListing list_entries(const std::optional<std::string>& cwd_text, std::string_view mode,
                           Previews previews) {
  MemoryListing listing;
  const auto home = store::agent_home_dir(mode);
  const auto root = home / "memory";
  listing.vorrel_home = scaffold_file::display(home);
  listing.memory_root = scaffold_file::display(root);
  const auto root_stat = stat_following(root);
  listing.memory_root_exists = root_stat && root_stat->directory;

  std::optional<fs::path> cwd;
  // An empty text counts as no project, and the listing then covers the whole store.
  if (cwd_text && !cwd_text->empty()) {
    std::error_code ec;
    auto resolved = fs::canonical(*cwd_text, ec);
    // A folder that cannot be resolved is still compared as it was given.
    cwd = ec ? fs::path(*cwd_text) : resolved;
    listing.cwd = scaffold_file::display(*cwd);
  }
  // Leaving here spares starting git when there is nothing to compare with.
  if (!listing.memory_root_exists) return listing;

  std::vector<std::string> candidates;
  std::string cwd_key;
  if (cwd) {
    // Done once before the walk, since it runs a git process.
    candidates = slug_candidates(*cwd);
    cwd_key = normalize_path_key(scaffold_file::display(*cwd));
  }

  // Resolved once; a root that does not resolve holds no entries.
  std::error_code root_ec;
  const auto canonical_root = fs::canonical(root, root_ec);
  const auto push = [&](const fs::path& file, bool matched) {
    if (!root_ec) push_file_entry(listing.entries, root, canonical_root, file, matched, previews);
  };

  // The global file belongs to every project, so it is marked as matched and outlives the filter
  // at the end.
  push(root / "MEMORY.md", true);
  for (const auto& folder : children_of(root)) {
    const auto name = scaffold_file::display(folder.filename());
    if (!visible_name(name)) continue;
    const auto st = stat_following(folder);
    if (!st || !st->directory) continue;
    // Without a project to compare with, each folder counts as matched.
    bool matched = true;
    if (cwd) {
      // A folder belongs to the project when its MEMORY.md declares the path or when its name fits
      // a candidate.
      const auto head = memory_head(folder / "MEMORY.md");
      matched = (head && declared_match(declared_paths(*head), cwd_key)) ||
                candidate_match(name, candidates);
    }
    if (matched) listing.workspace_slugs.push_back(name);
    for (const auto& item : children_of(folder)) {
      const auto item_name = scaffold_file::display(item.filename());
      if (!visible_name(item_name)) continue;
      const auto item_stat = stat_following(item);
      if (!item_stat) continue;
      if (item_stat->regular) {
        // The files inherit the folder's result; `sessions` is the one subfolder entered, and one
        // level deep.
        push(item, matched);
      } else if (item_stat->directory && item.filename() == "sessions") {
        for (const auto& session : children_of(item))
          if (visible_name(scaffold_file::display(session.filename()))) push(session, matched);
      }
    }
  }
  // The file system's order is unspecified, so this makes the listing predictable: by kind, then
  // by path in lower case.
  std::stable_sort(listing.entries.begin(), listing.entries.end(),
                   [](const MemoryEntry& a, const MemoryEntry& b) {
                     const auto ra = kind_rank(a.kind), rb = kind_rank(b.kind);
                     if (ra != rb) return ra < rb;
                     return core::text::ascii_lower(a.relative_path) <
                            core::text::ascii_lower(b.relative_path);
                   });
  // With a project given, files of other workspaces are dropped here, after the sort, which keeps
  // the remaining order.
  if (cwd) std::erase_if(listing.entries, [](const MemoryEntry& e) { return !e.matched; });
  return listing;
}

// Answers with the resolved path that was removed, or with a refusal or failure text.
std::expected<std::string, std::string> delete_memory_file(std::string_view mode,
                                                           std::string_view path_text) {
  const std::string outside = "refusing to delete path outside memory store";
  const auto root = store::agent_home_dir(mode) / "memory";
  const fs::path given{std::string(path_text)};
  // Refused before anything is resolved, even when the path would end up inside the store.
  if (scaffold_file::has_dot_dot(given)) return std::unexpected(outside);
  std::error_code ec;
  const auto canonical_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(outside);
  const auto resolved = fs::canonical(given, ec);
  // A path that does not resolve gets the same refusal as one outside, and the root itself cannot
  // be named.
  if (ec || !path_scope::contains(canonical_root, resolved) || resolved == canonical_root)
    return std::unexpected(outside);
  const auto st = stat_following(resolved);
  if (!st || !st->regular) return std::unexpected(outside);

  const auto again = fs::canonical(given, ec);
  if (ec) return std::unexpected("cannot resolve path: " + ec.message());
  // Resolved anew: a link swapped in since the check must not lead the removal outside.
  if (!path_scope::contains(canonical_root, again) || again == canonical_root)
    return std::unexpected(outside);
  // Both paths are canonical here, so their components can be compared directly.
  const auto rel = relative_slash_path(canonical_root, again);
  const auto kind = classify_relative_path(rel).first;
  // Recognised kinds may go whatever their extension; of the others just Markdown and index files
  // may, so `app/notes.md` is removed and `app/notes.txt` is refused.
  if (kind == "other") {
    const auto name = again.filename().native();
    const auto lowered = core::text::ascii_lower(name);
    if (!core::text::is_valid_utf8(name) || !(lowered.ends_with(".md") || is_index_name(lowered)))
      return std::unexpected("refusing to delete non-memory file");
  }
  // Removed through descriptors beneath the root: a folder on the way swapped for a link since
  // the check cannot lead the removal outside.
  if (auto removed =
          core::fs::remove_file_beneath(canonical_root, again.lexically_relative(canonical_root));
      !removed) {
    // These codes say that a component was a link, was no folder or led out of the root, so they
    // get the refusal; other codes are reported as a failed deletion.
    const int code = removed.error();
    if (code == EXDEV || code == ELOOP || code == ENOTDIR || code == EINVAL)
      return std::unexpected(outside);
    return std::unexpected("delete failed: " + (code == ENOENT ? std::string("not found")
                                                               : core::fs::error_text(code)));
  }
  const auto shown = scaffold_file::display(again);
  logging::info(kLogTarget, "agent_memory: deleted " + shown);
  return shown;
}

// Joins the words with single spaces and drops space at both ends: a text of `a`, two line breaks
// and `b` gives `a b`.
std::string join_words(std::string_view text) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const auto cp = core::text::decode_utf8_at(text, i, len);
    if (core::text::is_unicode_space(cp)) {
      // A gap is noted only after the first word and written only before the next one, which is
      // why neither end gets a space.
      gap = !out.empty();
    } else {
      if (gap) out += ' ';
      gap = false;
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// A line recognised as a key with a value is masked as such; any other line is searched for tokens
// by their prefix.
std::string redact_line(std::string_view line) {
  if (auto masked = redact::mask_key_value(line, {.whole_line = true})) return std::move(*masked);
  return redact::mask_prefixed_tokens(std::string(line));
}

// Works line by line, because the key and value test judges one line at a time.
std::string redact_memory_text(std::string_view text) {
  std::string out;
  bool first = true;
  for (auto line : core::text::split_lines(text)) {
    if (!first) out += '\n';
    first = false;
    out += redact_line(line);
  }
  return out;
}

}  // namespace vorrel::agent_memory
