/*
 * Runs git's own worktree commands for a project folder and turns their text into records for the
 * panel. Work starts with the folder and repository checks, and caller-supplied names, refs and
 * ages are checked before they become git arguments. The listing, adding, removing and pruning
 * commands read worktrees through one parser of git's porcelain listing, and paths are compared
 * through normalised keys rather than raw text. Nothing is kept between calls, so git is asked
 * afresh each time. Listing and comparing report a refused check as an answer with a reason, while
 * the commands that change worktrees return it as an error.
 */
#include "git/worktrees.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "git/runner.hpp"
#include "platform/paths.hpp"
#include "platform/user_path.hpp"

namespace vorrel::git {

namespace fs = std::filesystem;

namespace {

std::string rtrim(std::string_view s) {
  while (!s.empty() && core::text::is_unicode_space(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return std::string(s);
}

// A lone "/" is kept, so the root folder never turns into an empty path.
std::string strip_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string normalized_text(std::string_view p) {
  return lossy(platform::normalize_user_path(p).native());
}

// Comparison key that keeps case: "/w/App/" and "/w/App" give the same key, "/w/app" another.
// Removal tries this key before the looser one below.
std::string exact_path_key(std::string_view p) {
  return strip_trailing_slashes(forward_slashes(normalized_text(p)));
}

// Only ASCII letters are folded, so "/w/App" meets "/w/app" while accented letters must match
// exactly.
std::string path_key(std::string_view p) {
  return core::text::ascii_lower(exact_path_key(p));
}

// Follows symbolic links: a link to an existing target counts as existing, a dangling one does
// not. Any other failure of stat also reads as absent.
bool exists_following(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The project checks of the worktree commands: the normalised folder, or the error text.
std::expected<std::string, std::string> checked_project(std::string_view project_path) {
  auto d = project_dir(project_path);
  if (!d) return d;
  if (auto gate = require_git_repo(*d); !gate) return std::unexpected(gate.error());
  return d;
}

// The error is either the system's text when git could not start or up to 200 characters of git's
// own complaint when it ran and failed.
std::expected<std::vector<GitWorktreeEntry>, std::string> list_worktrees(const std::string& dir) {
  auto out = run_git(dir, {"worktree", "list", "--porcelain"});
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return std::unexpected(failure_reason(*out, 200, "git worktree list failed"));
  return parse_worktree_porcelain(lossy(out->out));
}

// Three outcomes: an error for a refused value, an empty optional when the value is absent or
// blank, and otherwise the trimmed text. Whether the ref exists is left for git to decide. The
// limit of 256 counts bytes.
std::expected<std::optional<std::string>, std::string> validate_start_point(
    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  if (t.size() > 256) return std::unexpected("branch / ref too long");
  // The length 3 is spelled out because a literal starting with NUL would otherwise make an empty
  // view. Trimming has already removed line ends at the edges, so this finds the inner ones.
  if (t.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos)
    return std::unexpected("invalid branch / ref");
  // Git would read a leading "-" as an option instead of a ref.
  if (t.starts_with('-')) return std::unexpected("branch / ref must not start with '-'");
  return t;
}

// The folder that all worktrees of one repository share, used to tell whether two folders belong
// together.
std::optional<std::string> git_common_dir(const std::string& dir) {
  auto v = single_value(run_git(dir, {"rev-parse", "--git-common-dir"}));
  if (!v) return std::nullopt;
  // Git may answer relative to the folder it ran in: ".git" for "/w/app" becomes "/w/app/.git",
  // while a linked worktree usually gets the absolute path. Joining makes the two comparable.
  fs::path p = v->starts_with('/') ? fs::path(*v) : fs::path(dir) / *v;
  std::error_code ec;
  // Links are resolved so that two routes to the same folder compare equal; if that fails, the
  // joined path is used as it is.
  fs::path canonical = fs::canonical(p, ec);
  return normalized_text(lossy((ec ? p : canonical).native()));
}

// Gives the object id git prints for `ref`, or nothing when git cannot resolve it.
std::optional<std::string> verify_git_ref(const std::string& dir, const std::string& ref) {
  return single_value(run_git(dir, {"rev-parse", "--verify", ref}));
}

// Chooses one side of the comparison. A usable branch that resolves is returned by name; a
// missing, malformed or unknown one falls back to HEAD without an error, so the caller learns the
// choice only from the ref in the answer.
std::optional<std::string> resolve_compare_ref(const std::string& dir,
                                               const std::optional<std::string>& branch) {
  if (branch) {
    std::string t = trimmed(*branch);
    // ".." is refused because the result is placed in a "base...other" argument, where more dots
    // would change the range.
    const bool usable = !t.empty() && !t.starts_with('-') &&
                        t.find_first_of(std::string_view("\0\n\r", 3)) == std::string::npos &&
                        t.size() <= 256 && t.find("..") == std::string::npos;
    if (usable && verify_git_ref(dir, t)) return t;
  }
  // The object id is returned, not the word "HEAD". Each worktree has its own HEAD, and the diff
  // runs in the base folder only, where the word would name the base's commit for both sides.
  return verify_git_ref(dir, "HEAD");
}

core::records::GitWorktreeCompare compare_answer(
    const std::string& b, const std::string& o, std::string reason,
    const std::optional<std::string>& br = std::nullopt,
    const std::optional<std::string>& orf = std::nullopt) {
  return {.reason = std::move(reason), .base = b, .other = o, .base_ref = br, .other_ref = orf};
}

}  // namespace

// Splits the listing into blocks at blank lines and reads each block by line prefix; unknown lines
// are ignored. Blank input gives an empty list, and a block without a path gives no entry.
std::vector<GitWorktreeEntry> parse_worktree_porcelain(std::string_view input) {
  std::string text;
  text.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // CRLF becomes LF first, since the block separator is searched as two adjacent line feeds. A
    // carriage return standing alone is kept.
    if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
    text.push_back(input[i]);
  }
  std::vector<GitWorktreeEntry> out;
  if (core::text::trim_unicode(text).empty()) return out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto sep = text.find("\n\n", start);
    std::string_view block = std::string_view(text).substr(
        start, sep == std::string::npos ? std::string::npos : sep - start);
    // Without a further separator, start moves past the end, which ends the loop after this last
    // block.
    start = sep == std::string::npos ? text.size() + 1 : sep + 2;
    block = core::text::trim_unicode(block);
    if (block.empty()) continue;
    GitWorktreeEntry e;
    for (auto raw : core::text::split_lines(block)) {
      const std::string line = rtrim(raw);
      if (line.empty()) continue;
      if (line.starts_with("worktree ")) {
        e.path = strip_trailing_slashes(forward_slashes(trimmed(line.substr(9))));
      } else if (line.starts_with("HEAD ")) {
        std::string h = trimmed(line.substr(5));
        e.head = h.empty() ? std::nullopt : std::optional(h);
      } else if (line.starts_with("branch ")) {
        std::string b = trimmed(line.substr(7));
        // "refs/heads/" is 11 characters, so "refs/heads/feature/x" becomes "feature/x". A ref
        // outside that prefix keeps its full name.
        if (b.empty())
          e.branch.reset();
        else
          e.branch = b.starts_with("refs/heads/") ? b.substr(11) : b;
      } else if (line == "detached") {
        e.detached = true;
      } else if (line.starts_with("locked")) {
        // A prefix test, because git may add a reason after the word, as in "locked on a removable
        // disk"; the reason is dropped. The same holds for "prunable".
        e.locked = true;
      } else if (line.starts_with("prunable")) {
        e.prunable = true;
      }
    }
    if (e.path.empty()) continue;
    // Done after the whole block is read, so the order of its lines does not matter: a detached
    // entry has no branch.
    if (e.detached) e.branch.reset();
    out.push_back(std::move(e));
  }
  // Git lists the main worktree first, so position alone marks it. Sorting or filtering before
  // this step would mark the wrong one, and removal relies on the mark to spare the main worktree.
  for (std::size_t i = 0; i < out.size(); ++i) out[i].is_main = i == 0;
  return out;
}

// Ignores ASCII case and trailing slashes. An empty key matches nothing, not even another empty
// one.
bool same_worktree_path(std::string_view a, std::string_view b) {
  const std::string ka = path_key(a);
  return !ka.empty() && ka == path_key(b);
}

// Checks only the shape of the age and leaves its meaning to git: "2.weeks.ago" passes, "2 weeks"
// fails on the space and "2024-01-01" on the dashes. Absent or blank gives an empty optional.
std::expected<std::optional<std::string>, std::string> validate_max_age(
    const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  if (t.size() > 64) return std::unexpected("max-age too long");
  if (t.starts_with('-')) return std::unexpected("max-age must not start with '-'");
  if (t.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos ||
      t.find(' ') != std::string::npos)
    return std::unexpected("invalid max-age");
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_';
    if (!ok) return std::unexpected("max-age may only contain letters, digits, '.' and '_'");
  }
  return t;
}

// The name serves both as the new branch and as part of a folder name, so it is held to one path
// component of plain ASCII. "." and ".." consist of allowed characters and need their own test, or
// they would point at another folder.
std::expected<std::string, std::string> validate_worktree_name(std::string_view name) {
  std::string t = trimmed(name);
  if (t.empty()) return std::unexpected("worktree name is required");
  if (t == "." || t == "..") return std::unexpected("invalid worktree name");
  if (t.size() > 64) return std::unexpected("worktree name too long (max 64)");
  // The view's length of 3 covers slash, backslash and NUL; without it the NUL would be left out.
  if (t.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
    return std::unexpected("worktree name must not contain path separators");
  for (char c : t) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok)
      return std::unexpected("worktree name may only contain letters, digits, '.', '_' and '-'");
  }
  if (t.starts_with('-')) return std::unexpected("worktree name must not start with '-'");
  return t;
}

