#include "git/runner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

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

namespace {

// A key split as git writes it: "section.subsection.variable", the subsection optional.
struct KeyParts {
  std::string_view section, subsection, variable;
  bool has_subsection = false;
};
KeyParts split_key(std::string_view key) {
  KeyParts k;
  const auto first = key.find('.');
  const auto last = key.rfind('.');
  if (first == std::string_view::npos) return k;
  k.section = key.substr(0, first);
  k.variable = key.substr(last + 1);
  if (last != first) {
    k.subsection = key.substr(first + 1, last - first - 1);
    k.has_subsection = true;
  }
  return k;
}

bool repository_scope(const ConfigEntry& e) {
  return e.scope == "local" || e.scope == "worktree";
}

// What a key that names a program is set to when the user's own configuration has no value for
// it: a value with which git runs nothing. Nothing: the key names no program.
std::optional<std::string> neutral_value(std::string_view key) {
  const KeyParts k = split_key(key);
  const auto is = [&](std::string_view section, std::string_view variable, bool sub) {
    return k.section == section && k.variable == variable && k.has_subsection == sub;
  };
  if (k.section == "filter" && k.has_subsection &&
      (k.variable == "clean" || k.variable == "smudge" || k.variable == "process"))
    return "";
  if (is("core", "sshcommand", false)) return "ssh";
  if (is("core", "pager", false)) return "cat";
  if (k.section == "pager" && !k.has_subsection) return "false";
  if (is("core", "editor", false) || is("sequence", "editor", false)) return ":";
  if (is("core", "askpass", false) || is("core", "alternaterefscommand", false) ||
      is("diff", "external", false))
    return "";
  if (is("gpg", "program", false)) return "gpg";
  if (k.section == "gpg" && k.has_subsection && k.variable == "program") {
    if (k.subsection == "openpgp") return "gpg";
    if (k.subsection == "x509") return "gpgsm";
    if (k.subsection == "ssh") return "ssh-keygen";
    return "";
  }
  if (is("gpg", "defaultkeycommand", true)) return "";
  // A merge driver that runs nothing would report every merge as clean: one that fails leaves
  // the conflict for the user.
  if (is("merge", "driver", true)) return "false";
  if (is("diff", "command", true) || is("diff", "textconv", true)) return "";
  if (is("submodule", "update", true)) return "checkout";
  return std::nullopt;
}

bool is_credential_helper(std::string_view key) {
  const KeyParts k = split_key(key);
  return k.section == "credential" && k.variable == "helper";
}

}  // namespace

