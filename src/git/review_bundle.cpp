/*
 * Builds one answer from several git runs: the status listing, the per-file line counts and the
 * unified diff against HEAD are each read into a map of a shared Tables, keyed by the path in one
 * normal form. The command then takes the union of the keys and joins the three maps into one
 * record per path, filling gaps from what the other maps know. Untracked files are absent from
 * git's diff, so their text is read from disk and shaped like a new-file diff. The checks of the
 * folder and the repository come first and end in an answer marked unavailable, with the reason.
 */
#include "git/review_bundle.hpp"

#include <sys/stat.h>

#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "git/runner.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::git {

namespace fs = std::filesystem;

namespace {

// Line counts of one path. A binary file has no lines to count, so it carries zeros and the flag.
struct Counts {
  std::int32_t added = 0;
  std::int32_t removed = 0;
  bool binary = false;
};

// What the git runs said, joined later by path. A path may be missing from any of the maps, so
// readers look up with find and supply a default.
struct Tables {
  std::map<std::string, std::pair<std::string, std::string>> status;  // code, word
  std::map<std::string, Counts> counts;
  std::map<std::string, std::string> diffs;
};

// Gives 0 unless the whole text is one number that fits: "12" and "+12" give 12, while "12x" and
// an overflowing number give 0.
std::int32_t read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 0;
  return v;
}

// The key of a path in every table: decoded, trimmed as the status listing trims it, "\" as "/".
std::string table_path(std::string_view bytes) {
  return forward_slashes(core::text::trim_unicode(lossy(bytes)));
}

// Reads NUL-ended fields one after another; an empty field or the end gives nothing.
class Fields {
 public:
  explicit Fields(std::string_view out) : out_(out) {}
  std::optional<std::string_view> next() {
    if (pos_ >= out_.size()) return std::nullopt;
    const auto nul = out_.find('\0', pos_);
    const auto end = nul == std::string_view::npos ? out_.size() : nul;
    auto field = out_.substr(pos_, end - pos_);
    // Steps past the NUL. When the last field has no NUL this lands beyond the size, and the check
    // at the top of the next call ends the reading.
    pos_ = end + 1;
    if (field.empty()) return std::nullopt;
    return field;
  }

 private:
  std::string_view out_;
  std::size_t pos_ = 0;
};

void read_status(std::string_view out, Tables& t) {
  Fields fields(out);
  while (auto field = fields.next()) {
    if (field->size() < 3) continue;
    const char x = (*field)[0];
    const char y = (*field)[1];
    // The source of a rename or copy follows in a field of its own and gives no entry.
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') fields.next();
    // Cutting after two characters leaves the blank in front of the path; table_path trims it
    // away.
    std::string path = table_path(field->substr(2));
    if (path.empty()) continue;
    t.status[path] = {std::string{x, y}, git_status_word(x, y)};
  }
}

// "--numstat -z": "added TAB removed TAB path NUL", or for a rename or copy
// "added TAB removed TAB NUL source NUL path NUL".
void read_numstat(std::string_view out, Tables& t) {
  Fields fields(out);
  while (auto field = fields.next()) {
    const auto tab1 = field->find('\t');
    const auto tab2 = tab1 == std::string_view::npos ? tab1 : field->find('\t', tab1 + 1);
    // A field without two tabs is no count record and is passed over.
    if (tab2 == std::string_view::npos) continue;
    const std::string_view added = field->substr(0, tab1);
    const std::string_view removed = field->substr(tab1 + 1, tab2 - tab1 - 1);
    std::string_view raw = field->substr(tab2 + 1);
    // An empty path part marks a rename or copy: the fields are then "3 TAB 1 TAB", the source,
    // the target. The source is read and dropped so that the counts land on the new path, where
    // the status entry is as well.
    if (raw.empty()) {
      fields.next();
      auto target = fields.next();
      if (!target) break;
      raw = *target;
    }
    std::string path = table_path(raw);
    if (path.empty()) continue;
    // For a binary file git prints "-" in place of both numbers.
    if (added == "-" || removed == "-")
      t.counts[path] = {0, 0, true};
    else
      t.counts[path] = {read_count(added), read_count(removed), false};
  }
}

