/*
 * Searches a project folder by file name, by content or both, and returns ordered hits with short
 * snippets. `run_search` normalises the request, turns down unsuitable folders with a soft-fail
 * result, then chooses an engine. Name searches use the folder walk; the others try `rg` first and
 * fall back to the walk when `ripgrep_search` gives no list. Both engines build hits through
 * `make_hit`, cut snippets with `match_snippet` and collect them in a `HitList` whose `truncated`
 * flag travels to the result. Offsets here count bytes while limits on snippets count characters,
 * so text is made valid UTF-8 before it is sliced.
 */
#include "files/codebase_search.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <set>
#include <span>
#include <system_error>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "files/preview.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"
#include "store/store_files.hpp"

namespace vorrel::project_codebase_search {

namespace fs = std::filesystem;
using core::text::ascii_lower;
using core::text::char_count;

namespace {

// Upper bound of a finished snippet in characters, the ellipses included.
constexpr std::size_t kSnippetChars = 160;
// With a 10-character ASCII query in a long line the snippet is 1 ellipsis + 48 + 10 + 64 + 1
// ellipsis = 124 characters, so the bound of 160 only matters for longer queries.
constexpr std::size_t kCharsBefore = 48;
constexpr std::size_t kMaxCharsAfter = 64;
constexpr std::string_view kEllipsis = "\u2026";

// Folders that content search through `rg` never enters, and files it never reads.
constexpr std::array<std::string_view, 16> kRipgrepExcludes = {
    "!node_modules/**", "!.git/**", "!target/**", "!dist/**", "!build/**", "!.next/**",
    "!vendor/**",       "!*.png",   "!*.jpg",     "!*.jpeg",  "!*.gif",    "!*.webp",
    "!*.mp4",           "!*.woff*", "!*.pdf",     "!*.zip"};

// Files that hold credentials: never read, wherever they lie (the walk checks the same names).
constexpr std::array<std::string_view, 5> kSecretExcludes = {
    "!auth.json", "!secrets.json", "!channel-secrets.json", "!.env", "!.env.*"};

// Folders the walk never enters (besides every folder whose name starts with ".").
constexpr std::array<std::string_view, 12> kSkippedDirs = {
    "out",    "dist",   "venv",     "Pods",        "build",       "repos",
    "target", "vendor", "coverage", "__pycache__", "DerivedData", "node_modules"};

// Media, archives, fonts, binaries and databases: never read for content by the walk.
constexpr std::array<std::string_view, 44> kBinaryExtensions = {
    ".png",   ".jpg",  ".jpeg",  ".gif",    ".webp", ".ico",  ".bmp",  ".mp4",   ".mov",
    ".avif",  ".webm", ".mkv",   ".mp3",    ".wav",  ".ogg",  ".m4a",  ".flac",  ".pdf",
    ".zip",   ".gz",   ".tgz",   ".bz2",    ".7z",   ".rar",  ".woff", ".woff2", ".ttf",
    ".otf",   ".eot",  ".dylib", ".so",     ".dll",  ".exe",  ".bin",  ".o",     ".a",
    ".class", ".pyc",  ".pyo",   ".sqlite", ".db",   ".wasm", ".icns", ".lock"};

// Continuation bytes have the bit pattern 10xxxxxx, so 0x80 to 0xBF; a byte outside that range
// starts a character.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Byte length of the UTF-8 scalar starting at `i` (the text is valid UTF-8).
std::size_t char_len_at(std::string_view s, std::size_t i) {
  // The first byte is taken without a test, so the result is at least 1 and loops that step by it
  // make progress.
  std::size_t j = i + 1;
  while (j < s.size() && is_continuation(s[j])) ++j;
  return j - i;
}

// Expects exactly one character: trimming leaves nothing of it only when it is white space. An
// empty view would count as white space too.
bool is_white_space(std::string_view one_char) {
  return core::text::trim_unicode(one_char).empty();
}

// Runs of white space become single spaces; leading and trailing white space goes.
std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The space is held back until another visible character arrives, which is what drops trailing
  // white space. "  a \n b " becomes "a b".
  bool pending_space = false;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = char_len_at(s, i);
    const std::string_view c = s.substr(i, len);
    if (is_white_space(c)) {
      // Stays false while nothing has been written, so leading white space leaves no space behind.
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(c);
    }
    i += len;
  }
  return out;
}