// A bad folder, a failed gate or a failed git run comes back as an unavailable answer with its
// reason. Only a listing that could not be started is an error.
commands::Answer<core::records::GitWorktreeList> git_worktrees_list_command(
    WorktreesListArgs args) {
  const std::string home =
      normalized_text(forward_slashes(lossy((platform::paths::home_dir() / ".vorrel").native())));
  // Builds the answer for good and bad outcomes alike, so the home path is present even when there
  // are no worktrees to show.
  auto answer = [&](bool available, std::vector<GitWorktreeEntry> list,
                    const std::optional<std::string>& reason) {
    return core::records::GitWorktreeList{.available = available,
                                          .worktrees = std::move(list),
                                          .reason = reason,
                                          .cli_vorrel_home = home};
  };
  auto d = project_dir(args.project_path);
  if (!d) return answer(false, {}, d.error());
  if (auto gate = require_git_repo(*d); !gate) return answer(false, {}, gate.error());
  auto out = run_git(*d, {"worktree", "list", "--porcelain"});
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return answer(false, {}, failure_reason(*out, 200, "git worktree list failed"));
  return answer(true, parse_worktree_porcelain(lossy(out->out)), std::nullopt);
}

// Picks the target folder, creates a worktree there on a new branch of the same name, then reads
// the listing again to report the branch. Arguments are checked before anything is written to
// disk.
commands::Answer<core::records::GitWorktreeAdded> git_worktree_add_command(WorktreeAddArgs args) {
  auto d = checked_project(args.project_path);
  if (!d) return std::unexpected(d.error());
  auto name = validate_worktree_name(args.name);
  if (!name) return std::unexpected(name.error());
  auto start = validate_start_point(args.start_point);
  if (!start) return std::unexpected(start.error());
  // Any other layout, including none, means the folder under the home directory.
  const bool sibling = core::text::iequals_ascii(trimmed(args.layout.value_or("")), "sibling");

  // The listing gives the main worktree even when the project folder is itself a linked one, so
  // the target is derived from the same place either way.
  auto listed = list_worktrees(*d);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty() || listed->front().path.empty())
    return std::unexpected(std::string("could not resolve main worktree path"));
  const std::string main = normalized_text(listed->front().path);
  if (main.empty()) return std::unexpected(std::string("empty main worktree path"));
  const fs::path main_path(main);
  const std::string repo_name = main_path.filename().string();
  if (repo_name.empty() || !core::text::is_valid_utf8(repo_name))
    return std::unexpected(std::string("cannot derive repo folder name"));
  fs::path target;
  // With main worktree "/w/app" and name "fix", the sibling layout gives "/w/app-fix" and the
  // other gives ".vorrel/worktrees/app/fix" under home. Repositories whose folders share a name
  // share that second parent, so the existence check below stops a second "fix".
  if (sibling) {
    if (!main_path.has_parent_path() || main_path.parent_path() == main_path)
      return std::unexpected(std::string("main worktree has no parent directory"));
    target = main_path.parent_path() / (repo_name + "-" + *name);
  } else {
    target = platform::paths::home_dir() / ".vorrel" / "worktrees" / repo_name / *name;
  }
  const std::string target_text = normalized_text(forward_slashes(lossy(target.native())));
  if (target_text.empty() || target_text == main)
    return std::unexpected(std::string("resolved worktree path is invalid"));
  if (exists_following(target_text)) return std::unexpected("path already exists: " + target_text);
  // Catches a worktree whose folder is gone but which git still has registered; the check on disk
  // above cannot see it.
  for (const auto& e : *listed)
    if (core::text::iequals_ascii(normalized_text(e.path), target_text))
      return std::unexpected("worktree already registered: " + target_text);
  const fs::path parent = fs::path(target_text).parent_path();
  // Only the parent is made here; git creates the target itself. Folders made at this step stay if
  // git then fails.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      return std::unexpected("could not create worktree parent " + parent.string() + ": " +
                             ec.message());
  }
  std::vector<std::string> add{"worktree", "add", "-b", *name, target_text};
  // The outer value is the check's result and the inner one the optional ref, hence the two stars.
  // Without a ref git starts the branch at the current HEAD.
  if (*start) add.push_back(**start);
  auto out = run_git(*d, add);
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return std::unexpected(failure_reason_or_stdout(*out, 400, "git worktree add failed"));
  std::string branch = *name;
  // The worktree exists by now, so a failed second listing is not reported as an error; the branch
  // then stays the requested name.
  if (auto again = run_git(*d, {"worktree", "list", "--porcelain"}); again && again->success()) {
    for (const auto& e : parse_worktree_porcelain(lossy(again->out))) {
      if (core::text::iequals_ascii(normalized_text(e.path), target_text)) {
        if (e.branch) branch = *e.branch;
        break;
      }
    }
  }
  return core::records::GitWorktreeAdded{
      .path = target_text, .name = *name, .start_point = *start, .branch = branch};
}

