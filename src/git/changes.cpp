/*
 * Answers three requests about a project folder: the list of changed files, the diff of one file
 * against HEAD, and one file's content at HEAD. The commands turn user paths into a project folder
 * and a relative path, check that the folder is in a repository, run git and shape its output into
 * a record. What the user can run into, such as a folder without a repository or a path without
 * changes, is an answer with `available` false and a reason. A git run that yields no result at
 * all is mostly returned as an error, except in side queries, where the code falls back to a
 * simpler answer.
 */
#include "git/changes.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/text.hpp"
#include "git/runner.hpp"
#include "platform/user_path.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::git {

namespace fs = std::filesystem;

namespace {

using core::records::GitFileDiff;
using core::records::GitShownFile;
using core::records::GitStatus;

GitStatus status_answer(bool available, std::vector<core::records::GitStatusFile> files,
                        const std::optional<std::string>& branch,
                        const std::optional<std::string>& reason) {
  return {.available = available, .files = std::move(files), .branch = branch, .reason = reason};
}

// A diff or a file's content at HEAD: available when there is text.
template <class Answer, std::optional<std::string> Answer::*Text>
Answer text_answer(std::optional<std::string> text, const std::optional<std::string>& relative,
                   std::optional<std::string> reason) {
  // The member pointer lets one body fill either `diff` or `content`. Availability follows from
  // the text being there, not from its length, so an empty file at HEAD is available with empty
  // content.
  Answer a;
  a.available = text.has_value();
  a.*Text = std::move(text);
  a.relative_path = relative;
  a.reason = std::move(reason);
  return a;
}

GitShownFile shown_answer(std::optional<std::string> text,
                          const std::optional<std::string>& relative,
                          std::optional<std::string> reason) {
  return text_answer<GitShownFile, &GitShownFile::content>(std::move(text), relative,
                                                           std::move(reason));
}

GitFileDiff diff_failure(const std::optional<std::string>& relative, std::string reason) {
  return text_answer<GitFileDiff, &GitFileDiff::diff>(std::nullopt, relative, std::move(reason));
}

GitFileDiff diff_success(const std::string& relative, const std::string& raw) {
  // Decoded first and cut afterwards, so the limit applies to characters and not to raw bytes.
  return text_answer<GitFileDiff, &GitFileDiff::diff>(first_chars(lossy(raw), kMaxDiffChars),
                                                      relative, std::nullopt);
}

bool has_dotdot_component(std::string_view relative) {
  // Compares whole components: "a/../b" is caught, "a..b" is an ordinary name.
  for (const auto& part : fs::path(std::string(relative)))
    if (part == "..") return true;
  return false;
}

// The file's canonical path lies inside the project's (a link leaving it does not).
bool stays_inside(const std::string& project, const fs::path& file) {
  // When either path can't be resolved the answer is false, so callers treat the file as outside.
  auto root = path_scope::canonical_form(project);
  auto target = path_scope::canonical_form(file);
  return root && target && path_scope::contains(*root, *target);
}

bool is_regular_following_links(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A dangling link exists here, although is_regular_following_links rejects it.
bool exists_without_following(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

std::optional<std::string> nonblank_output(
    const std::expected<core::process::Output, std::string>& r) {
  // The exit status is left out on purpose: `git diff --no-index` exits with 1 when the two sides
  // differ, which is the result wanted here.
  if (!r) return std::nullopt;
  if (core::text::trim_unicode(r->out).empty()) return std::nullopt;
  return r->out;
}

// Colour codes would end up in the text, and a configured external diff or textconv filter would
// run another program and change the output.
const std::vector<std::string> kDiffOptions{"diff", "--no-color", "--no-ext-diff", "--no-textconv"};

std::vector<std::string> diff_args(std::initializer_list<std::string> more) {
  std::vector<std::string> args = kDiffOptions;
  args.insert(args.end(), more);
  return args;
}

// The path `r` (relative to `d`) was renamed or copied from, as the index holds it against HEAD.
std::optional<std::string> rename_source(const std::string& d, const std::string& r) {
  // With -z the fields come as status, path, and for a rename or copy a second path, without
  // quoting. --relative makes the paths comparable with `r`.
  auto listed = run_git(
      d, {"diff", "--cached", "--name-status", "-z", "-M", "--relative", "--no-ext-diff", "HEAD"});
  if (!listed || !listed->success()) return std::nullopt;
  const auto fields = nul_records(listed->out);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto status = fields[i];
    if (status.empty()) break;
    const bool two = status.front() == 'R' || status.front() == 'C';
    // For "R100", "old.txt", "new.txt" the search for "new.txt" returns "old.txt". The bounds
    // check covers a list that ends early.
    if (two && i + 2 < fields.size() && fields[i + 2] == r) return std::string(fields[i + 1]);
    // Steps over the paths of this entry; the loop's own increment then lands on the next status.
    // A wrong step would read a path as a status.
    i += two ? 2 : 1;
  }
  return std::nullopt;
}

bool is_new_file_diff(std::string_view diff) {
  // Looks at the header before the first hunk. A diff without hunks has no "\n@@", and then the
  // whole text is searched.
  const auto head = diff.substr(0, diff.find("\n@@"));
  return head.find("\nnew file mode ") != std::string_view::npos;
}

commands::Answer<GitFileDiff> file_diff_task(const std::string& d, const std::string& r) {
  if (auto gate = require_git_repo(d); !gate) return diff_failure(r, gate.error());
  // The "--" makes git take `r` as a path even when it starts with a dash or equals a branch name.
  auto head = run_git(d, diff_args({"HEAD", "--", r}));
  if (!head) return std::unexpected(head.error());
  const fs::path full = join_project_path(d, r);
  // This happens, for example, before the first commit, when HEAD names nothing. The file is then
  // compared with /dev/null, which shows its content as added.
  if (!head->success()) {
    // A link that leaves the project is never read, not even as a new file.
    if (exists_without_following(full) && !stays_inside(d, full)) return diff_failure(r, "no diff");
    auto fresh = run_git(d, diff_args({"--no-index", "--", "/dev/null", r}));
    if (auto out = nonblank_output(fresh)) return diff_success(r, *out);
    return diff_failure(r, failure_reason(*head, 200, "git diff failed"));
  }
  if (!core::text::trim_unicode(head->out).empty()) {
    // A path new to HEAD may be the target of a rename: git shows a rename given both paths.
    if (is_new_file_diff(head->out)) {
      if (auto source = rename_source(d, r)) {
        auto both = run_git(d, diff_args({"-M", "HEAD", "--", *source, r}));
        // If this second run fails or is blank, the plain new-file diff below is still a valid
        // answer.
        if (both && both->success() && !core::text::trim_unicode(both->out).empty())
          return diff_success(r, both->out);
      }
    }
    return diff_success(r, head->out);
  }
  // A blank diff has two readings. For a tracked path, which --error-unmatch confirms with exit
  // status 0, nothing has changed; an untracked one is left out of a diff against HEAD and may
  // still be shown as new.
  auto tracked = run_git(d, {"ls-files", "--error-unmatch", "--", r});
  if (tracked && tracked->success()) return diff_failure(r, "no diff");
  // The file is about to be read from disk, so it must be a regular file and resolve to a place
  // inside the project.
  if (!is_regular_following_links(full) || !stays_inside(d, full))
    return diff_failure(r, "no diff");
  // Named relative to the project, as git names it: "a/new.txt", never the absolute path.
  auto fresh = run_git(d, diff_args({"--no-index", "--", "/dev/null", r}));
  if (auto out = nonblank_output(fresh)) return diff_success(r, *out);
  return diff_failure(r, "no diff");
}

// The relative part of `file` below `project`: by components, then by text, else unchanged.
std::string relative_below(const fs::path& project, const fs::path& file) {
  // For "/w/app" and "/w/app/src/a.c" the walk uses up the project's components and joins the rest
  // to "src/a.c". Equal paths leave an empty string, which the callers refuse.
  auto p = project.begin();
  auto f = file.begin();
  bool below = true;
  for (; p != project.end(); ++p, ++f) {
    if (f == file.end() || *p != *f) {
      below = false;
      break;
    }
  }
  if (below) {
    fs::path rest;
    for (; f != file.end(); ++f) rest /= *f;
    return forward_slashes(lossy(rest.native()));
  }
  // A project written as "/w/app/" has an empty last component that matches nothing, so the walk
  // above fails although the file lies below it. Comparing text without the trailing slashes
  // catches this.
  std::string pt = project.string();
  while (!pt.empty() && pt.back() == '/') pt.pop_back();
  pt = forward_slashes(pt);
  const std::string ft = forward_slashes(file.string());
  // The added slash keeps "/w/app2/x" from passing as a file below "/w/app"; it is returned as it
  // stands.
  if (ft.size() > pt.size() && ft.starts_with(pt + "/")) return ft.substr(pt.size() + 1);
  return ft;
}

// After a failed show: the path has no entry in the last commit, or there is no commit yet.
bool missing_from_head(const std::string& d, const std::string& r) {
  // Asked first, because without a commit ls-tree would fail too and its failure would say nothing
  // about the path.
  auto commit = run_git(d, {"rev-parse", "-q", "--verify", "HEAD^{commit}"});
  if (commit && !commit->success()) return true;
  // Success with empty output means no such entry. If the listing itself fails the result is
  // false, and the caller reports the error of git show instead.
  auto listed = run_git(d, {"ls-tree", "-z", "--name-only", "HEAD", "--", r});
  return listed && listed->success() && listed->out.empty();
}

}  // namespace

std::vector<core::records::GitStatusFile> parse_status_records(std::string_view out,
                                                               const std::string& project) {
  std::vector<core::records::GitStatusFile> files;
  std::size_t pos = 0;
  auto next_record = [&]() -> std::optional<std::string_view> {
    if (pos >= out.size()) return std::nullopt;
    const auto nul = out.find('\0', pos);
    const auto end = nul == std::string_view::npos ? out.size() : nul;
    std::string_view rec = out.substr(pos, end - pos);
    // May point one past the end when the last record has no terminator; the check at the top
    // covers that.
    pos = end + 1;
    if (rec.empty()) return std::nullopt;
    return rec;
  };
  while (auto rec = next_record()) {
    // Two status letters and at least one more byte are needed for the accesses below.
    if (rec->size() < 3) continue;
    const char x = (*rec)[0];
    const char y = (*rec)[1];
    // The slice begins at the blank between status and path, and trimming removes it.
    std::string path = forward_slashes(core::text::trim_unicode(lossy(rec->substr(2))));
    std::optional<std::string> original;
    // A rename is two records: "R  new.txt", then "old.txt". The second must be taken here even if
    // it goes unused, or the loop would read it as a status line.
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
      if (auto src = next_record()) {
        std::string s = forward_slashes(core::text::trim_unicode(lossy(*src)));
        if (!s.empty()) original = std::move(s);
      } else {
        // An empty record ended the output: nothing follows it.
        pos = out.size();
      }
    }
    // Tested after the source record is consumed, so that skipping this entry leaves the reading
    // position right.
    if (path.empty()) continue;
    files.push_back({.path = path,
                     .absolute_path = join_project_path(project, path),
                     .status = std::string{x, y},
                     .index_status = std::string(1, x),
                     .worktree_status = std::string(1, y),
                     .kind = git_status_word(x, y),
                     .name = path_file_name(path),
                     .original_path = std::move(original)});
  }
  // Cut after parsing, so the entries git listed first are kept.
  if (files.size() > kMaxStatusFiles) files.erase(files.begin() + kMaxStatusFiles, files.end());
  return files;
}