// One side of a section header: "a/P" or, when git quotes it, "\"a/P\"" with C escapes.
std::optional<std::string> header_side(std::string_view side, char letter) {
  std::string text = side.size() >= 2 && side.front() == '"' && side.back() == '"'
                         ? undo_c_escapes(side.substr(1, side.size() - 2))
                         : std::string(side);
  // Checks the side letter after unquoting, because the quote stands in front of it: "\"a/P\""
  // starts with a quote, not with "a". A side with nothing after "a/" gives no path.
  if (text.size() < 3 || text[0] != letter || text[1] != '/') return std::nullopt;
  return text.substr(2);
}

// The path of a header that names one path twice ("a/P b/P"): the two halves around the middle
// blank, so blanks inside P cannot split it. A rename or copy names two paths; its section's
// "rename to" or "copy to" line gives the path instead.
std::optional<std::string> symmetric_header_path(std::string_view line) {
  // Skips the 11 characters of "diff --git ", so the caller must have matched that lead already.
  std::string_view rest = line.substr(11);
  // Two equal sides and one blank always add up to an odd length, at least 7 for "a/x b/x". For
  // "a/x y b/x y" the length is 11 and the half is 5, where the blank between the sides stands.
  if (rest.size() < 7 || rest.size() % 2 == 0) return std::nullopt;
  const std::size_t half = rest.size() / 2;
  if (rest[half] != ' ') return std::nullopt;
  auto left = header_side(rest.substr(0, half), 'a');
  auto right = header_side(rest.substr(half + 1), 'b');
  if (!left || !right || *left != *right) return std::nullopt;
  return left;
}

// Reads the new path from an extended header line, unquoted when git quoted it; any other line
// gives nothing.
std::optional<std::string> renamed_to(std::string_view line) {
  for (std::string_view lead : {"rename to ", "copy to "}) {
    if (!line.starts_with(lead)) continue;
    std::string_view p = line.substr(lead.size());
    if (p.size() >= 2 && p.front() == '"' && p.back() == '"')
      return undo_c_escapes(p.substr(1, p.size() - 2));
    return std::string(p);
  }
  return std::nullopt;
}