// Removes only a worktree that git lists for this repository, never the main one, so an arbitrary
// path from the caller cannot be deleted.
commands::Answer<core::records::GitWorktreeRemoved> git_worktree_remove_command(
    WorktreeRemoveArgs args) {
  auto d = checked_project(args.project_path);
  if (!d) return std::unexpected(d.error());
  const std::string wt = normalized_text(args.worktree_path);
  if (wt.empty()) return std::unexpected(std::string("empty worktree path"));
  if (wt.starts_with('-')) return std::unexpected(std::string("invalid worktree path"));
  auto listed = list_worktrees(*d);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) return std::unexpected(std::string("no worktrees found"));
  // The worktree of exactly that path; one that differs only in case when none does (on a file
  // system that tells case apart, those are two folders, and the other one would be deleted).
  const GitWorktreeEntry* target = nullptr;
  const std::string exact = exact_path_key(wt);
  for (const auto& e : *listed)
    if (exact_path_key(e.path) == exact) {
      // Points into the listing, which must therefore stay unchanged until the answer is built.
      target = &e;
      break;
    }
  // Runs to effect only when no exact match was found; the first entry that matches without regard
  // to case then wins.
  for (const auto& e : *listed)
    if (!target && same_worktree_path(e.path, wt)) target = &e;
  if (target && target->is_main)
    return std::unexpected(std::string("refusing to remove the main worktree"));
  if (!target) return std::unexpected(std::string("worktree not registered for this repository"));
  const bool force = args.force.value_or(false);
  std::vector<std::string> remove{"worktree", "remove"};
  // Lets git remove a worktree with modified or untracked files. Git asks for the option twice to
  // remove a locked one, so a locked worktree is still refused.
  if (force) remove.emplace_back("--force");
  // The path is passed as git listed it, not as the caller spelled it, which matters when the
  // match was made without regard to case.
  remove.push_back(target->path);
  auto out = run_git(*d, remove);
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return std::unexpected(failure_reason_or_stdout(*out, 400, "git worktree remove failed"));
  return core::records::GitWorktreeRemoved{.path = target->path, .forced = force};
}