commands::Answer<GitStatus> git_status_command(ProjectPathArgs args) {
  auto d = project_dir(args.project_path);
  if (!d) return status_answer(false, {}, std::nullopt, d.error());
  if (auto gate = require_git_repo(*d); !gate)
    return status_answer(false, {}, std::nullopt, gate.error());
  // Read before the status, so an answer about a failed status can still name the branch.
  const auto branch = current_branch(*d);
  auto status = project_status(*d);
  if (!status) return std::unexpected(status.error());
  if (!status->success())
    return status_answer(false, {}, branch, failure_reason(*status, 200, "git status failed"));
  return status_answer(true, parse_status_records(status->out, *d), branch, std::nullopt);
}

commands::Answer<GitFileDiff> git_file_diff_command(ProjectFileArgs args) {
  const fs::path p = platform::normalize_user_path(args.project_path);
  const fs::path f = platform::normalize_user_path(args.path);
  if (p.empty() || f.empty()) return diff_failure(std::nullopt, "empty path");
  auto d = project_dir(p.string());
  if (!d) return diff_failure(std::nullopt, d.error());
  // Computed from the two normalized user paths, while git runs in the folder project_dir
  // returned.
  const std::string r = relative_below(p, f);
  if (r.empty() || r == ".") return diff_failure(r, "not a file path");
  // A leading slash means relative_below found no common start and returned the file's path
  // unchanged.
  if (r.starts_with("/")) return diff_failure(r, "path outside project root");
  // A path such as "/w/app/../x" matches the project by components and leaves "../x", which has no
  // leading slash and needs this check of its own.
  if (has_dotdot_component(r)) return diff_failure(r, "path escapes project root");
  return file_diff_task(*d, r);
}

