/*
 * Finds the existing file that a shortened path text stands for. resolve_display_path cleans the
 * text, then sends it down an absolute or a relative route. Both try exact locations before the
 * costly walk in find_unique_by_suffix, which runs a new SuffixSearch for each tail of the text,
 * from the longest down, until one gives a single match. The order of the attempts decides which
 * file wins when several would fit. A probe that hits a file system error counts as a miss and
 * lets the next attempt run, while a failed canonical() ends the resolution with an error.
 */
#include "files/fs_browser.hpp"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <deque>

#include "core/field_limits.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"

namespace vorrel::fs_browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEllipsis = "\u2026";

// Compared with file names as well as folder names below the search root. The root's own name is
// not tested, so a project folder called "build" can still be searched.
constexpr std::array<std::string_view, 15> kSkippedNames = {
    "out",    ".git",   "dist",   "venv",   "build",    ".next",       "repos",       ".venv",
    "target", "vendor", ".cache", ".turbo", "coverage", "__pycache__", "node_modules"};

// Folders walked ahead of their siblings, which matters because the budget may run out before the
// rest is reached.
constexpr std::array<std::string_view, 14> kPriorityNames = {
    "projects", "docs",      "src",       "playbook",   "programs",    "memory",  "ops",
    "wiki",     "knowledge", "04-review", "05-handoff", "01-research", "02-plan", "03-build"};

bool is_skipped(std::string_view name) {
  return std::find(kSkippedNames.begin(), kSkippedNames.end(), name) != kSkippedNames.end();
}
bool is_priority(std::string_view name) {
  return std::find(kPriorityNames.begin(), kPriorityNames.end(), name) != kPriorityNames.end();
}

std::string lossy(const fs::path& p) {
  return core::text::lossy_utf8(p.native());
}

std::string replace_all(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

// The non-empty texts between '/' separators.
std::vector<std::string> split_at_slashes(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= text.size();) {
    // With no further slash `end` is the text's size and the next start lies past it, which ends
    // the loop; "a//b/" gives "a" and "b".
    const std::size_t end = std::min(text.find('/', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view strip_leading_dot_slash(std::string_view text) {
  while (text.starts_with("./")) text.remove_prefix(2);
  return text;
}

// The error_code form reports a missing or unreadable path as false instead of throwing. Links are
// followed.
bool regular_file_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}
bool directory_at(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::expected<fs::path, std::string> canonical_answer(const fs::path& p) {
  std::error_code ec;
  fs::path c = fs::canonical(p, ec);
  if (ec) return std::unexpected(path_not_found_error(ec));
  return c;
}

// The names of a path's components, empty and interior "." ones dropped, so that a trailing
// separator or "a/./b" compares equal to its plain form.
std::vector<std::string> component_names(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    const std::string& s = part.native();
    // "/a/b/" iterates as "/", "a", "b" and an empty name, which is dropped here. A leading "." is
    // kept.
    if (s.empty() || (s == "." && !out.empty())) continue;
    out.push_back(s);
  }
  return out;
}
bool same_path(const fs::path& a, const fs::path& b) {
  return component_names(a) == component_names(b);
}

// The parent of a folder given as text, ignoring trailing separators ("/a/b/" has the parent
// "/a").
fs::path parent_folder(const fs::path& p) {
  // parent_path() of "/a/b/" would be "/a/b", so trailing slashes go first; a lone "/" is kept.
  std::string text = p.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text).parent_path();
}

// The folders listed in `dir` (links followed) other than `project`, in listing order.
std::vector<fs::path> sibling_folders(const fs::path& dir, const fs::path& project) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    // The callers have tried the project itself by this point, so listing it would repeat that
    // work.
    if (same_path(entry, project)) continue;
    if (directory_at(entry)) out.push_back(entry);
  }
  return out;
}

