/*
 * Runs the CLI's `worktree list` and `worktree db` subcommands and turns what they print into
 * answer records. Each command probes for the CLI first, runs it under a time limit, and then
 * reads the output, so a missing program, a failed run and an unknown subcommand come back as
 * answers with a reason rather than as exceptions. JSON readers are tried before line-based text
 * readers, and both end in the same builders, `entry_json` for list rows and `match_stat_label`
 * for statistics. Nothing is kept between calls; the small parsers for paths, sizes, numbers and
 * "label: value" lines are shared by the readers.
 */
#include "git/cli_worktrees.hpp"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <map>

#include "agent_cli/cli_exec.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/text.hpp"
#include "git/runner.hpp"
#include "platform/paths.hpp"

namespace vorrel::git::cli_worktrees {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Looks at the first byte only, so output with a log line or a space ahead of the JSON counts as
// text here, although `read_list_json` may still find the JSON inside it.
bool starts_with_json(std::string_view text) {
  return text.starts_with('[') || text.starts_with('{');
}

// The newline keeps the end of one stream and the start of the other from forming a phrase that
// neither of them printed.
std::string joined_lower(std::string_view err, std::string_view out) {
  return core::text::ascii_lower(std::string(err) + "\n" + std::string(out));
}

// The cast drops fractions, so 2500 ms becomes 2 s, and 400 ms would become 0. The floor of 1
// keeps a short setting from turning into a zero limit.
std::uint64_t limit_secs(std::chrono::milliseconds ms) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(ms).count();
  return s < 1 ? 1 : static_cast<std::uint64_t>(s);
}

bool cli_found() {
  auto probe = cli_probe::resolve_cli(cli_exec::load_cli_settings().manual_cli_path);
  return probe.found && probe.path;
}

std::expected<cli_exec::CliRunOutput, std::string> run_cli(const std::vector<std::string>& args,
                                                           std::chrono::milliseconds wait) {
  return cli_exec::run_cli_program_with_timeout(args, limit_secs(wait));
}

// The commands negate this to fill `cli_found` after a failed run: an error text with "not found"
// reports the CLI as missing even though the probe had just located it.
bool mentions_not_found(std::string_view e) {
  return contains(core::text::ascii_lower(e), "not found");
}

std::string home_text() {
  return platform::paths::home_dir().string();
}

// `stat` follows symbolic links, so a link to a directory counts. A path that is empty, missing or
// unreadable gives false, not an error.
bool is_dir(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last piece is pushed even when empty, so "a\n" gives "a" and "", and empty input gives one
// empty line. Callers must therefore skip blank lines themselves.
std::vector<std::string> split_lf(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops the CR of a CRLF pair here; a CR elsewhere inside a line is kept as text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n') {
      if (!cur.empty() && cur.back() == '\r') cur.pop_back();
      out.push_back(std::move(cur));
      // A moved-from string holds an unspecified value, so it has to be cleared before the next
      // line is collected.
      cur.clear();
    } else {
      cur.push_back(text[i]);
    }
  }
  if (!cur.empty() && cur.back() == '\r') cur.pop_back();
  out.push_back(std::move(cur));
  return out;
}

// Key order is priority. A key that is missing, holds a non-string or holds only blanks is passed
// over, so {"id": "", "worktree_id": "w1"} gives "w1" for the id keys.
std::optional<std::string> first_string(const Json& o, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    auto it = o.find(k);
    if (it == o.end() || !it->is_string()) continue;
    std::string t = trimmed(it->get<std::string>());
    if (!t.empty()) return t;
  }
  return std::nullopt;
}

using core::records::CliWorktree;

// `path_ok` is checked on disk while the row is built, so a worktree whose folder is gone is still
// listed, only flagged. The display name falls back to the id when the path yields none.
CliWorktree entry_json(const std::string& id, const std::string& path,
                       const std::optional<std::string>& branch,
                       const std::optional<std::string>& status,
                       const std::optional<std::string>& kind,
                       const std::optional<std::string>& repo_name,
                       const std::optional<std::string>& source_repo,
                       const std::optional<std::string>& head) {
  return {.id = id,
          .name = worktree_display_name(id, path),
          .path = path,
          .branch = branch,
          .status = status,
          .kind = kind,
          .repo_name = repo_name,
          .source_repo = source_repo,
          .path_ok = is_dir(path),
          .head = head};
}