// Prunes the records of worktrees whose folders are gone, or with dry_run only reports them.
commands::Answer<core::records::GitWorktreeGc> git_worktree_gc_command(WorktreeGcArgs args) {
  auto d = project_dir(args.project_path);
  if (!d) return std::unexpected(d.error());
  if (auto gate = require_git_repo(*d); !gate) return std::unexpected(gate.error());
  auto age = validate_max_age(args.max_age);
  if (!age) return std::unexpected(age.error());
  // Collected before pruning, because pruned entries no longer appear in the listing. The age is
  // not applied here, and a listing that ran but failed leaves this empty without stopping the
  // command.
  std::vector<std::string> prunable;
  auto listing = run_git(*d, {"worktree", "list", "--porcelain"});
  if (!listing) return std::unexpected(listing.error());
  if (listing->success())
    for (const auto& e : parse_worktree_porcelain(lossy(listing->out)))
      if (e.prunable) prunable.push_back(e.path);
  if (d->starts_with('-')) return std::unexpected(std::string("invalid project path"));
  const bool force = args.force.value_or(false);
  std::optional<std::string> expire = *age;
  // A given age wins over force: "3.days.ago" with force stays "3.days.ago", force alone becomes
  // "now", and with neither no --expire is passed. The result's max_age shows the value used.
  if (!expire && force) expire = "now";
  std::vector<std::string> prune{"worktree", "prune", "-v"};
  if (args.dry_run) prune.emplace_back("--dry-run");
  if (expire) prune.insert(prune.end(), {"--expire", *expire});
  auto out = run_git(*d, prune);
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return std::unexpected(failure_reason_or_stdout(*out, 400, "git worktree prune failed"));
  std::string text = lossy_trimmed(out->out);
  // Both streams are joined, standard output first, so the report is counted and shown whichever
  // stream git writes it to.
  if (std::string err = lossy_trimmed(out->err); !err.empty()) {
    if (!text.empty()) text.push_back('\n');
    text += err;
  }
  std::size_t count = 0;
  // Counts report lines by wording, each at most once: two lines starting "Removing worktrees/"
  // give 2.
  for (auto line : core::text::split_lines(text)) {
    const std::string l = core::text::ascii_lower(trimmed(line));
    if (l.empty()) continue;
    if (l.find("remov") != std::string::npos || l.find("prun") != std::string::npos ||
        l.starts_with("would "))
      ++count;
  }
  if (count == 0) count = prunable.size();
  return core::records::GitWorktreeGc{.dry_run = args.dry_run,
                                      .forced = force,
                                      .max_age = expire,
                                      .output = first_chars(text, 4000),
                                      .prunable = std::move(prunable),
                                      .pruned_count = count};
}