// Byte offset where the last `n` characters of `s` begin, and whether more characters precede.
std::pair<std::size_t, bool> last_chars(std::string_view s, std::size_t n) {
  // Steps back over whole characters. For "aé" (3 bytes) and `n` = 1 it skips the continuation
  // byte and answers {1, true}, since "a" still precedes.
  std::size_t pos = s.size();
  std::size_t taken = 0;
  while (pos > 0 && taken < n) {
    --pos;
    while (pos > 0 && is_continuation(s[pos])) --pos;
    ++taken;
  }
  return {pos, pos > 0};
}

// Byte length of the first `n` characters of `s`, and whether more characters follow.
std::pair<std::size_t, bool> first_chars(std::string_view s, std::size_t n) {
  // The counterpart of `last_chars`: for "éa" and `n` = 1 it answers {2, true}, two bytes for one
  // character. With `n` = 0 the flag just tells whether `s` holds anything.
  std::size_t pos = 0;
  for (std::size_t taken = 0; pos < s.size() && taken < n; ++taken) pos += char_len_at(s, pos);
  return {pos, pos < s.size()};
}

// Follows symbolic links, so type and size are those of the target. Any failure, a missing file
// included, gives an empty value.
std::optional<struct stat> stat_following(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::string lossy(const fs::path& path) {
  return core::text::lossy_utf8(path.native());
}

// The path below `base` with "/" separators, or the whole path when it is not below it.
std::string relative_slash_path(const fs::path& base, const fs::path& path) {
  // This text is for display, sorting and name matching. Invalid bytes and backslashes are
  // replaced in it, so it need not spell the name on disk; file access goes through the
  // `fs::path`.
  std::string text =
      path_scope::contains(base, path) ? lossy(path.lexically_relative(base)) : lossy(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The caller passes the size because it has already done a stat of the file; the modification time
// is looked up here.
CodebaseSearchHit make_hit(const fs::path& path, const fs::path& project, std::uint64_t size,
                           std::string snippet, bool content_match,
                           std::optional<std::uint32_t> line) {
  return CodebaseSearchHit{
      .path = lossy(path),
      .name = lossy(path.filename()),
      .relative_path = relative_slash_path(project, path),
      .size = size,
      .mtime_ms = files::file_mtime_ms(path),
      .snippet = std::move(snippet),
      .content_match = content_match,
      .line = line,
  };
}

// ---------------------------------------------------------------- rg output

struct RipgrepLine {
  // All three members are views into the line that was split, so they are valid only as long as
  // the output string of `rg` lives.
  std::string_view path;
  std::string_view line_number;
  std::string_view text;
};

// An empty field is refused, so two adjacent colons are not taken for a line number.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "path:line:text". A path that starts with a drive letter ("C:...") runs up to the first colon
// that is followed by digits and another colon.
std::optional<RipgrepLine> split_ripgrep_line(std::string_view line) {
  const bool drive = line.size() >= 2 && line[1] == ':' &&
                     ((line[0] >= 'a' && line[0] <= 'z') || (line[0] >= 'A' && line[0] <= 'Z'));
  // For "C:/a.txt:12:x" the colon after "C" is followed by "/a.txt", which is no number, so the
  // loop moves on; the next is followed by "12", which makes the path "C:/a.txt".
  if (drive) {
    for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
         colon = line.find(':', colon + 1)) {
      const std::size_t next = line.find(':', colon + 1);
      if (next == std::string_view::npos) return std::nullopt;
      const auto number = line.substr(colon + 1, next - colon - 1);
      if (all_digits(number))
        return RipgrepLine{line.substr(0, colon), number, line.substr(next + 1)};
    }
    return std::nullopt;
  }
  // The middle field is not checked for digits here. "a:b.txt:7:x" gives the path "a" and the
  // number "b.txt"; `ripgrep_line_splits` adds the longer reading.
  const std::size_t first = line.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = line.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return RipgrepLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                     line.substr(second + 1)};
}

// Every way the line may split: the one above first, then each later colon followed by a line
// number and another colon, since a colon in a file name comes before the one ending the path.
std::vector<RipgrepLine> ripgrep_line_splits(std::string_view line) {
  std::vector<RipgrepLine> out;
  const auto first = split_ripgrep_line(line);
  if (!first) return out;
  out.push_back(*first);
  for (std::size_t colon = line.find(':', first->path.size() + 1); colon != std::string_view::npos;
       colon = line.find(':', colon + 1)) {
    const std::size_t next = line.find(':', colon + 1);
    if (next == std::string_view::npos) break;
    const auto number = line.substr(colon + 1, next - colon - 1);
    if (all_digits(number))
      out.push_back(RipgrepLine{line.substr(0, colon), number, line.substr(next + 1)});
  }
  return out;
}

// Zero, trailing characters, an empty text and a number beyond 32 bits all give an empty value.
// The hit is still listed then, only without a line.
std::optional<std::uint32_t> parse_line_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

std::string ripgrep_snippet(std::string_view raw_text, std::string_view lowered_query,
                            std::size_t query_chars) {
  const std::string_view text = core::text::trim_unicode(raw_text);
  if (text.empty()) return {};
  // The offset found in the lowered copy is used on the original text. That works because ASCII
  // lowering replaces bytes one for one; a Unicode case fold could change lengths and shift it.
  const auto at = ascii_lower(text).find(lowered_query);
  // rg folds case more widely than ASCII lowering; without an ASCII match the line's start stands.
  if (at == std::string::npos) return core::text::truncate_chars(text, kSnippetChars);
  return match_snippet(text, at, query_chars);
}

// ---------------------------------------------------------------- walk

bool skipped_dir(std::string_view name) {
  return name.starts_with('.') ||
         std::find(kSkippedDirs.begin(), kSkippedDirs.end(), name) != kSkippedDirs.end();
}

bool never_read_for_content(std::string_view lowered_name) {
  // The exception must come before the extension test, because ".lock" in the list would otherwise
  // keep this file from being searched. The name has to arrive lower-cased, as both comparisons
  // are exact.
  if (lowered_name == "cargo.lock") return false;
  return std::any_of(kBinaryExtensions.begin(), kBinaryExtensions.end(),
                     [&](std::string_view ext) { return lowered_name.ends_with(ext); });
}

struct ContentMatch {
  std::uint32_t line = 0;
  std::string snippet;
};

std::optional<ContentMatch> find_in_content(const fs::path& path, std::string_view lowered_query,
                                            std::size_t query_chars) {
  // The type is checked before the open, which keeps pipes and devices from being opened, where
  // reading could block. Empty files and those above `kMaxWalkFileBytes` are passed over.
  const auto st = stat_following(path);
  if (!st || !S_ISREG(st->st_mode) || st->st_size < 1 ||
      static_cast<std::uint64_t>(st->st_size) > kMaxWalkFileBytes)
    return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // At most `kMaxReadBytes` are read, so in a larger file only a match within that first part is
  // found.
  std::string data(std::min(static_cast<std::size_t>(st->st_size), kMaxReadBytes), '\0');
  const ssize_t got = ::read(fd, data.data(), data.size());
  ::close(fd);
  if (got < 0) return std::nullopt;
  // Cuts the buffer to what was really read; leftover zero bytes would otherwise make the next
  // test take a text file for a binary one.
  data.resize(static_cast<std::size_t>(got));
  // A zero byte marks the data as binary, which catches formats that the extension list does not
  // name.
  if (data.find('\0') != std::string::npos) return std::nullopt;
  // Conversion comes before the search, so that the offset, the line count and the snippet all
  // refer to the same text.
  const std::string text = core::text::lossy_utf8(data);
  const auto at = ascii_lower(text).find(lowered_query);
  if (at == std::string::npos) return std::nullopt;
  const auto feeds = static_cast<std::uint64_t>(
      std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  const std::uint64_t line =
      std::min<std::uint64_t>(feeds + 1, std::numeric_limits<std::uint32_t>::max());
  return ContentMatch{static_cast<std::uint32_t>(line), match_snippet(text, at, query_chars)};
}

}  // namespace

// The first four flags fix the "path:line:text" form that `split_ripgrep_line` reads, and
// `--max-count 1` keeps it to one matching line for each file. `--fixed-strings` makes the query
// literal text, not a regular expression.
std::vector<std::string> ripgrep_arguments(std::string_view query) {
  std::vector<std::string> args = {"--color=never",
                                   "--line-number",
                                   "--no-heading",
                                   "--with-filename",
                                   "--ignore-case",
                                   "--max-count",
                                   "1",
                                   "--max-filesize",
                                   "524288"};
  using Globs = std::span<const std::string_view>;
  // The two arrays differ in length and so in type; spans let one loop handle both. The leading
  // "!" in a glob makes `rg` exclude what it matches.
  for (const Globs globs : {Globs(kRipgrepExcludes), Globs(kSecretExcludes)}) {
    for (auto glob : globs) {
      args.emplace_back("--glob");
      args.emplace_back(glob);
    }
  }
  // After "--" the query is a pattern even when it starts with "-".
  args.insert(args.end(), {"--fixed-strings", "--", std::string(query), "."});
  return args;
}

// ---------------------------------------------------------------- records

// ---------------------------------------------------------------- normalising

Kind normalize_mode(const std::optional<std::string>& mode) {
  // Surrounding white space is ignored but case is not: " path " means a name search, while "Path"
  // falls through to `Kind::All`, like any unknown word.
  if (!mode) return Kind::All;
  const std::string_view m = core::text::trim_unicode(*mode);
  if (m == "filename" || m == "name" || m == "path") return Kind::Name;
  if (m == "content" || m == "body" || m == "text") return Kind::Content;
  return Kind::All;
}

// The result reports this normalised word, so a request for "body" is answered with the mode
// "content".
std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Name:
      return "name";
    case Kind::Content:
      return "content";
    case Kind::All:
      break;
  }
  return "all";
}