// Splits the diff at its "diff --git " lines into one text per path. The whole output is cut to
// the bundle's limit before splitting, so files late in a very large diff may have a shortened
// section or none.
void read_sections(std::string_view out, Tables& t) {
  std::string text = first_chars(lossy(out), kMaxBundleDiffChars);
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Turns both "\r\n" and a lone "\r" into "\n", so the split below sees one kind of line end.
    if (text[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  if (core::text::trim_unicode(unified).empty()) return;
  bool open = false;
  std::optional<std::string> path;
  std::string body;
  std::set<std::string> seen;
  // Stores the section gathered so far and resets the state for the next. It must run before a new
  // header is taken and once more after the loop, or the last section would be lost. A section
  // whose path was never found is dropped.
  auto close = [&] {
    if (open && path) {
      std::string key = table_path(*path);
      // A type change comes as two sections of one path: the entry holds both.
      if (!key.empty()) {
        std::string& slot = t.diffs[key];
        if (!seen.insert(key).second)
          slot = first_chars(slot + body, kMaxSectionChars);
        else
          slot = first_chars(body, kMaxSectionChars);
      }
    }
    body.clear();
    path.reset();
  };
  for (auto line : core::text::split_lines(unified)) {
    if (line.starts_with("diff --git ")) {
      close();
      open = true;
      path = symmetric_header_path(line);
      body = std::string(line) + "\n";
    } else if (open) {
      // Tried on each line until a path is known. Lines of file content start with "+", "-" or a
      // blank in a diff, so they cannot pass for a rename line.
      if (!path) path = renamed_to(line);
      body.append(line);
      body.push_back('\n');
    }
  }
  close();
}

// The new-file diff of an untracked text file that stays inside the project.
std::optional<std::string> untracked_diff(const std::string& project, const std::string& path,
                                          Counts& counts, bool& binary) {
  const std::string full = join_project_path(project, path);
  struct stat st {};
  // stat follows links, so the type and size are those of the target. An untracked folder, which
  // the status may list as one entry, stops here and stays without a diff.
  if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > kMaxUntrackedBytes)
    return std::nullopt;
  auto root = path_scope::canonical_form(project);
  auto target = path_scope::canonical_form(full);
  // Compares canonical forms rather than the paths as spelled, so a path that leads out of the
  // project gives no diff.
  if (!root || !target || !path_scope::contains(*root, *target)) return std::nullopt;
  // The file may have been replaced (by a folder) or removed since the check.
  auto read = core::fs::read_file(full);
  if (!read) return std::nullopt;
  const std::string content = std::move(*read);
  // A NUL within the first 8000 bytes marks the file as binary. The flag goes back through the
  // reference, since the missing diff alone would not tell the caller why.
  if (std::string_view(content).substr(0, 8000).find('\0') != std::string_view::npos) {
    binary = true;
    counts = {};
    return std::nullopt;
  }
  if (!core::text::is_valid_utf8(content)) return std::nullopt;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    auto lf = content.find('\n', start);
    // The rest after the last line feed is a line only when it is not empty: "a\nb" and "a\nb\n"
    // both give two lines.
    if (lf == std::string::npos) {
      lines.emplace_back(std::string_view(content).substr(start));
      break;
    }
    lines.emplace_back(std::string_view(content).substr(start, lf - start));
    start = lf + 1;
  }
  std::string d = "diff --git a/" + path + " b/" + path +
                  "\nnew file mode 100644\n--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1," +
                  std::to_string(lines.size()) + " @@\n";
  for (auto l : lines) {
    d.push_back('+');
    d.append(l);
    d.push_back('\n');
  }
  // Counts the lines of the whole file, also when the diff text returned below is cut.
  counts.added = static_cast<std::int32_t>(lines.size());
  counts.removed = 0;
  return first_chars(d, kMaxSectionChars);
}

core::records::ReviewBundle bundle_answer(bool available, const std::optional<std::string>& branch,
                                          const std::optional<std::string>& upstream,
                                          std::vector<core::records::ReviewFile> files,
                                          std::int64_t added, std::int64_t removed,
                                          const std::optional<std::string>& reason) {
  return {.available = available,
          .branch = branch,
          .upstream = upstream,
          .files = std::move(files),
          .total_added = static_cast<std::int32_t>(added),
          .total_removed = static_cast<std::int32_t>(removed),
          .reason = reason};
}

// With core.quotepath off git prints non-ASCII names as they are. Names with quotes, backslashes
// or control characters still come quoted, which is why the header readers undo escapes.
std::vector<std::string> review_args(std::initializer_list<const char*> more) {
  std::vector<std::string> args{"-c", "core.quotepath=false"};
  for (const char* a : more) args.emplace_back(a);
  return args;
}

}  // namespace

std::string undo_c_escapes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\' || i + 1 >= text.size()) {
      bytes.push_back(c);
      continue;
    }
    const char n = text[i + 1];
    if (n == '"' || n == '\'' || n == '\\') {
      bytes.push_back(n);
      ++i;
    } else if (n == 'n' || n == 'r' || n == 't') {
      bytes.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : '\t');
      ++i;
    } else if (n >= '0' && n <= '7') {
      // Takes up to three octal digits as one byte. A character may span several escapes:
      // "\303\251" gives the two bytes of "é", so the result must be decoded only once it is
      // complete.
      unsigned value = 0;
      std::size_t j = i + 1;
      for (int k = 0; k < 3 && j < text.size() && text[j] >= '0' && text[j] <= '7'; ++k, ++j)
        value = value * 8 + static_cast<unsigned>(text[j] - '0');
      bytes.push_back(static_cast<char>(value & 0xFF));
      i = j - 1;
    } else {
      bytes.push_back(c);
      bytes.push_back(n);
      ++i;
    }
  }
  return bytes;
}

// Slashes are turned last: done earlier, the backslashes that start the escapes would be gone
// before they could be undone.
std::string clean_git_path(std::string_view input) {
  std::string_view text = core::text::trim_unicode(input);
  if (text.empty()) return "";
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return forward_slashes(lossy(undo_c_escapes(text)));
}