std::expected<RelativeFile, std::string> project_relative_path(std::string_view project_path,
                                                               std::string_view path) {
  const fs::path p = platform::normalize_user_path(project_path);
  const fs::path f = platform::normalize_user_path(path);
  if (p.empty() || f.empty()) return std::unexpected("empty path");
  auto d = project_dir(p.string());
  if (!d) return std::unexpected(d.error());
  std::string r = relative_below(p, f);
  if (r.empty() || r == ".") return std::unexpected("not a file path");
  // The folder goes back with the path, as the path has meaning only below it.
  return RelativeFile{*d, std::move(r)};
}

commands::Answer<GitShownFile> git_show_file_command(ProjectFileArgs args) {
  auto rel = project_relative_path(args.project_path, args.path);
  if (!rel) return shown_answer(std::nullopt, std::nullopt, rel.error());
  if (auto gate = require_git_repo(rel->project); !gate)
    return shown_answer(std::nullopt, rel->relative, gate.error());
  // "./": the path is the project folder's, which may lie inside a larger work tree.
  auto shown = run_git(rel->project, {"show", "--no-textconv", "HEAD:./" + rel->relative});
  if (!shown) return std::unexpected(shown.error());
  if (!shown->success()) {
    // Tested before missing_from_head, so that a submodule gets its own message instead of a
    // general git failure.
    if (is_submodule_path(rel->project, rel->relative))
      return shown_answer(std::nullopt, rel->relative, std::string(kSubmoduleShown));
    return shown_answer(std::nullopt, rel->relative,
                        missing_from_head(rel->project, rel->relative)
                            ? std::string(kNotInHead)
                            : failure_reason(*shown, 200, kNotInHead));
  }
  // One NUL byte within the probe marks the file as binary; a shorter output is probed whole.
  const std::string_view head = std::string_view(shown->out).substr(0, kBinaryProbeBytes);
  if (head.find('\0') != std::string_view::npos)
    return shown_answer(std::nullopt, rel->relative, "binary file");
  return shown_answer(first_chars(lossy(shown->out), kMaxDiffChars), rel->relative, std::nullopt);
}

}  // namespace vorrel::git