std::size_t normalize_limit(std::optional<std::uint64_t> limit) {
  // A missing limit takes the default, while an explicit 0 is raised to 1 and anything above
  // `kMaxLimit` is lowered to it. The engines can thus count on a limit of at least 1.
  if (!limit) return kDefaultLimit;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(*limit, 1, kMaxLimit));
}

// ---------------------------------------------------------------- snippets and order

std::string match_snippet(std::string_view text, std::size_t offset, std::size_t query_chars) {
  // An offset past the end is clamped, and both ends of the match are moved to character
  // boundaries, so that the three slices below hold whole characters.
  std::size_t start = std::min(offset, text.size());
  while (start > 0 && start < text.size() && is_continuation(text[start])) --start;
  std::size_t end = std::min(start + query_chars, text.size());
  while (end < text.size() && is_continuation(text[end])) ++end;
  const std::string_view before = text.substr(0, start);
  const std::string_view matched = text.substr(start, end - start);
  const std::string_view after = text.substr(end);

  std::string out;
  const auto [before_from, more_before] = last_chars(before, kCharsBefore);
  if (more_before) out += kEllipsis;
  out.append(before.substr(before_from));
  out.append(matched);
  const std::size_t so_far = char_count(out);
  // Subtracting only when `so_far` is below the bound keeps the unsigned value from wrapping. With
  // a leading ellipsis, 48 characters before and a 100-character ASCII query, `so_far` is 149 and
  // 11 characters of room remain.
  const std::size_t room =
      std::min(so_far >= kSnippetChars ? 0 : kSnippetChars - so_far, kMaxCharsAfter);
  const auto [after_len, more_after] = first_chars(after, room);
  out.append(after.substr(0, after_len));
  if (more_after) out += kEllipsis;

  // Line breaks and indentation in the context become single spaces. This may shorten the text, so
  // the length is judged only afterwards.
  out = collapse_white_space(out);
  // The trailing ellipsis was not part of `room`: in the case of 149 + 11 it makes 161 characters
  // when no white space collapses. Cutting to 159 leaves one character for the new ellipsis.
  if (char_count(out) > kSnippetChars) {
    out = core::text::truncate_chars(out, kSnippetChars - 1);
    out += kEllipsis;
  }
  return out;
}

