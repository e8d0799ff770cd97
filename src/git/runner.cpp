#include "git/runner.hpp"

#include <sys/stat.h>

#include <mutex>

#include <fmt/format.h>

#include "agent_cli/cli_exec.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/user_path.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"

namespace vorrel::git {

namespace {

bool is_dir_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace fs = std::filesystem;

// The canonical folders of the trusted projects, read again after each write of the projects
// file or when the data root moves.
std::vector<fs::path> trusted_folders() {
  static std::mutex guard;
  static std::optional<std::pair<std::uint64_t, fs::path>> seen;
  static std::vector<fs::path> folders;
  std::lock_guard lock(guard);
  const auto key = std::pair{store::projects_generation(), store::projects_path()};
  if (seen != key) {
    folders.clear();
    for (const auto& p : store::load_projects()) {
      if (!p.trusted || p.ssh_alias) continue;
      if (auto c = path_scope::canonical_form(p.path)) folders.push_back(*c);
    }
    // Loading may repair and rewrite the file: key on what it is now.
    seen = std::pair{store::projects_generation(), store::projects_path()};
  }
  return folders;
}

// An empty folder of ours for git's hooks path; a path that is no folder when it cannot be made,
// which git reads as "no hooks" as well.
std::string empty_hooks_dir() {
  const fs::path dir = store::app_data_root() / "git-no-hooks";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) return "/dev/null";
  return dir.string();
}

}  // namespace

bool is_trusted_project_dir(const std::string& dir) {
  const auto target = path_scope::canonical_form(dir);
  if (!target) return false;
  for (const auto& root : trusted_folders())
    if (path_scope::contains(root, *target)) return true;
  return false;
}

std::vector<std::string> guard_options(const std::string& dir) {
  std::vector<std::string> options{"-c", "core.fsmonitor=false"};
  if (!is_trusted_project_dir(dir))
    options.insert(options.end(), {"-c", "core.hooksPath=" + empty_hooks_dir()});
  return options;
}

RunLimits& run_limits() {
  static RunLimits limits;
  return limits;
}

std::string timed_out_text(std::string_view program, std::chrono::milliseconds limit) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return fmt::format("{} timed out after {}s", program, secs);
}

core::process::Command git_command() {
  core::process::Command command{.program = "git"};
  platform::paths::ensure_home_env(command);
  core::process::forget_git_repository_env(command);
  return command;
}

std::expected<core::process::Output, std::string> run_git(
    const std::string& dir, std::vector<std::string> args,
    std::optional<std::chrono::milliseconds> limit) {
  auto command = git_command();
  command.args = {"-C", dir};
  for (auto& o : guard_options(dir)) command.args.push_back(std::move(o));
  for (auto& a : args) command.args.push_back(std::move(a));
  return core::process::run(command, {.deadline = limit.value_or(run_limits().git)});
}

std::expected<void, std::string> require_git_repo(const std::string& dir) {
  auto version = git_command();
  version.args = {"--version"};
  auto probe = core::process::run(version, {.deadline = run_limits().git});
  if (!probe || !probe->success()) return std::unexpected("git not available");
  auto inside = run_git(dir, {"rev-parse", "--is-inside-work-tree"});
  if (!inside || !inside->success() || lossy_trimmed(inside->out) != "true")
    return std::unexpected("not a git repository");
  return {};
}

std::expected<std::string, std::string> project_dir(std::string_view project_path) {
  const std::string p = platform::normalize_user_path(project_path).string();
  if (p.empty()) return std::unexpected("empty path");
  if (!is_dir_following_links(p)) return std::unexpected("project not a directory");
  return p;
}

std::string lossy(std::string_view bytes) {
  return cli_exec::lossy_utf8(bytes);
}

std::string trimmed(std::string_view text) {
  return std::string(core::text::trim_unicode(text));
}

std::string lossy_trimmed(std::string_view bytes) {
  return std::string(core::text::trim_unicode(lossy(bytes)));
}

std::string first_chars(std::string_view text, std::size_t n) {
  return core::text::truncate_chars(text, n);
}

std::string failure_reason(const core::process::Output& out, std::size_t n,
                           std::string_view fallback, std::string_view program) {
  if (out.timed_out) return timed_out_text(program, run_limits().git);
  std::string err = first_chars(lossy_trimmed(out.err), n);
  return err.empty() ? std::string(fallback) : err;
}

std::string failure_reason_or_stdout(const core::process::Output& out, std::size_t n,
                                     std::string_view fallback, std::string_view program) {
  if (out.timed_out) return timed_out_text(program, run_limits().git);
  if (std::string err = first_chars(lossy_trimmed(out.err), n); !err.empty()) return err;
  if (std::string o = first_chars(lossy_trimmed(out.out), n); !o.empty()) return o;
  return std::string(fallback);
}

std::optional<std::string> single_value(
    const std::expected<core::process::Output, std::string>& run) {
  if (!run || !run->success()) return std::nullopt;
  std::string v = lossy_trimmed(run->out);
  if (v.empty()) return std::nullopt;
  return v;
}

std::string git_status_word(char x, char y) {
  if (x == '?' && y == '?') return "untracked";
  if (x == '!' && y == '!') return "ignored";
  if (x == 'U' || y == 'U' || (x == 'A' && y == 'A') || (x == 'D' && y == 'D')) return "conflict";
  auto word = [](char c) -> const char* {
    switch (c) {
      case 'A':
        return "added";
      case 'C':
        return "copied";
      case 'D':
        return "deleted";
      case 'M':
        return "modified";
      case 'R':
        return "renamed";
      case 'T':
        return "typechange";
      default:
        return nullptr;
    }
  };
  if (const char* w = word(y)) return w;
  if (const char* w = word(x)) return w;
  if (x == ' ' && y == ' ') return "unknown";
  return "modified";
}

std::string forward_slashes(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string join_project_path(std::string_view root, std::string_view relative) {
  std::string r(root);
  while (!r.empty() && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  std::string_view rel = relative;
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  r = forward_slashes(r);
  std::string cleaned = forward_slashes(rel);
  if (r.empty()) return cleaned;
  if (cleaned.empty()) return r;
  return r + "/" + cleaned;
}

std::string path_file_name(std::string_view path) {
  const std::string p = forward_slashes(path);
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::optional<std::string> current_branch(const std::string& dir) {
  auto v = single_value(run_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
  if (!v || *v == "HEAD") return std::nullopt;
  return v;
}

}  // namespace vorrel::git