// Accepts a bare array, an object wrapping an array, or a single object that is itself the entry.
// Returns an error only when no JSON can be parsed; valid JSON without usable entries gives an
// empty list, which the caller reports as a success.
std::expected<std::vector<CliWorktree>, std::string> read_list_json(const std::string& out,
                                                                    const std::string& home) {
  // Skips any text printed before the JSON. Everything from the first bracket on must parse as one
  // document, so text after the JSON makes the parse fail.
  const auto start = out.find_first_of("{[");
  if (start == std::string::npos) return std::unexpected("cli worktree list: no JSON object/array");
  Json value;
  try {
    value = Json::parse(out.substr(start));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string("invalid cli worktree list JSON: ") + e.what());
  }
  // These pointers refer into `value`, which must stay alive and unchanged until the loop below
  // has finished.
  std::vector<const Json*> elements;
  if (value.is_array()) {
    for (const auto& e : value) elements.push_back(&e);
  } else if (value.is_object()) {
    // The first of these keys that exists is the one used, even if it holds no array. In that
    // case, as when none exists, the whole object is read as one entry: {"id": "w1", "path":
    // "/w/a"} gives one row.
    const Json* chosen = nullptr;
    for (const char* k : {"worktrees", "items", "entries"}) {
      if (auto it = value.find(k); it != value.end()) {
        chosen = &*it;
        break;
      }
    }
    if (chosen && chosen->is_array())
      for (const auto& e : *chosen) elements.push_back(&e);
    else
      elements.push_back(&value);
  }
  std::vector<CliWorktree> list;
  for (const Json* e : elements) {
    if (list.size() >= 200) break;
    if (!e->is_object()) continue;
    const auto id = first_string(*e, {"id", "worktree_id", "worktreeId"});
    const auto raw_path = first_string(*e, {"path", "worktree_path", "worktreePath", "dir"});
    const std::string path = raw_path ? normalize_cli_path(*raw_path, home) : "";
    // One of id and path is enough. An entry without an id takes its path as the id further down,
    // so every row of the list has a non-empty id.
    if (!id && path.empty()) continue;
    auto source = first_string(*e, {"source_repo", "sourceRepo", "source"});
    if (source) source = normalize_cli_path(*source, home);
    auto head = first_string(*e, {"head_commit", "headCommit", "head", "commit"});
    if (head && head->size() > 12) head = first_chars(*head, 12);
    list.push_back(entry_json(
        id.value_or(path), path,
        first_string(*e, {"git_ref", "gitRef", "branch", "ref", "worktree_ref", "worktreeRef"}),
        first_string(*e, {"status", "state"}),
        first_string(*e, {"kind", "type", "worktree_type", "worktreeType"}),
        first_string(*e, {"repo_name", "repoName", "repo"}), source, head));
  }
  return list;
}

// Expects lower case. "3d" and "12min" match because digits are followed by a known unit; "12" has
// no unit and "main" has no digits, so neither does.
bool is_age_word(const std::string& w) {
  if (w == "ago") return true;
  std::size_t i = 0;
  while (i < w.size() && std::isdigit(static_cast<unsigned char>(w[i]))) ++i;
  if (i == 0 || i == w.size()) return false;
  const std::string unit = w.substr(i);
  for (const char* u : {"d", "h", "m", "s", "w", "y", "mo", "hr", "min", "hrs", "mins"})
    if (unit == u) return true;
  return false;
}

// A slash is enough on its own, so "feature/x" passes whatever its other characters are. Without
// one, every character must be a letter, a digit, a dot, an underscore or a hyphen.
bool branch_shaped(const std::string& w) {
  if (w == "HEAD" || contains(w, "/")) return true;
  for (char c : w)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
      return false;
  return true;
}