void sort_hits(std::vector<CodebaseSearchHit>& hits) {
  // Lowered paths are computed once for each hit and sorted together with the hit's index, which
  // saves lowering them again in every comparison.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(hits.size());
  for (std::size_t i = 0; i < hits.size(); ++i)
    keys.emplace_back(ascii_lower(hits[i].relative_path), i);
  // Content matches come before name-only ones, then paths in order without regard to ASCII case.
  // Being stable, the sort leaves paths that differ only in case in their earlier order.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool ca = hits[a.second].content_match, cb = hits[b.second].content_match;
    if (ca != cb) return ca;
    return a.first < b.first;
  });
  std::vector<CodebaseSearchHit> sorted;
  sorted.reserve(hits.size());
  // Hits are moved only now: the comparison reads `content_match` through the index, so `hits` has
  // to stay in place while the keys are sorted.
  for (const auto& key : keys) sorted.push_back(std::move(hits[key.second]));
  hits = std::move(sorted);
}

// ---------------------------------------------------------------- engines

std::optional<HitList> ripgrep_search(const fs::path& project, std::string_view query,
                                      std::size_t limit) {
  // An empty optional means that `rg` could not give a usable answer and the caller should walk. A
  // list without hits is a real answer and must not be confused with it.
  const auto rg = platform::paths::find_in_path("rg");
  if (!rg) return std::nullopt;
  // Running in the project folder with "." as the target makes `rg` print relative paths such as
  // "./src/a.cpp", which `located` joins to the project again.
  core::process::Command command{
      .program = rg->string(), .args = ripgrep_arguments(query), .cwd = project};
  platform::paths::ensure_home_env(command);
  // A user configuration file could change the output format this reader depends on.
  command.env.emplace_back("RIPGREP_CONFIG_PATH", std::nullopt);
  auto run = core::process::run(command, {.deadline = kRipgrepDeadline});
  if (!run) return std::nullopt;
  if (run->timed_out) {
    logging::warn(kLogTarget,
                  fmt::format("project_codebase_search: rg ran past {}s and was killed; walking "
                              "instead",
                              kRipgrepDeadline.count()),
                  {logging::field("path", project)});
    return std::nullopt;
  }
  // `rg` exits with 0 for matches, 1 for none and 2 for an error, even when it also printed
  // matches. Such partial output is dropped in favour of a complete walk.
  if (!run->exit_code || (*run->exit_code != 0 && *run->exit_code != 1)) return std::nullopt;

  const auto store_files = store::StoreFiles::current();
  const std::string lowered_query = ascii_lower(query);
  const std::size_t query_chars = std::max<std::size_t>(char_count(query), 1);
  // Owns the text that `rest`, `line` and all the splits point into, so it must outlive the loop
  // and stay unmodified.
  const std::string out = core::text::lossy_utf8(run->out);
  HitList list;
  std::set<std::string> taken;
  auto located = [&](std::string_view path) {
    const fs::path printed{std::string(path)};
    fs::path file = path.starts_with('/') ? printed : project / printed;
    std::error_code ec;
    // Resolving links and "./" gives each file one spelling, which the containment test and the
    // `taken` set rely on. When resolving fails, the joined path is kept.
    if (auto canonical = fs::canonical(file, ec); !ec) file = std::move(canonical);
    return file;
  };
  auto project_file = [&](const fs::path& file) {
    const auto st = stat_following(file);
    return st && S_ISREG(st->st_mode) && path_scope::contains(project, file);
  };
  std::string_view rest = out;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Files with CRLF line ends leave a carriage return at the end of the printed line.
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

    const auto splits = ripgrep_line_splits(line);
    if (splits.empty()) continue;
    // The first split whose path names a regular file of the project, else the plain one.
    const RipgrepLine* parts = &splits.front();
    fs::path file = located(parts->path);
    // Longer readings are tried only when the plain one names no regular project file, so colons
    // in the matched text do no harm as long as the short path exists.
    if (!project_file(file)) {
      for (std::size_t i = 1; i < splits.size(); ++i) {
        fs::path longer = located(splits[i].path);
        if (!project_file(longer)) continue;
        parts = &splits[i];
        file = std::move(longer);
        break;
      }
    }
    if (!path_scope::contains(project, file)) continue;
    std::string text = lossy(file);
    // Repeats are dropped before the limit is tested, so another line for a listed file does not
    // mark the list as truncated.
    if (taken.contains(text)) continue;
    if (list.hits.size() >= limit) {
      list.truncated = true;
      break;
    }
    const auto st = stat_following(file);
    if (!st || !S_ISREG(st->st_mode)) continue;
    // The globs given to `rg` tested names as it met them; this tests the name of the resolved
    // file and also leaves out the application's own store files.
    if (store::is_secret_file_name(file.filename().native()) || store_files.covers(file, &*st))
      continue;
    taken.insert(std::move(text));
    list.hits.push_back(make_hit(file, project, static_cast<std::uint64_t>(st->st_size),
                                 ripgrep_snippet(parts->text, lowered_query, query_chars),
                                 /*content_match=*/true, parse_line_number(parts->line_number)));
  }
  // A list that reached the limit counts as truncated, also when the loop ended without meeting
  // one more file.
  if (list.hits.size() >= limit) list.truncated = true;
  return list;
}