commands::Answer<core::records::ReviewBundle> git_review_bundle_command(ProjectPathArgs args) {
  auto d = project_dir(args.project_path);
  if (!d) return bundle_answer(false, std::nullopt, std::nullopt, {}, 0, 0, d.error());
  if (auto gate = require_git_repo(*d); !gate)
    return bundle_answer(false, std::nullopt, std::nullopt, {}, 0, 0, gate.error());
  std::optional<std::string> branch =
      single_value(run_git(*d, review_args({"rev-parse", "--abbrev-ref", "HEAD"})));
  // On a detached HEAD git answers "HEAD", which is no branch name.
  if (branch == "HEAD") branch.reset();
  const auto upstream = single_value(run_git(
      *d, review_args({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"})));
  Tables t;
  auto status = project_status(*d);
  // A status that could not be run is an error of the command. One that ran and failed, like a
  // failed diff, only leaves its table empty; in a repository without commits HEAD names nothing,
  // and the files come from the status alone.
  if (!status) return std::unexpected(status.error());
  if (status->success()) read_status(status->out, t);
  // "--relative": the changes below the project folder, by its paths, as the status gives them.
  if (auto num = run_git(*d, review_args({"diff", "--numstat", "-z", "--relative", "--no-ext-diff",
                                          "--no-textconv", "HEAD"}));
      num && num->success())
    read_numstat(num->out, t);
  if (auto diff = run_git(*d, review_args({"diff", "--no-color", "--relative", "--no-ext-diff",
                                           "--no-textconv", "HEAD"}));
      diff && diff->success())
    read_sections(diff->out, t);

  // The set gives each path once and in sorted order, whichever tables hold it.
  std::set<std::string> paths;
  for (const auto& [k, v] : t.status) paths.insert(k);
  for (const auto& [k, v] : t.counts) paths.insert(k);
  for (const auto& [k, v] : t.diffs) paths.insert(k);
  std::vector<core::records::ReviewFile> files;
  std::int64_t total_added = 0, total_removed = 0;
  for (const auto& path : paths) {
    if (path.empty()) continue;
    auto st = t.status.find(path);
    // A path known only from the counts or the diff is reported as modified in the work tree.
    const std::string code = st == t.status.end() ? " M" : st->second.first;
    const std::string word = st == t.status.end() ? "modified" : st->second.second;
    auto ct = t.counts.find(path);
    Counts counts = ct == t.counts.end() ? Counts{} : ct->second;
    bool binary = counts.binary;
    std::optional<std::string> diff;
    if (auto df = t.diffs.find(path); df != t.diffs.end()) diff = df->second;
    if (diff && (diff->find("Binary files ") != std::string::npos ||
                 diff->find("GIT binary patch") != std::string::npos))
      binary = true;
    // Falls back to counting the diff's own lines when the counts are missing or zero, leaving out
    // the header lines.
    if (!binary && counts.added == 0 && counts.removed == 0 && diff) {
      for (auto line : core::text::split_lines(*diff)) {
        if (line.starts_with("+++") || line.starts_with("---") || line.starts_with("diff "))
          continue;
        if (line.starts_with('+')) ++counts.added;
        if (line.starts_with('-')) ++counts.removed;
      }
    }
    // Changes counts and binary through references, so it must come before the record is built and
    // the totals are added.
    if (word == "untracked" && !diff && !binary) diff = untracked_diff(*d, path, counts, binary);
    // The limit shortens the list only: files beyond it still go into the totals below.
    if (files.size() < kMaxStatusFiles) {
      files.push_back({.path = path,
                       .absolute_path = join_project_path(*d, path),
                       .name = path_file_name(path),
                       .kind = word,
                       .status = code,
                       .added = counts.added,
                       .removed = counts.removed,
                       .diff = diff,
                       .binary = binary});
    }
    total_added += counts.added;
    total_removed += counts.removed;
  }
  return bundle_answer(true, branch, upstream, std::move(files), total_added, total_removed,
                       std::nullopt);
}

}  // namespace vorrel::git