std::vector<ConfigEntry> parse_config_list(std::string_view listed) {
  std::vector<ConfigEntry> entries;
  std::size_t pos = 0;
  auto field = [&]() -> std::optional<std::string_view> {
    if (pos >= listed.size()) return std::nullopt;
    const auto nul = listed.find('\0', pos);
    const auto end = nul == std::string_view::npos ? listed.size() : nul;
    std::string_view f = listed.substr(pos, end - pos);
    pos = end + 1;
    return f;
  };
  while (auto scope = field()) {
    auto item = field();
    if (!item) break;
    ConfigEntry e{.scope = std::string(*scope)};
    if (const auto nl = item->find('\n'); nl != std::string_view::npos) {
      e.key = std::string(item->substr(0, nl));
      e.value = std::string(item->substr(nl + 1));
    } else {
      e.key = std::string(*item);
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<std::pair<std::string, std::string>> neutral_settings(
    const std::vector<ConfigEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<std::string> done;
  std::vector<std::string> cleared_filters;
  bool helpers = false;
  const auto seen = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  for (const auto& e : entries) {
    if (!repository_scope(e)) continue;
    if (is_credential_helper(e.key)) {
      helpers = true;
      continue;
    }
    auto neutral = neutral_value(e.key);
    if (!neutral || seen(done, e.key)) continue;
    // A submodule's own update command is the only kind of that key that runs a program.
    if (split_key(e.key).section == "submodule" && !(e.value && e.value->starts_with('!')))
      continue;
    done.push_back(e.key);
    // The user's own value, when the configuration outside the repository has one.
    std::optional<std::string> own;
    for (const auto& o : entries)
      if (!repository_scope(o) && o.scope != "command" && o.key == e.key && o.value) own = o.value;
    const KeyParts k = split_key(e.key);
    if (!own && k.section == "filter") cleared_filters.emplace_back(k.subsection);
    out.emplace_back(e.key, own.value_or(*neutral));
  }
  // A filter that is gone must not be required: git would refuse every file it applies to.
  for (const auto& name : cleared_filters) {
    const std::string key = "filter." + name + ".required";
    if (seen(done, key)) continue;
    done.push_back(key);
    out.emplace_back(key, "false");
  }
  // The helpers are a list: an empty value empties it, then the user's own come back in order.
  if (helpers) {
    out.emplace_back("credential.helper", "");
    for (const auto& o : entries)
      if (!repository_scope(o) && o.scope != "command" && is_credential_helper(o.key) && o.value)
        out.emplace_back(o.key, *o.value);
  }
  return out;
}

namespace {

constexpr std::size_t kMaxSubmoduleConfigs = 32;
constexpr int kMaxSubmoduleDepth = 3;

// The options that keep a run that only reads (the configuration, the index) from running
// anything of the folder's.
std::vector<std::string> reading_options() {
  return {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=" + empty_hooks_dir()};
}

std::expected<core::process::Output, std::string> read_git(const std::string& dir,
                                                           std::vector<std::string> args) {
  auto command = git_command();
  command.args = {"-C", dir};
  for (auto& o : reading_options()) command.args.push_back(std::move(o));
  for (auto& a : args) command.args.push_back(std::move(a));
  return core::process::run(command, {.deadline = run_limits().git});
}

// The configuration of the repository at `dir` as git reads it, includes followed. Outside a
// repository git lists the user's own configuration only, which is no failure.
std::expected<std::vector<ConfigEntry>, std::string> read_config(const std::string& dir) {
  auto listed = read_git(dir, {"config", "--list", "--show-scope", "--includes", "-z"});
  if (!listed) return std::unexpected(listed.error());
  if (!listed->success())
    return std::unexpected("this folder's git configuration could not be read: " +
                           failure_reason(*listed, 200, "git config failed"));
  return parse_config_list(listed->out);
}

// The checked-out submodules of the repository at `dir`, by their folders: every entry of the
// index that names a commit and whose folder holds a repository of its own. git looks into each
// of them (a status asks each for its changes) with the configuration of that repository.
std::vector<std::string> checked_out_submodules(const std::string& dir) {
  std::vector<std::string> found;
  auto top = single_value(read_git(dir, {"rev-parse", "--show-toplevel"}));
  if (!top) return found;
  auto listed = read_git(dir, {"ls-files", "--stage", "-z", "--full-name", "--", ":/"});
  if (!listed || !listed->success()) return found;
  std::string_view out = listed->out;
  for (std::size_t pos = 0; pos < out.size() && found.size() < kMaxSubmoduleConfigs;) {
    const auto nul = out.find('\0', pos);
    const auto end = nul == std::string_view::npos ? out.size() : nul;
    const std::string_view rec = out.substr(pos, end - pos);
    pos = end + 1;
    if (!rec.starts_with("160000 ")) continue;
    const auto tab = rec.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string path = *top + "/" + std::string(rec.substr(tab + 1));
    std::error_code ec;
    if (fs::exists(fs::path(path) / ".git", ec)) found.push_back(path);
  }
  return found;
}

// The repository's configuration, then the repository scopes of its submodules' (and theirs).
std::expected<std::vector<ConfigEntry>, std::string> read_configs(const std::string& dir) {
  auto entries = read_config(dir);
  if (!entries) return entries;
  std::vector<std::pair<std::string, int>> todo;
  for (auto& s : checked_out_submodules(dir)) todo.emplace_back(std::move(s), 1);
  std::size_t read = 0;
  while (!todo.empty() && read < kMaxSubmoduleConfigs) {
    auto [sub, depth] = std::move(todo.back());
    todo.pop_back();
    ++read;
    auto more = read_config(sub);
    if (!more) return std::unexpected(more.error());
    for (auto& e : *more)
      if (repository_scope(e)) entries->push_back(std::move(e));
    if (depth < kMaxSubmoduleDepth)
      for (auto& s : checked_out_submodules(sub)) todo.emplace_back(std::move(s), depth + 1);
  }
  return entries;
}

}  // namespace

std::expected<GitGuard, std::string> guard_for(const std::string& dir) {
  GitGuard guard{.settings = {{"core.fsmonitor", "false"}}};
  if (is_trusted_project_dir(dir)) return guard;
  guard.settings.emplace_back("core.hooksPath", empty_hooks_dir());
  guard.settings.emplace_back("protocol.ext.allow", "never");
  auto entries = read_configs(dir);
  if (!entries) return std::unexpected(entries.error());
  for (auto& s : neutral_settings(*entries)) guard.settings.push_back(std::move(s));
  guard.proxy_off = std::any_of(entries->begin(), entries->end(), [](const ConfigEntry& e) {
    return repository_scope(e) && e.key == "core.gitproxy";
  });
  return guard;
}

std::expected<void, std::string> apply_guard(core::process::Command& command,
                                             const std::string& dir) {
  auto guard = guard_for(dir);
  if (!guard) return std::unexpected(guard.error());
  // Given through the environment, which takes a key of any form (a subsection may hold "=").
  const auto& settings = guard->settings;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    command.env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", i), settings[i].first);
    command.env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", i), settings[i].second);
  }
  command.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(settings.size()));
  if (guard->proxy_off) command.env.emplace_back("GIT_PROXY_COMMAND", "");
  return {};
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
  // Every path the panel hands git names one file: "[ab].txt" is no glob and ":x" no magic.
  // Looking writes nothing: a status or diff that refreshed the index would hold index.lock, and
  // the user's own git command of that moment would fail on it. A diff refreshes it even without
  // optional locks unless diff.autoRefreshIndex is off.
  command.args = {
      "-C", dir, "--literal-pathspecs", "--no-optional-locks", "-c", "diff.autoRefreshIndex=false"};
  for (auto& a : args) command.args.push_back(std::move(a));
  if (auto guarded = apply_guard(command, dir); !guarded) return std::unexpected(guarded.error());
  return core::process::run(command, {.deadline = limit.value_or(run_limits().git)});
}

std::vector<std::string_view> nul_records(std::string_view out) {
  std::vector<std::string_view> records;
  for (std::size_t pos = 0; pos < out.size();) {
    const auto nul = out.find('\0', pos);
    const auto end = nul == std::string_view::npos ? out.size() : nul;
    records.push_back(out.substr(pos, end - pos));
    pos = end + 1;
  }
  return records;
}

namespace {

constexpr std::size_t kMaxFolderEntries = 2000;

// Records of "status --porcelain=v1 -z" with `prefix` taken off their paths.
void append_below(std::string& out, std::string_view listed, std::string_view prefix) {
  const auto below = [&](std::string_view path) {
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
  };
  bool source_next = false;
  for (std::string_view rec : nul_records(listed)) {
    if (rec.empty()) break;
    // "XY path", and after a rename or copy its source's path alone.
    if (source_next) {
      source_next = false;
      out.append(below(rec)).push_back('\0');
    } else if (rec.size() >= 3) {
      source_next = rec[0] == 'R' || rec[0] == 'C' || rec[1] == 'R' || rec[1] == 'C';
      out.append(rec.substr(0, 3)).append(below(rec.substr(3))).push_back('\0');
    }
  }
}

// The names in a folder, ".git" left out, in order, at most as many as a status lists.
std::vector<std::string> folder_entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name != ".git") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxFolderEntries) names.resize(kMaxFolderEntries);
  return names;
}

}  // namespace