// Lists files that differ between the commits of two worktrees of one repository. Refusals come
// back as answers with a reason, and the refs are added once both are known.
commands::Answer<core::records::GitWorktreeCompare> git_worktree_compare_command(
    WorktreeCompareArgs args) {
  const std::string b = normalized_text(args.base_path);
  const std::string o = normalized_text(args.other_path);
  if (b.empty() || o.empty()) return compare_answer(b, o, "missing_path");
  if (same_worktree_path(b, o)) return compare_answer(b, o, "same_path");
  if (b.starts_with('-') || o.starts_with('-')) return compare_answer(b, o, "invalid path");
  if (!is_dir(b) || !is_dir(o)) return compare_answer(b, o, "missing_path");
  if (auto gate = require_git_repo(b); !gate) return compare_answer(b, o, gate.error());
  if (auto gate = require_git_repo(o); !gate) return compare_answer(b, o, gate.error());
  const auto cb = git_common_dir(b);
  const auto co = git_common_dir(o);
  if (!cb || !co) return compare_answer(b, o, "not a git repository");
  // Commits of one repository are reachable from all its worktrees, which lets a single diff run
  // in the base folder see both refs.
  if (!same_worktree_path(*cb, *co)) return compare_answer(b, o, "not same repository");
  const auto br = resolve_compare_ref(b, args.base_branch);
  const auto orf = resolve_compare_ref(o, args.other_branch);
  if (!br || !orf) return compare_answer(b, o, "could not resolve refs");
  // Three dots compare the other ref with the merge base, so the list holds what the other side
  // changed since they parted, not what the base gained. Uncommitted changes do not appear.
  auto out = run_git(b, {"diff", "--name-status", "-z", "--no-ext-diff", *br + "..." + *orf});
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return compare_answer(b, o, failure_reason_or_stdout(*out, 400, "git diff failed"), br, orf);
  // Read in the NUL-separated form, so that no path comes quoted or split at a tab; the raw
  // text is the same listing in lines.
  const std::string s = lossy(out->out);
  std::vector<std::string_view> fields;
  // "M", "a.txt", "R100", "old", "new", each ended by NUL, give five fields. The last NUL moves
  // pos to the end, so no empty field follows.
  for (std::size_t pos = 0; pos < s.size();) {
    const auto nul = s.find('\0', pos);
    const auto end = nul == std::string::npos ? s.size() : nul;
    fields.push_back(std::string_view(s).substr(pos, end - pos));
    pos = end + 1;
  }
  std::vector<core::records::GitCompareEntry> entries;
  std::string raw;
  std::size_t total = 0;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string status = trimmed(fields[i]);
    if (status.empty()) continue;
    // Renames and copies carry a score, as in "R100", so only the first letter is tested. They
    // take two paths, old then new; other statuses take one.
    const bool two = status.front() == 'R' || status.front() == 'C';
    const std::size_t taken = two ? 2 : 1;
    // A record cut off before its last path is dropped, and reading ends there.
    if (i + taken >= fields.size()) break;
    std::string first = forward_slashes(trimmed(fields[i + 1]));
    std::string second = two ? forward_slashes(trimmed(fields[i + 2])) : std::string();
    raw += status + "\t" + std::string(fields[i + 1]);
    if (two) raw += "\t" + std::string(fields[i + 2]);
    raw += "\n";
    // Must come before the skips below, or a path would be read as the next status. In the five
    // fields above, i goes from 0 to 1, the loop moves it to 2, and the rename takes it to 4.
    i += taken;
    core::records::GitCompareEntry e{.status = status};
    if (!two) {
      if (first.empty()) continue;
      e.path = first;
    } else {
      if (first.empty() && second.empty()) continue;
      e.path = second.empty() ? first : second;
      if (!first.empty()) e.old_path = first;
    }
    ++total;
    // Counting goes on past the cap: 2500 changes give 2000 entries, a total of 2500 and truncated
    // set. The raw text has its own cut at 200000 characters, which truncated does not reflect.
    if (entries.size() < 2000) entries.push_back(std::move(e));
  }
  return core::records::GitWorktreeCompare{.available = true,
                                           .entries = std::move(entries),
                                           .raw = first_chars(raw, 200000),
                                           .base = b,
                                           .other = o,
                                           .base_ref = *br,
                                           .other_ref = *orf,
                                           .truncated = total > 2000,
                                           .total = total};
}

}  // namespace vorrel::git