// Reads each table row from both ends: the path is taken off the right, age words are dropped,
// then the first word is the id, the second the kind and the last remaining one the branch. "a1b2
// git main 3d ago /w/a" gives id "a1b2", kind "git", branch "main" and path "/w/a". Rows without a
// path are skipped.
std::vector<CliWorktree> read_list_text(const std::string& out, const std::string& home) {
  std::vector<CliWorktree> list;
  for (const auto& raw : split_lf(out)) {
    if (list.size() >= 200) break;
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    const std::string lower = core::text::ascii_lower(line);
    // Column headings and the closing count, such as "3 worktrees", are not rows. `lower[0]` is
    // valid below because empty lines have already been skipped.
    if (lower == "id" || lower.starts_with("id ")) continue;
    if (contains(lower, " type ") && contains(lower, " path")) continue;
    if (contains(lower, "worktree") && std::isdigit(static_cast<unsigned char>(lower[0])) &&
        (contains(lower, " subagent") || contains(lower, " worktrees ") ||
         lower.ends_with("worktrees")))
      continue;
    std::optional<std::size_t> cut;
    // Tries each gap from the right until the text after it looks like a path. This keeps spaces
    // inside a path: for "x git /w/my app", "app" is refused and the next gap gives "/w/my app".
    for (std::size_t i = line.size(); i-- > 0;) {
      if (line[i] != ' ' && line[i] != '\t') continue;
      if (looks_like_path(trimmed(line.substr(i + 1)))) {
        cut = i;
        break;
      }
    }
    std::string candidate;
    std::string before;
    if (cut) {
      candidate = trimmed(line.substr(*cut + 1));
      before = line.substr(0, *cut);
    } else if (looks_like_path(line)) {
      continue;  // a path alone has no words before it
    } else {
      continue;
    }
    const std::string path = normalize_cli_path(candidate, home);
    if (path.empty()) continue;
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < before.size()) {
      while (i < before.size() && std::isspace(static_cast<unsigned char>(before[i]))) ++i;
      std::size_t j = i;
      while (j < before.size() && !std::isspace(static_cast<unsigned char>(before[j]))) ++j;
      if (j > i) words.push_back(before.substr(i, j - i));
      i = j;
    }
    if (words.empty()) continue;
    while (!words.empty() && is_age_word(core::text::ascii_lower(words.back()))) words.pop_back();
    // If every word was an age, as in "3d ago /w/a", no id is left and the path stands in for it.
    std::string id = path;
    std::optional<std::string> kind, branch;
    if (!words.empty()) {
      id = words[0];
      if (words.size() >= 2) kind = words[1];
      if (words.size() >= 2) {
        // Ellipses and repeats of the id or kind are passed over. The first other word from the
        // right settles the matter: it becomes the branch if it has the shape of one, and
        // otherwise the branch stays unset, without looking further left.
        for (std::size_t k = words.size(); k-- > 0;) {
          const std::string& w = words[k];
          if (w.empty() || w == "\u2026" || w == "..." || w.ends_with("\u2026") || w == id ||
              (kind && w == *kind))
            continue;
          if (branch_shaped(w)) branch = w;
          break;
        }
      }
    }
    list.push_back(
        entry_json(id, path, branch, std::nullopt, kind, std::nullopt, std::nullopt, std::nullopt));
  }
  return list;
}

core::records::CliWorktreeList list_answer(bool available, std::vector<CliWorktree> list,
                                           std::optional<std::string> reason, bool found,
                                           std::string source) {
  return {.available = available,
          .worktrees = std::move(list),
          .reason = std::move(reason),
          .cli_found = found,
          .source = std::move(source)};
}

// Works in two passes so that a clear answer beats a vague one. The first takes a line that is a
// path or a "label: path" pair; only if none is found does the second accept a line merely
// containing a slash, such as "data/w.db".
std::optional<std::string> find_db_path(const std::string& out, const std::string& home) {
  const auto lines = split_lf(out);
  for (const auto& raw : lines) {
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    const std::string lower = core::text::ascii_lower(line);
    if (lower.starts_with("usage:") || lower.starts_with("error:") ||
        contains(lower, "worktree db") || lower == "path")
      continue;
    std::string candidate;
    // The whole line is tested before it is split at a colon, because in "C:/x/w.db" the first
    // colon belongs to the drive letter.
    if (looks_like_path(line)) {
      candidate = line;
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
      std::string after = trimmed(line.substr(colon + 1));
      if (!looks_like_path(after)) continue;
      candidate = after;
    } else {
      continue;
    }
    std::string p = normalize_cli_path(candidate, home);
    if (!p.empty()) return p;
  }
  for (const auto& raw : lines) {
    const std::string line = trimmed(raw);
    if (line.empty()) continue;
    std::string p = normalize_cli_path(line, home);
    if (contains(p, "/")) return p;
  }
  return std::nullopt;
}

using Stats = core::records::CliWorktreeStats;