std::expected<core::process::Output, std::string> project_status(const std::string& dir) {
  auto status = [&](std::vector<std::string> paths) {
    std::vector<std::string> args{"status", "--porcelain=v1", "--untracked-files=normal", "-z"};
    if (!paths.empty()) args.emplace_back("--");
    for (auto& p : paths) args.push_back(std::move(p));
    return run_git(dir, std::move(args));
  };
  // The folder's place below the top of the work tree, raw as the status paths are: "pk/app/".
  std::string prefix;
  if (auto shown = run_git(dir, {"rev-parse", "--show-prefix"}); shown && shown->success()) {
    prefix = shown->out;
    while (prefix.ends_with('\n')) prefix.pop_back();
  }
  if (prefix.empty()) return status({});
  auto run = status({"."});
  if (!run || !run->success()) return run;
  const std::string untracked_folder = "?? " + prefix;
  if (run->out.substr(0, run->out.find('\0')) == untracked_folder) {
    // git names the untracked folder alone: its entries, asked one by one, are what it holds.
    auto names = folder_entries(dir);
    if (names.empty()) {
      run->out.clear();
      return run;
    }
    run = status(std::move(names));
    if (!run || !run->success()) return run;
  }
  std::string out;
  append_below(out, run->out, prefix);
  run->out = std::move(out);
  return run;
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
  return core::text::lossy_utf8(bytes);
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

bool is_submodule_path(const std::string& dir, std::string_view relative) {
  std::string path = forward_slashes(relative);
  while (path.ends_with('/')) path.pop_back();
  if (path.empty()) return false;
  // Each record: "<mode> <kind or object> ...<tab><path>"; only the exact path counts.
  const auto names_gitlink = [&](const std::expected<core::process::Output, std::string>& run) {
    if (!run || !run->success()) return false;
    std::string_view out = run->out;
    for (std::size_t pos = 0; pos < out.size();) {
      const auto nul = out.find('\0', pos);
      const auto end = nul == std::string_view::npos ? out.size() : nul;
      const std::string_view rec = out.substr(pos, end - pos);
      pos = end + 1;
      const auto tab = rec.find('\t');
      if (rec.starts_with("160000 ") && tab != std::string_view::npos &&
          rec.substr(tab + 1) == path)
        return true;
    }
    return false;
  };
  return names_gitlink(run_git(dir, {"ls-files", "--stage", "-z", "--", path})) ||
         names_gitlink(run_git(dir, {"ls-tree", "-z", "HEAD", "--", path}));
}

std::optional<std::string> current_branch(const std::string& dir) {
  auto v = single_value(run_git(dir, {"rev-parse", "--abbrev-ref", "HEAD"}));
  if (!v || *v == "HEAD") return std::nullopt;
  return v;
}

}  // namespace vorrel::git