std::expected<std::string, std::string> clean_display_text(std::string_view display) {
  const std::string_view trimmed = core::text::trim_unicode(display);
  if (trimmed.empty()) return std::unexpected("empty path");
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected("invalid path");
  std::string text = replace_all(std::string(trimmed), '\\', '/');
  bool elided = false;
  // "..." and the single ellipsis character both take three bytes in UTF-8, so one cut of 3
  // removes either, along with the slashes after it: ".../src/a.cpp" becomes "src/a.cpp".
  while (text.size() >= 3 && (text.starts_with("...") || text.starts_with(kEllipsis))) {
    std::size_t cut = 3;
    while (cut < text.size() && text[cut] == '/') ++cut;
    text.erase(0, cut);
    elided = true;
  }
  // Folders before an elision do not adjoin those after it, so only the tail is kept:
  // "~/work/.../src/a.cpp" leaves "src/a.cpp".
  for (std::string_view marker : {std::string_view("/.../"), std::string_view("/\u2026/")}) {
    if (auto pos = text.rfind(marker); pos != std::string::npos) {
      text = text.substr(pos + marker.size());
      elided = true;
    }
  }
  text = std::string(strip_leading_dot_slash(text));
  // An elided text must not look absolute, since a leading slash would send it to
  // resolve_absolute.
  if (elided) text.erase(0, std::min(text.find_first_not_of('/'), text.size()));
  // A text made only of markers, such as "...", falls back to the trimmed input, so the candidate
  // is never empty at this point.
  std::string candidate = text.empty() ? std::string(trimmed) : text;
  if (candidate == "~" || candidate.starts_with("~/") || candidate.starts_with("~\\")) {
    candidate = replace_all(lossy(platform::paths::expand_user_path(candidate)), '\\', '/');
  }
  return candidate;
}

std::expected<fs::path, std::string> not_a_file(std::string_view candidate) {
  return std::unexpected("not a file: " + core::limits::quoted(candidate));
}

std::expected<fs::path, std::string> resolve_absolute(const std::optional<fs::path>& project,
                                                      const std::string& candidate) {
  const fs::path path(candidate);
  if (regular_file_at(path)) return canonical_answer(path);
  if (project && directory_at(*project)) {
    if (auto found = find_unique_by_suffix(*project, candidate)) return *found;
    const fs::path parent = parent_folder(*project);
    if (!parent.empty() && directory_at(parent)) {
      // For "/old/app/src/a.cpp" this looks in the project's parent for old/app/src/a.cpp, then
      // app/src/a.cpp, src/a.cpp and a.cpp.
      for (const auto& suffix : display_path_suffixes(candidate)) {
        fs::path joined = parent / suffix;
        if (regular_file_at(joined)) return joined;
      }
    }
  }
  return not_a_file(candidate);
}

std::optional<fs::path> glob_next_to(const fs::path& project, const fs::path& parent,
                                     std::string_view pattern) {
  // The parent's own files come before those of sibling folders. Among siblings the first hit
  // wins, in whatever order the file system lists them.
  if (auto found = resolve_glob(parent, pattern)) return found;
  for (const auto& sibling : sibling_folders(parent, project)) {
    if (auto found = resolve_glob(sibling, pattern)) return found;
  }
  return std::nullopt;
}

std::expected<fs::path, std::string> resolve_relative(const std::optional<fs::path>& project,
                                                      const std::string& candidate) {
  const std::string relative(strip_leading_dot_slash(candidate));
  if (!project || !directory_at(*project)) return not_a_file(candidate);
  const fs::path& p = *project;
  if (regular_file_at(p / relative)) return canonical_answer(p / relative);

  const fs::path q = parent_folder(p);
  const bool has_parent = !q.empty() && directory_at(q);
  // A wildcard lookup that finds nothing falls through to the plain ones, since "*" and "?" are
  // also legal in real file names.
  if (relative.find_first_of("*?") != std::string::npos) {
    if (auto found = resolve_glob(p, relative)) return canonical_answer(*found);
    if (has_parent) {
      if (auto found = glob_next_to(p, q, relative)) return canonical_answer(*found);
    }
  }
  if (has_parent) {
    if (regular_file_at(q / relative)) return canonical_answer(q / relative);
    for (const auto& sibling : sibling_folders(q, p)) {
      if (regular_file_at(sibling / relative)) return canonical_answer(sibling / relative);
    }
  }
  if (auto found = find_unique_by_suffix(p, candidate)) return *found;
  if (has_parent) {
    const fs::path rel_path(relative);
    // The text can be empty after stripping, as with "./", and begin() must not be dereferenced
    // then. For "app/src/a.cpp" the folder searched is "app" in the parent.
    if (rel_path.begin() != rel_path.end()) {
      const fs::path first_folder = q / *rel_path.begin();
      if (directory_at(first_folder)) {
        if (auto found = find_unique_by_suffix(first_folder, candidate)) return *found;
      }
    }
    // A bare name such as "index.ts" is not searched for deep inside sibling folders; it needs at
    // least one folder name before it.
    if (normal_components(relative).size() > 1) {
      for (const auto& sibling : sibling_folders(q, p)) {
        if (auto found = find_unique_by_suffix(sibling, candidate)) return *found;
      }
    }
  }
  return not_a_file(candidate);
}