HitList walk_search(const fs::path& project, std::string_view query, Kind kind, std::size_t limit,
                    bool match_name, bool match_content) {
  const std::string lowered_query = ascii_lower(query);
  const std::size_t query_chars = std::max<std::size_t>(char_count(query), 1);
  HitList list;
  // Two budgets stop the walk: the hits collected and the files examined. The second bounds the
  // work when a query matches little or nothing.
  auto full = [&] { return list.hits.size() >= limit || list.files_examined >= kMaxWalkFiles; };
  const auto store_files = store::StoreFiles::current();

  // New folders go to the back and are taken from the front, so the walk is breadth-first and
  // files near the project root are found before a budget runs out.
  std::deque<fs::path> queue{project};
  bool stopped = false;
  while (!queue.empty() && !stopped) {
    // Tested here too, because the budget may run out on the last entry of a folder while others
    // still wait in the queue.
    if (full()) {
      list.truncated = true;
      break;
    }
    const fs::path dir = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    // A folder that cannot be opened sets `ec`, skips the inner loop and is passed over; an error
    // while stepping ends only that folder.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (full()) {
        list.truncated = true;
        stopped = true;
        break;
      }
      const fs::path& path = it->path();
      const std::string name = lossy(path.filename());
      if (name == ".DS_Store" || name == "Thumbs.db") continue;
      std::error_code type_ec;
      // Does not follow links, so a link is neither folder nor regular file and is skipped. This
      // keeps the walk from running in circles or leaving the project through a link.
      const auto status = it->symlink_status(type_ec);
      if (type_ec) continue;
      if (fs::is_directory(status)) {
        // A folder above the data root is searched without the application's own files.
        if (!skipped_dir(name) && !store_files.is_store_folder(path)) queue.push_back(path);
        continue;
      }
      if (!fs::is_regular_file(status)) continue;
      if (store::is_secret_file_name(path.filename().native())) continue;

      const std::string relative = relative_slash_path(project, path);
      const std::string lowered_name = ascii_lower(name);
      // An empty query hits every file, which a name search without text uses to list the project.
      // The relative path is tested too, so "src/ut" finds "src/util.cpp".
      const bool name_hit =
          match_name &&
          (lowered_query.empty() || lowered_name.find(lowered_query) != std::string::npos ||
           ascii_lower(relative).find(lowered_query) != std::string::npos);
      std::optional<ContentMatch> content;
      if (match_content && !lowered_query.empty() && !never_read_for_content(lowered_name))
        content = find_in_content(path, lowered_query, query_chars);
      // Counts files that did not match as well, since looking at them is the cost being bounded.
      ++list.files_examined;

      const bool hit = kind == Kind::Name      ? name_hit
                       : kind == Kind::Content ? content.has_value()
                                               : name_hit || content.has_value();
      struct stat own {};
      // The extra stat and the store check are made only for hits, which spares them for the many
      // files that do not match.
      if (!hit || ::lstat(path.c_str(), &own) != 0 || store_files.covers(path, &own)) continue;
      const std::uint64_t size = static_cast<std::uint64_t>(own.st_size);
      // A file that matches by both name and content is listed once, as a content hit, because
      // that form carries the snippet and the line.
      if (content) {
        list.hits.push_back(
            make_hit(path, project, size, std::move(content->snippet), true, content->line));
      } else {
        list.hits.push_back(make_hit(path, project, size, {}, false, std::nullopt));
      }
    }
  }
  sort_hits(list.hits);
  if (list.hits.size() > limit) {
    list.hits.resize(limit);
    list.truncated = true;
  }
  return list;
}