bool any_stat(const Stats& s) {
  return s.total || s.alive || s.dead || s.db_size || s.db_size_bytes;
}

// Expects labels in lower case with spaces for underscores, as `parse_key_value_line` and
// `read_stats_json` prepare them. For the counts the first value that holds a number wins; a value
// without one leaves the field open for a later line.
void match_stat_label(Stats& s, const std::string& label, const std::string& value) {
  auto in = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (label == w) return true;
    return false;
  };
  auto fill = [&](std::optional<std::uint64_t>& field) {
    if (!field) field = first_unsigned_integer(value);
  };
  if (in({"total", "count", "records", "total count", "total records"}))
    fill(s.total);
  else if (in({"alive", "live", "active", "alive records"}))
    fill(s.alive);
  else if (in({"dead", "gone", "stale", "missing", "dead records"}))
    fill(s.dead);
  else if (in({"size", "db size", "file size", "database size"})) {
    const std::string v = trimmed(value);
    // Keeps the size as printed for display. The byte count beside it stays empty when the text
    // has a unit `parse_size_bytes` does not know.
    if (!s.db_size && !v.empty()) {
      s.db_size = v;
      s.db_size_bytes = parse_size_bytes(v);
    }
  }
}

// Whole-valued doubles are written as plain digits because `first_unsigned_integer` reads the
// result: 1e19 would otherwise be dumped in exponent form and read as 1. A fraction such as 2.5 is
// dumped unchanged.
std::string number_text(const Json& v) {
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  const double f = v.get<double>();
  if (f >= 0 && f <= 18446744073709551616.0 && f - std::floor(f) < 2.220446049250313e-16) {
    const double fl = std::floor(f);
    // UINT64_MAX as a double rounds up to 2^64, which does not fit the integer type, so that value
    // is clamped instead of cast.
    return std::to_string(fl >= 18446744073709551615.0 ? UINT64_MAX
                                                       : static_cast<std::uint64_t>(fl));
  }
  return v.dump();
}

// Returns empty statistics on invalid JSON or an unexpected shape rather than an error; the caller
// then tries the text reader on the same output.
Stats read_stats_json(const std::string& out) {
  Stats s;
  Json value;
  try {
    value = Json::parse(out);
  } catch (const nlohmann::json::exception&) {
    return s;
  }
  const Json* chosen = &value;
  if (value.is_object()) {
    // Statistics may sit under one of these keys or at the top level. The first key present is
    // used even if it holds no object, and then nothing is read.
    for (const char* k : {"stats", "statistics", "data"}) {
      if (auto it = value.find(k); it != value.end()) {
        chosen = &*it;
        break;
      }
    }
  }
  if (!chosen->is_object() || chosen->empty()) return s;
  // Sorting by key makes the first-value-wins rule independent of the order in the output:
  // {"total": 5, "count": 7} gives a total of 7, because "count" is visited first. The pointers
  // refer into `value`.
  std::map<std::string, const Json*> sorted;
  for (auto it = chosen->begin(); it != chosen->end(); ++it) sorted[it.key()] = &it.value();
  for (const auto& [key, v] : sorted) {
    std::string k = core::text::ascii_lower(trimmed(key));
    for (char& c : k)
      if (c == '_' || c == '-') c = ' ';
    std::string text;
    if (v->is_string())
      text = v->get<std::string>();
    else if (v->is_number())
      text = number_text(*v);
    else
      continue;
    match_stat_label(s, k, text);
    // Handled after the label match so that an explicit byte count fills the gap when the printed
    // size could not be converted, but does not replace one already known.
    if ((k == "db size bytes" || k == "size bytes" || k == "dbsize") && !s.db_size_bytes)
      s.db_size_bytes = first_unsigned_integer(text);
  }
  return s;
}

Stats read_stats_text(const std::string& out) {
  Stats s;
  for (const auto& line : split_lf(out))
    if (auto kv = parse_key_value_line(line)) match_stat_label(s, kv->first, kv->second);
  return s;
}

