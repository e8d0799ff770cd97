#include "git/project_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "git/runner.hpp"
#include "platform/user_path.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::git {

namespace fs = std::filesystem;

namespace {

using FileAction = core::records::GitFileAction;
using core::records::GitPatchAnswer;

FileAction refused(std::string reason) {
  return {.ok = false, .reason = std::move(reason)};
}

FileAction for_target(const ProjectFileTarget& t) {
  return {.absolute_path = lossy(t.absolute.native()), .relative_path = t.relative};
}

bool stat_follow(const fs::path& p, struct stat& st) {
  return ::stat(p.c_str(), &st) == 0;
}

std::string trailing_trimmed(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

bool is_git_component(const fs::path& part) {
  return core::text::iequals_ascii(part.string(), ".git");
}

bool has_git_component(std::string_view relative) {
  for (const auto& part : fs::path(std::string(relative)))
    if (is_git_component(part)) return true;
  return false;
}

// The nearest folder above the target that exists, with links resolved.
std::optional<fs::path> nearest_existing_ancestor(const fs::path& absolute) {
  fs::path dir = absolute.parent_path();
  while (!dir.empty()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) return path_scope::canonical_form(dir);
    if (dir == dir.root_path()) break;
    dir = dir.parent_path();
  }
  return std::nullopt;
}

// The relative text of an absolute candidate below the root: by components, then by text.
std::expected<std::string, std::string> relative_of_absolute(const fs::path& root,
                                                             const fs::path& candidate) {
  auto r = root.begin();
  auto c = candidate.begin();
  bool below = true;
  for (; r != root.end(); ++r, ++c) {
    if (c == candidate.end() || *r != *c) {
      below = false;
      break;
    }
  }
  if (below) {
    fs::path rest;
    for (; c != candidate.end(); ++c) rest /= *c;
    return forward_slashes(lossy(rest.native()));
  }
  const std::string prefix = trailing_trimmed(forward_slashes(root.string())) + "/";
  const std::string text = forward_slashes(candidate.string());
  if (!text.starts_with(prefix)) return std::unexpected("path outside project root");
  return text.substr(prefix.size());
}

// The folder of the target, opened beneath the project root; `create` makes missing folders.
core::fs::Result<core::fs::UniqueFd> open_parent(const ProjectFileTarget& t, bool create) {
  auto dir = core::fs::open_no_links(t.root, O_PATH | O_DIRECTORY);
  if (!dir) return dir;
  const fs::path parent = fs::path(t.relative).parent_path();
  for (const auto& part : parent) {
    if (part.empty() || part == ".") continue;
    if (create && ::mkdirat(dir->get(), part.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(errno);
    auto next = core::fs::open_beneath(dir->get(), part, O_PATH | O_DIRECTORY);
    if (!next) return next;
    dir = std::move(next);
  }
  return dir;
}

std::string leaf_name(const ProjectFileTarget& t) {
  return fs::path(t.relative).filename().string();
}

// Writes of one target share a temporary name: they take turns.
std::shared_ptr<std::mutex> target_lock(const std::string& absolute) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  // Only the locks someone holds are kept: a path asked for once costs nothing after.
  std::erase_if(locks, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks[absolute];
  auto held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

enum class Removal { Removed, Directory, Nothing };

// Unlinks the entry when it is a regular file (links followed for the test; a link goes, its
// target stays); a directory is left alone.
std::expected<Removal, int> remove_regular(const ProjectFileTarget& t) {
  auto dir = open_parent(t, /*create=*/false);
  if (!dir) {
    if (dir.error() == ENOENT) return Removal::Nothing;
    return std::unexpected(dir.error());
  }
  const std::string name = leaf_name(t);
  struct stat st {};
  if (::fstatat(dir->get(), name.c_str(), &st, 0) != 0) return Removal::Nothing;
  if (S_ISDIR(st.st_mode)) return Removal::Directory;
  if (!S_ISREG(st.st_mode)) return Removal::Nothing;
  if (::unlinkat(dir->get(), name.c_str(), 0) != 0) return std::unexpected(errno);
  return Removal::Removed;
}

// Whether the last commit holds the path; nothing when there is no commit to ask.
std::optional<bool> in_head(const std::string& repo, const std::string& relative) {
  auto listed = run_git(repo, {"ls-tree", "-z", "--name-only", "HEAD", "--", relative});
  if (!listed || !listed->success()) return std::nullopt;
  return !listed->out.empty();
}

// The source of a rename or copy whose target is `relative`, as the index holds it against HEAD.
std::optional<std::string> staged_source(const std::string& repo, const std::string& relative) {
  auto listed = run_git(repo, {"diff", "--cached", "--name-status", "-z", "-M", "--relative",
                               "--no-ext-diff", "HEAD"});
  if (!listed || !listed->success()) return std::nullopt;
  const auto fields = nul_records(listed->out);
  for (std::size_t i = 0; i < fields.size() && !fields[i].empty(); ++i) {
    const bool renamed = fields[i].front() == 'R';
    const bool two = renamed || fields[i].front() == 'C';
    // A copy's source is still where it was: only a rename took it away.
    if (renamed && i + 2 < fields.size() && fields[i + 2] == relative)
      return std::string(fields[i + 1]);
    i += two ? 2 : 1;
  }
  return std::nullopt;
}

// Index and work tree of `paths` back to HEAD; a path HEAD lacks leaves both.
bool restore_to_head(const std::string& repo, const std::vector<std::string>& paths) {
  std::vector<std::string> args{"restore", "--source=HEAD", "--staged", "--worktree", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto out = run_git(repo, args);
  return out && out->success();
}

// Whether a submodule's line of `git status --porcelain=v2` says only that it holds files it does
// not track ("1 .M S..U ...").
bool only_untracked_content(std::string_view status) {
  std::size_t field = 0, pos = 0;
  while (field < 2 && pos != std::string_view::npos) {
    pos = status.find(' ', pos);
    if (pos != std::string_view::npos) ++pos;
    ++field;
  }
  if (pos == std::string_view::npos) return false;
  const std::string_view sub = status.substr(pos, 4);
  return sub == "S..U";
}

// A submodule goes back the way git puts one back: the index takes the commit the last commit
// records, and the submodule checks that commit out, its changes to tracked files dropped. What
// git leaves in place (files the submodule does not track) is said, not passed over.
FileAction restore_submodule(const ProjectFileTarget& t, const std::string& repo) {
  FileAction a = for_target(t);
  if (in_head(repo, t.relative) != true) {
    a.reason = "submodule added since the last commit: there is nothing to restore it to";
    return a;
  }
  const auto failed = [&](const std::expected<core::process::Output, std::string>& run,
                          std::string_view fallback) {
    a.reason = run ? failure_reason(*run, 200, fallback) : run.error();
    return a;
  };
  auto staged = run_git(repo, {"restore", "--source=HEAD", "--staged", "--", t.relative});
  if (!staged || !staged->success()) return failed(staged, "git restore failed");
  auto updated = run_git(
      repo, {"submodule", "update", "--checkout", "--force", "--no-fetch", "--", t.relative});
  if (!updated || !updated->success()) return failed(updated, "git submodule update failed");
  auto left = run_git(repo, {"status", "--porcelain=v2", "-z", "--", t.relative});
  if (!left || !left->success()) return failed(left, "git status failed");
  if (left->out.empty()) {
    a.ok = true;
    a.action = "restored";
  } else if (only_untracked_content(left->out)) {
    a.reason =
        "the submodule is back at its commit but still holds files it does not track; "
        "they were left in place";
  } else {
    a.reason = "git submodule update left the submodule changed";
  }
  return a;
}

std::expected<FileAction, std::string> checkout_task(const ProjectFileTarget& t,
                                                     const std::string& repo, bool confirm) {
  if (is_submodule_path(repo, t.relative)) return restore_submodule(t, repo);
  FileAction a = for_target(t);
  auto tracked = run_git(repo, {"ls-files", "--error-unmatch", "--", t.relative});
  const bool in_index = tracked && tracked->success();
  const std::optional<bool> committed = in_head(repo, t.relative);
  if (in_index && committed == false) {
    // Added since the last commit: a rename goes back to its source, both paths at once; a new
    // file would be deleted, which is asked first.
    if (auto source = staged_source(repo, t.relative)) {
      if (restore_to_head(repo, {*source, t.relative})) {
        a.ok = true;
        a.action = "restored";
      } else {
        a.reason = "git restore failed";
      }
      return a;
    }
    if (!confirm) {
      a.needs_untracked_confirm = true;
      a.reason = "added file requires confirm";
      return a;
    }
    if (restore_to_head(repo, {t.relative})) {
      a.ok = true;
      a.action = "deleted";
    } else {
      a.reason = "git restore failed";
    }
    return a;
  }
  // A deletion staged with "git rm" leaves the path out of the index, yet the last commit holds
  // it: restoring brings it back, it does not delete what is left of it. A folder on disk is no
  // such row: its files are not overwritten with the committed ones.
  struct stat st {};
  const bool folder = stat_follow(t.absolute, st) && S_ISDIR(st.st_mode);
  if (in_index || (committed == true && !folder)) {
    auto first = run_git(repo, {"checkout", "HEAD", "--", t.relative});
    if (!first) return std::unexpected(first.error());
    if (first->success()) {
      a.ok = true;
      a.action = "restored";
      return a;
    }
    auto second =
        run_git(repo, {"restore", "--source=HEAD", "--staged", "--worktree", "--", t.relative});
    if (second && second->success()) {
      a.ok = true;
      a.action = "restored";
      return a;
    }
    a.reason = failure_reason(*first, 200, "git checkout failed");
    return a;
  }
  if (!confirm) {
    a.needs_untracked_confirm = true;
    a.reason = "untracked file requires confirm";
    return a;
  }
  auto removed = remove_regular(t);
  if (!removed) {
    a.reason = "delete untracked: " + core::fs::error_text(removed.error());
  } else if (*removed == Removal::Directory) {
    a.reason = "refusing to delete untracked directory";
  } else {
    a.ok = true;
    a.action = "deleted";
  }
  return a;
}

}  // namespace

std::expected<ProjectFileTarget, std::string> resolve_project_file(std::string_view project_path,
                                                                   std::string_view path) {
  const fs::path project = platform::normalize_user_path(project_path);
  const fs::path file = platform::normalize_user_path(path);
  if (project.empty() || file.empty()) return std::unexpected("empty path");
  struct stat st {};
  if (!stat_follow(project, st) || !S_ISDIR(st.st_mode))
    return std::unexpected("project not a directory");
  const fs::path root = path_scope::canonical_form(project).value_or(project);
  if (!path_scope::is_within_allowed_roots(root.string()))
    return std::unexpected("project root is not a trusted project");

  ProjectFileTarget t{.root = root};
  const std::string text = file.string();
  if (text.starts_with("/")) {
    std::error_code ec;
    fs::path candidate = fs::canonical(file, ec);
    if (ec) candidate = file;
    auto rel = relative_of_absolute(root, candidate);
    if (!rel) return std::unexpected(rel.error());
    if (rel->empty() || *rel == ".") return std::unexpected("not a file path");
    if (rel->find("..") != std::string::npos) return std::unexpected("path escapes project root");
    t.relative = std::move(*rel);
    t.absolute = candidate;
  } else {
    if (text.starts_with("\\")) return std::unexpected("path outside project root");
    std::string_view rest = text;
    while (rest.starts_with("./")) rest.remove_prefix(2);
    std::string rel = forward_slashes(rest);
    if (rel.empty() || rel == ".") return std::unexpected("not a file path");
    for (const auto& part : fs::path(rel)) {
      if (part == "..") return std::unexpected("path escapes project root");
    }
    t.relative = std::move(rel);
    t.absolute = root / t.relative;
  }
  const std::string root_text = trailing_trimmed(forward_slashes(root.string()));
  const std::string abs_text = forward_slashes(t.absolute.string());
  if (abs_text != root_text && !abs_text.starts_with(root_text + "/"))
    return std::unexpected("path outside project root");
  if (has_git_component(t.relative)) return std::unexpected("path inside .git");
  auto ancestor = nearest_existing_ancestor(t.absolute);
  if (!ancestor || !path_scope::contains(root, *ancestor))
    return std::unexpected("path outside project root");
  return t;
}

commands::Answer<FileAction> git_checkout_file_command(CheckoutFileArgs args) {
  auto t = resolve_project_file(args.project_path, args.path);
  if (!t) return refused(t.error());
  const std::string repo = lossy(t->root.native());
  if (auto gate = require_git_repo(repo); !gate) {
    FileAction a = for_target(*t);
    a.reason = gate.error();
    return a;
  }
  auto a = checkout_task(*t, repo, args.confirm_untracked);
  if (!a) return std::unexpected(a.error());
  return *a;
}

commands::Answer<GitPatchAnswer> apply_file_patch_command(ApplyFilePatchArgs args) {
  auto answer = [](bool ok, std::optional<std::string> abs, std::optional<std::string> rel,
                   std::optional<std::string> reason) {
    return GitPatchAnswer{.ok = ok,
                          .absolute_path = std::move(abs),
                          .relative_path = std::move(rel),
                          .reason = std::move(reason)};
  };
  auto t = resolve_project_file(args.project_path, args.path);
  if (!t) return answer(false, std::nullopt, std::nullopt, t.error());
  const std::string abs = lossy(t->absolute.native());
  if (args.content.size() > kPatchLimitBytes)
    return answer(false, abs, t->relative,
                  fmt::format("content too large (max {} bytes)", kPatchLimitBytes));
  auto lock = target_lock(abs);
  std::lock_guard held(*lock);
  auto dir = open_parent(*t, /*create=*/true);
  if (!dir)
    return answer(false, abs, t->relative, "create parent: " + core::fs::error_text(dir.error()));
  std::string name = leaf_name(*t);
  const std::string shown = core::text::is_valid_utf8(name) ? name : std::string("file");
  core::fs::AtomicWriteOptions options{
      .mode = 0666, .temp_name = "." + shown + ".vorrel-patch-" + std::to_string(::getpid())};
  auto written = core::fs::atomic_write_at(dir->get(), name, args.content, options);
  if (!written) {
    const std::string prefix = written.error().stage == core::fs::WriteStage::Temp
                                   ? "write temp: "
                                   : "rename into place: ";
    return answer(false, abs, t->relative, prefix + core::fs::error_text(written.error().code));
  }
  path_scope::grant_user_path(abs);
  return answer(true, abs, t->relative, std::nullopt);
}

commands::Answer<FileAction> delete_project_file_command(DeleteProjectFileArgs args) {
  if (!args.confirm) {
    FileAction a = refused("delete requires confirm");
    a.needs_untracked_confirm = true;
    return a;
  }
  auto t = resolve_project_file(args.project_path, args.path);
  if (!t) return refused(t.error());
  FileAction a = for_target(*t);
  auto removed = remove_regular(*t);
  if (!removed) {
    a.reason = "delete: " + core::fs::error_text(removed.error());
  } else if (*removed == Removal::Directory) {
    a.reason = "refusing to delete directory";
  } else {
    a.ok = true;
    a.action = "deleted";
  }
  return a;
}

}  // namespace vorrel::git