// One breadth-first search for files matching `suffix` below `root`; stops early once two
// matches make the answer ambiguous.
class SuffixSearch {
 public:
  // Members are initialised in declaration order, so suffix_ must stay declared before bare_, and
  // bare_ before budget_, as each is computed from the one before.
  SuffixSearch(std::string suffix, SuffixBudget budget)
      : suffix_(std::move(suffix)),
        bare_(suffix_.find_first_of("/\\") == std::string::npos),
        budget_(bare_ ? budget.bare_name : budget.nested) {}

  std::vector<fs::path> run(const fs::path& root) {
    if (!list_root(root)) return {};
    while (!queue_.empty()) {
      if (counter_ >= budget_) break;
      fs::path dir = std::move(queue_.front());
      queue_.pop_front();
      // list_root does not stop early, so the root's own entries may already have given two
      // matches.
      if (matches_.size() >= 2) break;
      if (!list_below(dir)) break;
    }
    return std::move(matches_);
  }

 private:
  enum class Entry { Ignored, Directory, File };

  // Sorts one entry and records it if it matches. The status is that of the entry itself, so a
  // link to a folder counts as File: it is not entered, though its own name can match.
  Entry classify(const fs::directory_entry& entry) {
    const std::string name = lossy(entry.path().filename());
    if (is_skipped(name)) return Entry::Ignored;
    std::error_code ec;
    const fs::file_status status = entry.symlink_status(ec);
    if (!ec && fs::is_directory(status)) return Entry::Directory;
    if (matches(entry.path(), name)) matches_.push_back(entry.path());
    return Entry::File;
  }

  bool matches(const fs::path& path, const std::string& name) const {
    // A bare suffix must equal the whole name. A nested one is compared with the end of the full
    // path, root included, so "app/src/a.cpp" can match src/a.cpp under a root named "app".
    if (bare_) return name == suffix_;
    return replace_all(lossy(path), '\\', '/').ends_with(suffix_);
  }

  bool list_root(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return false;
    std::vector<fs::path> ordinary;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      if (classify(*it) != Entry::Directory) continue;
      if (is_priority(lossy(it->path().filename()))) {
        queue_.push_back(it->path());
      } else {
        ordinary.push_back(it->path());
      }
    }
    // Ordinary folders are held back until the listing ends, so that every priority folder of the
    // root precedes them in the queue.
    queue_.insert(queue_.end(), ordinary.begin(), ordinary.end());
    return true;
  }

  // False when the walk must stop (two matches).
  bool list_below(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A folder that cannot be opened is passed over and the walk goes on.
    if (ec) return true;
    std::vector<fs::path> ordinary;
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      // With a budget of 30,000, at most 29,999 entries below the root's own listing are examined.
      // Setting the counter to the budget makes run() stop at its next check, keeping the matches
      // found so far.
      if (counter_ + 1 >= budget_) {
        counter_ = budget_;
        return true;
      }
      ++counter_;
      const std::size_t before = matches_.size();
      if (classify(*it) == Entry::Directory) {
        if (is_priority(lossy(it->path().filename()))) {
          // Pushed to the front, so it is walked before everything already queued; several from
          // one folder are visited in reverse listing order.
          queue_.push_front(it->path());
        } else {
          ordinary.push_back(it->path());
        }
      }
      if (before < 2 && matches_.size() >= 2) return false;
    }
    queue_.insert(queue_.end(), ordinary.begin(), ordinary.end());
    return true;
  }

  std::string suffix_;
  bool bare_;
  std::size_t budget_;
  std::size_t counter_ = 0;
  std::deque<fs::path> queue_;
  std::vector<fs::path> matches_;
};

locale_t utf8_ctype() {
  // Created on first use and kept for the life of the process. If it cannot be created the handle
  // is null, and to_lower_unicode then changes ASCII letters only.
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

std::size_t sequence_length(unsigned char lead) {
  return lead < 0x80             ? 1
         : (lead & 0xE0) == 0xC0 ? 2
         : (lead & 0xF0) == 0xE0 ? 3
         : (lead & 0xF8) == 0xF0 ? 4
                                 : 0;
}

using core::text::append_utf8;

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  const locale_t locale = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a') : text[i];
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(lead);
    // Only one byte is copied before the scan resumes, so a broken sequence does not swallow valid
    // text after it.
    if (len == 0 || i + len > text.size() || !core::text::is_valid_utf8(text.substr(i, len)) ||
        locale == static_cast<locale_t>(0)) {
      out += text[i++];
      continue;
    }
    // The lead byte gives the top bits and each following byte six more: C3 89 gives 3, then (3 <<
    // 6) | 9 = 0xC9, which lowercases to 0xE9.
    char32_t cp = len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale)));
    i += len;
  }
  return out;
}