// Joins only the parts that are known, for example "42 total · 40 alive · 2 dead · 1.5 MB". The
// raw byte count is shown only if there is no printed size, and no parts at all gives no summary.
std::optional<std::string> stats_summary(const Stats& s) {
  std::vector<std::string> parts;
  if (s.total) parts.push_back(std::to_string(*s.total) + " total");
  if (s.alive) parts.push_back(std::to_string(*s.alive) + " alive");
  if (s.dead) parts.push_back(std::to_string(*s.dead) + " dead");
  if (s.db_size)
    parts.push_back(*s.db_size);
  else if (s.db_size_bytes)
    parts.push_back(std::to_string(*s.db_size_bytes) + " B");
  if (parts.empty()) return std::nullopt;
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " \u00b7 " + parts[i];
  return out;
}

}  // namespace

// Needs both a refusal phrase and the name of a subcommand used here, so a complaint about some
// other subcommand does not count. The exit status is not consulted; callers test this before they
// parse the output.
bool is_unsupported_subcommand(std::string_view err, std::string_view out) {
  const std::string t = joined_lower(err, out);
  if (contains(t, "unrecognized subcommand") || contains(t, "unknown subcommand") ||
      contains(t, "unexpected subcommand")) {
    for (const char* f : {"'db'", "\"db\"", "`db`", " subcommand 'db'", " subcommand \"db\"",
                          " subcommand db", "'worktree'", "\"worktree\"", " subcommand worktree"})
      if (contains(t, f)) return true;
  }
  if (contains(t, "wasn't recognized") || contains(t, "was not recognized"))
    return contains(t, "db") || contains(t, "worktree");
  return false;
}

// Tells the list command that the CLI refused an option, which is its cue to run again without
// `--json`. A mere mention of `--json` is not enough; it must come with a word of refusal.
bool is_option_error(std::string_view err, std::string_view out) {
  const std::string t = joined_lower(err, out);
  if (contains(t, "unexpected argument") || contains(t, "unknown flag") ||
      contains(t, "unrecognized option"))
    return true;
  if (contains(t, "--json"))
    return contains(t, "not found") || contains(t, "unknown") || contains(t, "unexpected");
  return false;
}

// Splits at the first colon, so a value may contain more of them. The label loses its bullet, is
// lowered, and has underscores and runs of spaces turned into single spaces: "- Total_Records:
// 42" gives "total records" and "42". A line without a colon, or with either side empty, gives
// nothing.
std::optional<std::pair<std::string, std::string>> parse_key_value_line(std::string_view input) {
  const std::string line = trimmed(input);
  if (line.empty()) return std::nullopt;
  const auto colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string label = trimmed(line.substr(0, colon));
  while (true) {
    if (label.starts_with("*") || label.starts_with("-"))
      label.erase(0, 1);
    else if (label.starts_with("\u2022"))
      label.erase(0, 3);
    else
      break;
  }
  label = core::text::ascii_lower(trimmed(label));
  for (char& c : label)
    if (c == '_') c = ' ';
  std::string collapsed;
  for (char c : label) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!collapsed.empty() && collapsed.back() != ' ') collapsed.push_back(' ');
    } else {
      collapsed.push_back(c);
    }
  }
  while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
  const std::string value = trimmed(line.substr(colon + 1));
  if (collapsed.empty() || value.empty()) return std::nullopt;
  return std::pair{collapsed, value};
}

