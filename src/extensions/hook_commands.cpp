// The hooks and last-chat commands (the managed set-up and the MCP doctor are in
// managed_setup.cpp).
#include <atomic>
#include <mutex>

#include "agent_options/headless_run.hpp"
#include "core/text.hpp"
#include "extensions/managed_setup.hpp"
#include "hooks/hook_dirs.hpp"
#include "hooks/runner.hpp"
#include "platform/opener.hpp"
#include "settings/file.hpp"

namespace vorrel::extensions::managed_setup {

namespace fs = std::filesystem;

namespace {

// Guards limits. cli_limits and set_cli_limits each copy the whole struct under this lock, so a
// reader can't see half of a new set.
std::mutex limits_mutex;
CliLimits limits;

// Folds null, empty and blank input into nullopt, so callers test one case for "not given"; "
// /work/a " comes back as "/work/a".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = core::text::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

core::records::HooksDir dir_answer(const fs::path& path, const std::optional<std::string>& scope) {
  return {.path = path.string(), .scope = scope.value_or("user")};
}

}  // namespace

CliLimits cli_limits() {
  std::lock_guard lock(limits_mutex);
  return limits;
}

// Affects only runs that start afterwards: the runners read their limit once, before they launch
// the CLI.
void set_cli_limits(CliLimits l) {
  std::lock_guard lock(limits_mutex);
  limits = l;
}

// The ellipsis comes on top of n: "abcdefg" with n = 5 gives "abcde…", six characters. Trimming
// comes first, so surrounding blanks can't cause a cut.
std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  const auto t = core::text::trim_unicode(text);
  if (core::text::char_count(t) <= n) return std::string(t);
  return core::text::truncate_chars(t, n) + "…";
}

commands::Answer<core::records::HooksListing> hooks_list_command(HooksListArgs a) {
  return hooks::hooks_listing(trimmed_or_none(a.project_path));
}

commands::Answer<core::records::HooksDir> hooks_ensure_dir_command(HooksDirArgs a) {
  auto dir = hooks::ensure_hooks_dir(a.scope.value_or("user"), trimmed_or_none(a.project_path));
  if (!dir) return std::unexpected(dir.error());
  return dir_answer(*dir, a.scope);
}

// Without create, a directory that does not exist is an error rather than being made. With create
// it may already have been made when the opener fails, and the caller still gets the opener's
// error.
commands::Answer<core::records::HooksDir> hooks_open_dir_command(HooksDirArgs a) {
  const auto scope = a.scope.value_or("user");
  const auto project = trimmed_or_none(a.project_path);
  auto dir = a.create.value_or(false) ? hooks::ensure_hooks_dir(scope, project)
                                      : hooks::existing_hooks_dir(scope, project);
  if (!dir) return std::unexpected(dir.error());
  if (auto opened = platform::path_open(dir->string()); !opened)
    return std::unexpected(opened.error());
  return dir_answer(*dir, a.scope);
}

// Reveals the path that inside_known_hooks_dir returned, not the caller's text, so what was
// checked is what gets shown.
commands::Answer<std::nullptr_t> hooks_reveal_command(HooksRevealArgs a) {
  const auto inside = hooks::inside_known_hooks_dir(a.path);
  if (!inside)
    return std::unexpected(std::string("refused: path is outside user/project hooks directories"));
  if (auto shown = platform::reveal_path(inside->string()); !shown)
    return std::unexpected(shown.error());
  return nullptr;
}

// The user's hooks directory is a root in each request; the project's is added only when a project
// was named and contained_project_hooks_dir accepts it.
commands::Answer<core::records::HookRunResult> hooks_try_run_command(HooksTryRunArgs a) {
  hooks::HookRunRequest request{.path = a.path,
                                .roots = {{hooks::user_hooks_dir(), "user"}},
                                .stdin_json = a.stdin_json,
                                .timeout_secs = a.timeout_secs};
  if (const auto project = trimmed_or_none(a.project_path)) {
    std::error_code ec;
    // A path that is no directory counts as untrusted without the trust lookup. The error_code
    // overload turns a failed check into "no directory" instead of an exception.
    request.untrusted_project =
        !fs::is_directory(*project, ec) || !headless_run::in_trusted_project(fs::path(*project));
    if (auto dir = hooks::contained_project_hooks_dir(*project))
      request.roots.push_back({*dir, "project"});
  }
  return hooks::run_hook(request);
}

// Both ids are trimmed before the comparison, so " s1 " matches a stored "s1". A null or blank id
// is a value too: it clears the stored one.
commands::Answer<std::nullptr_t> remember_last_session(
    const std::optional<std::string>& session_id, const std::optional<std::string>& project_id) {
  const auto session = trimmed_or_none(session_id);
  const auto project = trimmed_or_none(project_id);
  const auto same = [&](const vorrel::settings::AppSettings& s) {
    return s.last_session_id == session && s.last_project_id == project;
  };
  // Most calls repeat what is stored: those write nothing.
  if (same(store::load_settings())) return nullptr;
  // Both fields are written together, so a call with only a session id also clears the project id.
  auto saved = store::update_settings([&](vorrel::settings::AppSettings& s) {
    s.last_session_id = session;
    s.last_project_id = project;
  });
  if (!saved) return std::unexpected(saved.error());
  return nullptr;
}

commands::Answer<std::nullptr_t> settings_remember_last_session_command(RememberLastSessionArgs a) {
  return remember_last_session(a.session_id, a.project_id);
}

}  // namespace vorrel::extensions::managed_setup