std::string path_not_found_error(const std::error_code& error) {
  return "path not found: " + error.message();
}

std::vector<std::string> display_path_suffixes(std::string_view candidate) {
  std::string text = replace_all(
      std::string(strip_leading_dot_slash(core::text::trim_unicode(candidate))), '\\', '/');
  text.erase(0, std::min(text.find_first_not_of('/'), text.size()));
  std::vector<std::string> segments = split_at_slashes(text);
  if (!segments.empty() && segments.front().ends_with(':')) segments.erase(segments.begin());
  std::vector<std::string> out;
  // With seven segments the first tail starts at index 2 and holds the last five; with none, the
  // loop does not run and the answer is empty.
  const std::size_t n = std::min<std::size_t>(segments.size(), 5);
  for (std::size_t k = n; k >= 1; --k) {
    std::string joined;
    for (std::size_t i = segments.size() - k; i < segments.size(); ++i) {
      if (!joined.empty()) joined += '/';
      joined += segments[i];
    }
    if (std::find(out.begin(), out.end(), joined) == out.end()) out.push_back(std::move(joined));
  }
  return out;
}

std::optional<fs::path> find_unique_by_suffix(const fs::path& root, std::string_view candidate,
                                              SuffixBudget budget) {
  // Each tail gets its own walk with a fresh budget, so a text that is not found can cost five
  // walks of the tree.
  for (auto& suffix : display_path_suffixes(candidate)) {
    auto matches = SuffixSearch(std::move(suffix), budget).run(root);
    if (matches.size() == 1) return std::move(matches.front());
  }
  return std::nullopt;
}

// Greedy with one point of return: on a mismatch the latest star takes one more byte and matching
// resumes after it. For "a.test.ts" and "*.ts", the ".t" at index 1 fails on "e", the star grows
// until it covers "a.test", and ".ts" then matches to the end.
bool wildcard_match(std::string_view name, std::string_view pattern) {
  std::size_t n = 0, p = 0;
  std::optional<std::size_t> star;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (star) {
      p = *star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<fs::path> resolve_glob(const fs::path& base, std::string_view pattern_text) {
  const std::string pattern = replace_all(
      std::string(strip_leading_dot_slash(core::text::trim_unicode(pattern_text))), '\\', '/');
  if (pattern.find_first_of("*?") == std::string::npos) return std::nullopt;
  const std::vector<std::string> segments = split_at_slashes(pattern);
  if (segments.empty() || segments.back().find_first_of("*?") == std::string::npos)
    return std::nullopt;
  fs::path folder = base;
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    if (segments[i].find_first_of("*?") != std::string::npos) return std::nullopt;
    folder /= segments[i];
  }
  if (!directory_at(folder)) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  struct Match {
    fs::path path;
    std::string name;
  };
  std::vector<Match> found;
  for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    // The entry's own status is read, so a link to a regular file is not a match.
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    std::string name = lossy(it->path().filename());
    if (wildcard_match(name, segments.back())) found.push_back({it->path(), std::move(name)});
  }
  if (found.empty()) return std::nullopt;
  std::stable_sort(found.begin(), found.end(), [](const Match& a, const Match& b) {
    // Length is counted in bytes. Names equal in length and lowercase form keep their listing
    // order.
    if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
    return to_lower_unicode(a.name) < to_lower_unicode(b.name);
  });
  return std::move(found.front().path);
}

std::vector<std::string> normal_components(std::string_view relative) {
  std::vector<std::string> out;
  for (const auto& part : fs::path(std::string(relative))) {
    const std::string& s = part.native();
    // ".." is dropped, not applied: "a/../b.c" gives "a" and "b.c".
    if (s.empty() || s == "." || s == ".." || s == "/") continue;
    out.push_back(core::text::lossy_utf8(s));
  }
  return out;
}

std::expected<fs::path, std::string> resolve_display_path(
    std::optional<std::string_view> project_path, std::string_view display) {
  auto candidate = clean_display_text(display);
  if (!candidate) return std::unexpected(candidate.error());
  std::optional<fs::path> project;
  if (project_path) project = fs::path(std::string(*project_path));
  // A leading "~" was expanded during cleaning, so the route is chosen on the expanded text.
  if (candidate->starts_with('/')) return resolve_absolute(project, *candidate);
  return resolve_relative(project, *candidate);
}

}  // namespace vorrel::fs_browser