// Finds the first run of digits anywhere in the text, so "about 42 records" gives 42. No digits,
// or a number above the 64-bit range, gives nothing.
std::optional<std::uint64_t> first_unsigned_integer(std::string_view input) {
  const std::string t = trimmed(input);
  std::size_t i = 0;
  while (i < t.size() && !std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
  if (i == t.size()) return std::nullopt;
  std::size_t j = i;
  while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(t.data() + i, t.data() + j, v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Expands a leading "~" against `home`, then unifies the slashes and drops trailing ones. With
// home "/h/u", "~/w/a/" becomes "/h/u/w/a". Blank input gives "", which the readers treat as no
// path, and "/" alone keeps its slash.
std::string normalize_cli_path(std::string_view input, const std::string& home) {
  std::string t = trimmed(input);
  if (t.empty()) return "";
  if (t == "~") {
    t = home;
  } else if (t.starts_with("~/") || t.starts_with("~\\")) {
    const std::string rest = t.substr(2);
    t = rest.starts_with('/') ? rest : trimmed((fs::path(home) / rest).string());
  }
  t = forward_slashes(t);
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

// Accepts only absolute, home-relative and drive-letter paths. Refusing relative ones matters to
// `read_list_text`, where a branch such as "feature/x" must not be taken for the path column.
bool looks_like_path(std::string_view input) {
  const std::string t = trimmed(input);
  if (t.empty()) return false;
  if (t == "/" || t == "~" || t.starts_with("~/") || t.starts_with("~\\") || t.starts_with('/'))
    return true;
  return t.size() >= 3 && std::isalpha(static_cast<unsigned char>(t[0])) && t[1] == ':' &&
         (t[2] == '/' || t[2] == '\\');
}

// Units are powers of 1024 whether written "kb" or "kib", so "1.5 MB" gives 1572864. An unknown
// unit, text without digits or a result above 2^64 gives nothing.
std::optional<std::uint64_t> parse_size_bytes(std::string_view input) {
  const std::string t = trimmed(input);
  {
    // Plain integers are returned from here without passing through a double, which cannot hold
    // every integer above 2^53 exactly.
    std::string_view d = t;
    if (d.starts_with('+')) d.remove_prefix(1);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(d.data(), d.data() + d.size(), v);
    if (!d.empty() && ec == std::errc() && end == d.data() + d.size()) return v;
  }
  std::string number, unit;
  bool dot = false;
  for (char c : core::text::ascii_lower(t)) {
    // Commas are taken as digit grouping, so "1,024 KB" is read as 1024 with unit "kb".
    if (c == ',') continue;
    if (std::isdigit(static_cast<unsigned char>(c)))
      number.push_back(c);
    else if (c == '.') {
      if (!dot) number.push_back(c);
      dot = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f')
      continue;
    else if (c >= 'a' && c <= 'z')
      unit.push_back(c);
  }
  if (number.empty()) return std::nullopt;
  double n = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), n);
  if (ec != std::errc() || !std::isfinite(n)) return std::nullopt;
  double factor = 0;
  if (unit.empty() || unit == "b" || unit == "byte" || unit == "bytes")
    factor = 1;
  else if (unit == "k" || unit == "kb" || unit == "kib")
    factor = 1024;
  else if (unit == "m" || unit == "mb" || unit == "mib")
    factor = 1048576;
  else if (unit == "g" || unit == "gb" || unit == "gib")
    factor = 1073741824;
  else
    return std::nullopt;
  const double r = std::round(n * factor);
  if (r > 18446744073709551616.0) return std::nullopt;
  // The bound rounds to 2^64 as a double, so this clamps the one value that passed the test above
  // but does not fit the integer type.
  return r >= 18446744073709551615.0 ? UINT64_MAX : static_cast<std::uint64_t>(r);
}

// Trailing slashes must go first, since `filename()` of "w/a/" is empty. If the path has no usable
// last part, as with "/" or "..", the id is used, shortened when it is over 48 bytes, and then a
// fixed word.
std::string worktree_display_name(std::string_view id, std::string_view path) {
  std::string p = forward_slashes(trimmed(path));
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const std::string name = fs::path(p).filename().string();
  const std::string tn = trimmed(name);
  if (!tn.empty() && tn != "." && tn != "..") return name;
  const std::string i = trimmed(id);
  if (!i.empty()) return i.size() <= 48 ? i : first_chars(i, 40) + "\u2026";
  return "worktree";
}

// Asks for JSON first and runs the plain listing only when that attempt suggests the option or
// format is the obstacle. `source` in the answer records which reader produced the rows, or "none"
// when there are none to trust.
commands::Answer<core::records::CliWorktreeList> cli_worktrees_list_command(
    CliWorktreesListArgs args) {
  const std::string filter = trimmed(args.repo.value_or(""));
  // The filter becomes a command-line argument, and one starting with "-" could be read as an
  // option. A NUL would end the argument early.
  if (!filter.empty() &&
      (filter.starts_with('-') || filter.find('\0') != std::string::npos || filter.size() > 256))
    return list_answer(false, {}, "invalid repo filter", true, "none");
  const std::string home = home_text();
  if (!cli_found()) return list_answer(false, {}, std::string(kCliNotFound), false, "none");
  std::vector<std::string> extra;
  if (args.all.value_or(false)) extra.emplace_back("--all");
  if (!filter.empty()) extra.insert(extra.end(), {"--repo", filter});
  std::vector<std::string> json_args{"worktree", "list", "--json"};
  json_args.insert(json_args.end(), extra.begin(), extra.end());
  // The limit applies to each run, so a listing that falls back to text can take up to twice as
  // long.
  const auto wait = run_limits().cli_list;
  auto run = run_cli(json_args, wait);
  if (!run)
    return list_answer(false, {}, first_chars(run.error(), 240), !mentions_not_found(run.error()),
                       "none");
  const bool option_error = is_option_error(run->stderr_text, run->stdout_text);
  if (!run->stdout_text.empty()) {
    // Readable JSON is accepted whatever the exit status was.
    auto read = read_list_json(run->stdout_text, home);
    if (read) return list_answer(true, std::move(*read), std::nullopt, true, "json");
    // A successful run whose output starts like JSON but cannot be read ends here with the parse
    // error, since the CLI evidently understood `--json`.
    if (run->success && !option_error && starts_with_json(run->stdout_text))
      return list_answer(false, {}, first_chars(read.error(), 240), true, "none");
  }
  // Only a failed run that printed something and did not complain about an option is final; it is
  // reported with its own error text.
  const bool retry = option_error || run->stdout_text.empty() || run->success;
  auto failed = [](const cli_exec::CliRunOutput& r) {
    return r.stderr_text.empty() ? std::string("vorrel worktree list failed")
                                 : first_chars(r.stderr_text, 240);
  };
  if (!retry) return list_answer(false, {}, failed(*run), true, "none");
  std::vector<std::string> text_args{"worktree", "list"};
  text_args.insert(text_args.end(), extra.begin(), extra.end());
  auto again = run_cli(text_args, wait);
  if (!again)
    return list_answer(false, {}, first_chars(again.error(), 240),
                       !mentions_not_found(again.error()), "none");
  // A failing exit with some output still goes to the text reader, so rows printed before the
  // failure are kept.
  if (!again->success && again->stdout_text.empty())
    return list_answer(false, {}, failed(*again), true, "none");
  return list_answer(true, read_list_text(again->stdout_text, home), std::nullopt, true, "text");
}

commands::Answer<core::records::CliWorktreeDbPath> cli_worktree_db_path_command(NoArgs) {
  auto answer = [](bool available, std::optional<std::string> path, bool ok,
                   std::optional<std::string> reason, bool found, bool unsupported) {
    return core::records::CliWorktreeDbPath{.available = available,
                                            .path = std::move(path),
                                            .path_ok = ok,
                                            .reason = std::move(reason),
                                            .cli_found = found,
                                            .unsupported = unsupported};
  };
  const std::string home = home_text();
  if (!cli_found())
    return answer(false, std::nullopt, false, std::string(kCliNotFound), false, false);
  auto run = run_cli({"worktree", "db", "path"}, run_limits().cli_db);
  if (!run)
    return answer(false, std::nullopt, false, first_chars(run.error(), 240),
                  !mentions_not_found(run.error()), false);
  // Must come before the path search, whose loose second pass could take a slash in the refusal
  // text for a path.
  if (is_unsupported_subcommand(run->stderr_text, run->stdout_text))
    return answer(false, std::nullopt, false, std::string(kDbUnsupported), true, true);
  if (auto path = find_db_path(run->stdout_text, home)) {
    struct stat st {};
    // Any kind of file passes, not just a directory. A path that does not exist yet is still an
    // available answer, with `path_ok` false.
    const bool ok = ::stat(path->c_str(), &st) == 0;
    return answer(true, *path, ok, std::nullopt, true, false);
  }
  if (!run->success)
    return answer(false, std::nullopt, false,
                  run->stderr_text.empty() ? std::string("vorrel worktree db path failed")
                                           : first_chars(run->stderr_text, 240),
                  true, false);
  return answer(false, std::nullopt, false, std::string("could not parse worktree DB path"), true,
                false);
}

commands::Answer<core::records::CliWorktreeDbStats> cli_worktree_db_stats_command(NoArgs) {
  auto answer = [](bool available, const Stats* stats, std::optional<std::string> summary,
                   std::optional<std::string> raw, std::optional<std::string> reason, bool found,
                   bool unsupported, std::string source) {
    return core::records::CliWorktreeDbStats{.available = available,
                                             .stats = stats ? std::optional(*stats) : std::nullopt,
                                             .summary = std::move(summary),
                                             .raw = std::move(raw),
                                             .reason = std::move(reason),
                                             .cli_found = found,
                                             .unsupported = unsupported,
                                             .source = std::move(source)};
  };
  if (!cli_found())
    return answer(false, nullptr, std::nullopt, std::nullopt, std::string(kCliNotFound), false,
                  false, "none");
  auto run = run_cli({"worktree", "db", "stats"}, run_limits().cli_db);
  if (!run)
    return answer(false, nullptr, std::nullopt, std::nullopt, first_chars(run.error(), 240),
                  !mentions_not_found(run.error()), false, "none");
  if (is_unsupported_subcommand(run->stderr_text, run->stdout_text))
    return answer(false, nullptr, std::nullopt, std::nullopt, std::string(kDbUnsupported), true,
                  true, "none");
  const std::optional<std::string> raw =
      run->stdout_text.empty() ? std::nullopt : std::optional(first_chars(run->stdout_text, 800));
  // If the JSON holds no known statistic, control falls through to the text reader rather than
  // failing.
  if (run->stdout_text.starts_with('{')) {
    Stats s = read_stats_json(run->stdout_text);
    if (any_stat(s))
      return answer(true, &s, stats_summary(s), raw, std::nullopt, true, false, "json");
  }
  Stats s = read_stats_text(run->stdout_text);
  if (any_stat(s))
    return answer(true, &s, stats_summary(s), raw, std::nullopt, true, false, "text");
  // A successful run with unknown wording is still available: the raw text, cut to 800, stands in
  // for the summary, and the reason says that it could not be parsed.
  if (run->success)
    return answer(true, nullptr, raw, raw, std::string("could not parse worktree DB stats"), true,
                  false, "none");
  return answer(false, nullptr, std::nullopt, std::nullopt,
                run->stderr_text.empty() ? std::string("vorrel worktree db stats failed")
                                         : first_chars(run->stderr_text, 240),
                true, false, "none");
}

commands::Answer<core::records::CliWorktreeDbRebuild> cli_worktree_db_rebuild_command(NoArgs) {
  core::records::CliWorktreeDbRebuild j;
  // Resets the shared record, so it has to run before any other field is set. `tail` then fills
  // the remaining status fields and returns a copy.
  auto base = [&](bool ok, bool available) {
    j = {};
    j.ok = ok;
    j.available = available;
  };
  auto tail = [&](std::optional<std::string> reason, bool found, bool unsupported) {
    j.reason = std::move(reason);
    j.cli_found = found;
    j.unsupported = unsupported;
    return j;
  };
  if (!cli_found()) {
    base(false, false);
    return tail(std::string(kCliNotFound), false, false);
  }
  auto run = run_cli({"worktree", "db", "rebuild"}, run_limits().cli_db);
  if (!run) {
    base(false, false);
    return tail(first_chars(run.error(), 240), !mentions_not_found(run.error()), false);
  }
  if (is_unsupported_subcommand(run->stderr_text, run->stdout_text)) {
    base(false, false);
    return tail(std::string(kDbUnsupported), true, true);
  }
  std::optional<std::uint64_t> discovered, registered, tracked;
  for (const auto& line : split_lf(run->stdout_text)) {
    auto kv = parse_key_value_line(line);
    if (!kv) continue;
    const auto& l = kv->first;
    std::optional<std::uint64_t>* field = nullptr;
    if (l == "found" || l == "discovered")
      field = &discovered;
    else if (l == "new" || l == "added" || l == "registered")
      field = &registered;
    else if (l == "already" || l == "tracked" || l == "unchanged" || l == "already tracked")
      field = &tracked;
    // The first number for each count wins, and a matching line without digits leaves the count
    // open for a later one. "Found: 12", "New: 2" and "Already tracked: 10" fill all three.
    if (field && !*field) *field = first_unsigned_integer(kv->second);
  }
  std::optional<std::string> message;
  if (!run->stdout_text.empty())
    message = first_chars(run->stdout_text, 400);
  else if (!run->stderr_text.empty())
    message = first_chars(run->stderr_text, 400);
  // `available` is true even if the rebuild failed, because the subcommand exists and ran; `ok`
  // carries the outcome. The counts are assigned after this call because it would wipe them.
  base(run->success, true);
  j.message = message;
  j.discovered = discovered;
  j.registered = registered;
  j.already_tracked = tracked;
  if (run->success) return tail(std::nullopt, true, false);
  return tail(message.value_or("vorrel worktree db rebuild failed"), true, false);
}

}  // namespace vorrel::git::cli_worktrees