// ---------------------------------------------------------------- the search

CodebaseSearchResult soft_fail_result(std::string code, std::string project_path, bool exists,
                                      bool is_dir, std::string query, Kind kind,
                                      std::size_t limit) {
  // A refusal is an ordinary result without hits: the engine is "none" and `soft_fail` holds the
  // code.
  return CodebaseSearchResult{
      .project_path = std::move(project_path),
      .project_path_exists = exists,
      .project_is_dir = is_dir,
      .query = std::move(query),
      .mode = std::string(kind_text(kind)),
      .limit = limit,
      .truncated = false,
      .engine = "none",
      .soft_fail = std::move(code),
  };
}

bool holds_application_files(const fs::path& canonical_project) {
  // `rg` would read the logs, transcripts and agent homes of a folder above the data root, and
  // everything inside it belongs to the application.
  for (const fs::path& own : {store::app_data_root(), store::agent_home_dir("shared")}) {
    // Both directions count. With a data root of /home/u/data, the project /home/u contains it and
    // /home/u/data/logs lies inside it, so both answer true. If no canonical form is available the
    // answer is true as well, since containment cannot be ruled out.
    const auto canonical = path_scope::canonical_form(own);
    if (!canonical) return true;
    if (path_scope::contains(*canonical, canonical_project) ||
        path_scope::contains(canonical_project, *canonical))
      return true;
  }
  return false;
}

namespace {

// Content hits from `rg` first, then the name matches of the walk not already listed.
void merge_name_hits(HitList& merged, HitList walked, std::size_t limit) {
  // Full path texts can be compared because both engines start from the canonical project folder:
  // `rg` hits are resolved, and the walk does not pass through links. On a duplicate the content
  // hit stays and keeps its snippet.
  std::set<std::string> taken;
  for (const auto& hit : merged.hits) taken.insert(hit.path);
  for (auto& hit : walked.hits) {
    if (taken.contains(hit.path)) continue;
    if (merged.hits.size() >= limit) {
      merged.truncated = true;
      break;
    }
    taken.insert(hit.path);
    merged.hits.push_back(std::move(hit));
  }
  // The name hits were appended behind the content hits, so the common order has to be restored
  // for the merged list.
  sort_hits(merged.hits);
  // A walk that stopped early may have missed names, so its flag carries over even if everything
  // it found was already listed.
  if (walked.truncated) merged.truncated = true;
  if (merged.hits.size() > limit) {
    merged.hits.resize(limit);
    merged.truncated = true;
  }
}

}  // namespace

CodebaseSearchResult run_search(std::string_view project_path, std::string_view query,
                                const std::optional<std::string>& mode,
                                std::optional<std::uint64_t> limit) {
  const Kind kind = normalize_mode(mode);
  const std::size_t lim = normalize_limit(limit);
  std::string q(core::text::trim_unicode(query));
  std::string trimmed(core::text::trim_unicode(project_path));

  if (trimmed.empty()) return soft_fail_result("no_project", "", false, false, q, kind, lim);
  // The checks below run in a fixed order, each relying on the one before. Results up to the
  // folder's approval echo the trimmed input; later ones carry the canonical path.
  const fs::path path{trimmed};
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status))
    return soft_fail_result("path_missing", trimmed, false, false, q, kind, lim);
  if (!fs::is_directory(status))
    return soft_fail_result("not_a_dir", trimmed, true, false, q, kind, lim);
  // Links are resolved before the permission checks, so these judge the real location and not the
  // spelling of the request. On failure the code is "path_unreadable:" followed by the system's
  // message, so callers have to compare the prefix.
  const fs::path project = fs::canonical(path, ec);
  if (ec)
    return soft_fail_result("path_unreadable:" + ec.message(), trimmed, true, true, q, kind, lim);
  if (!path_scope::is_within_allowed_roots(project.string()) || holds_application_files(project))
    return soft_fail_result("untrusted_project", trimmed, true, true, q, kind, lim);
  // Only a name search can do without a query: it then lists files, newest first.
  if (q.empty() && kind != Kind::Name)
    return soft_fail_result("empty_query", lossy(project), true, true, q, kind, lim);

  CodebaseSearchResult result{.project_path = lossy(project),
                              .project_path_exists = true,
                              .project_is_dir = true,
                              .query = q,
                              .mode = std::string(kind_text(kind)),
                              .limit = lim};
  // Moves `result` out, so it may be called only once; each path below returns straight after it.
  auto take = [&](HitList list, std::string engine) {
    result.hits = std::move(list.hits);
    result.truncated = list.truncated;
    result.engine = std::move(engine);
    return std::move(result);
  };

  if (kind == Kind::Name) {
    HitList list = walk_search(project, q, kind, lim, /*match_name=*/true, /*match_content=*/false);
    if (q.empty()) {
      // Replaces the path order with newest first among the files the walk collected; equal times
      // keep their path order.
      std::stable_sort(list.hits.begin(), list.hits.end(),
                       [](const auto& a, const auto& b) { return a.mtime_ms > b.mtime_ms; });
      if (list.hits.size() > lim) list.hits.resize(lim);
    }
    return take(std::move(list), "walk");
  }
  // `rg` reports only content matches, so for `Kind::All` a second walk adds the names; it reads
  // no file contents because `match_content` is false.
  if (auto found = ripgrep_search(project, q, lim)) {
    if (kind == Kind::All)
      merge_name_hits(*found, walk_search(project, q, kind, lim, true, false), lim);
    return take(std::move(*found), "rg");
  }
  // Without `rg` a single walk does both jobs, testing names only for `Kind::All` and reading
  // contents in either mode.
  return take(walk_search(project, q, kind, lim, kind == Kind::All, true), "walk");
}

std::expected<CodebaseSearchResult, std::string> search(std::string_view project_path,
                                                        std::string_view query,
                                                        const std::optional<std::string>& mode,
                                                        std::optional<std::uint64_t> limit) {
  // Refused requests also come back as a value here, with the reason in `soft_fail`, so callers
  // should look at that field.
  return run_search(project_path, query, mode, limit);
}

}  // namespace vorrel::project_codebase_search
