/*
 * Manages the symlink that exposes the running executable as a command, and reports it together
 * with the session API's state. Status, install and remove start from the fixed link path and the
 * executable's real path, and go through `points_at_us`, which decides whether an existing link
 * may be replaced or deleted. Install and remove finish by computing the status afresh, so the
 * caller gets what is on disk after the change. The reveal commands only open a folder on the
 * desktop and return the path they chose.
 */
#include "session_api/link.hpp"

#include <unistd.h>

#include <chrono>
#include <system_error>

#include "core/process.hpp"
#include "platform/paths.hpp"
#include "session_api/endpoint.hpp"
#include "session_api/http_api.hpp"

namespace vorrel::session_api {

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& p) {
  return p.string();
}

// `fs::canonical` fails for a path that does not exist; the path is then kept as given, so a
// dangling target can still be compared by its text.
fs::path canonical_or_same(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  return ec ? p : c;
}

std::optional<fs::path> link_target(const fs::path& link) {
  std::error_code ec;
  auto t = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return t;
}

// The link itself is examined, so a dangling link still counts as present; a status error counts
// as absent.
bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A link's target as a path of its own: a relative one is read from the link's folder.
fs::path resolved_target(const fs::path& link, const fs::path& target) {
  // In /home/u/.local/bin, a target of ../lib/app becomes /home/u/.local/bin/../lib/app;
  // `same_file` later folds the dots.
  return target.is_relative() ? link.parent_path() / target : target;
}

bool same_file(const fs::path& a, const fs::path& b) {
  return !b.empty() &&
         canonical_or_same(a).lexically_normal() == canonical_or_same(b).lexically_normal();
}

// A link counts as ours when it resolves to the running executable, or when it dangles and
// its target bears the executable's name (a copy of this application that was moved away or
// deleted). A link to an executable that exists elsewhere belongs to that installation, even
// when the names agree.
bool points_at_us(const fs::path& link, const fs::path& target, const fs::path& desired) {
  // With the running executable unknown no link is ours, so neither install nor remove can touch
  // one on a guess.
  if (desired.empty()) return false;
  auto resolved = resolved_target(link, target);
  if (same_file(resolved, desired)) return true;
  std::error_code ec;
  // `ec` is read after the lookup has set it: a target that cannot be examined, say for lack of
  // permission, is not taken for a missing one.
  bool dangling = !fs::exists(resolved, ec) && !ec;
  return dangling && resolved.filename() == desired.filename();
}

// A regular file is shown through its parent folder. The check follows links, so a working command
// link opens the folder holding the link and the executable is never handed to xdg-open.
std::expected<void, std::string> reveal(const fs::path& path) {
  core::process::Command open{
      "xdg-open",
      {path.has_filename() && fs::is_regular_file(path) ? path.parent_path().string()
                                                        : path.string()}};
  // The folder's window belongs to the desktop: it stays when the application ends.
  auto out = core::process::run(open, {.deadline = std::chrono::seconds(10), .supervise = false});
  if (!out) return std::unexpected(out.error());
  if (!out->success())
    return std::unexpected("xdg-open failed: " + (out->err.empty() ? out->out : out->err));
  return {};
}

}  // namespace

fs::path cli_link_path() {
  return platform::paths::home_dir() / ".local" / "bin" / "vorrel-app";
}

// On Linux the link text of a deleted executable ends in " (deleted)"; it cannot be canonicalised
// and comes back as it stands, for install's existence check to turn away.
std::expected<fs::path, std::string> desired_target() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("current_exe: " + ec.message());
  return canonical_or_same(exe);
}

bool is_symlink(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::symlink && !ec;
}

core::records::SessionApiStatus cli_link_status(App& app) {
  core::records::SessionApiStatus status;
  status.listening = static_cast<bool>(app.states().get<SessionApiHandle>());
  auto endpoint = read_endpoint_file();
  if (endpoint) status.url = endpoint->url;
  status.token_file = text_of(endpoint_file_path());
  auto link = cli_link_path();
  auto desired = desired_target();
  // An unknown executable becomes an empty path here, which makes both `ours` and
  // `matches_running` false instead of failing the status.
  fs::path want = desired ? *desired : fs::path();
  auto& cli = status.cli;
  cli.installed = exists_no_follow(link);
  auto target = cli.installed ? link_target(link) : std::nullopt;
  // `ours` is the wider test: a dangling link whose target has our file name is ours, yet does not
  // match the running executable.
  cli.ours = target.has_value() && points_at_us(link, *target, want);
  cli.matches_running = target && same_file(resolved_target(link, *target), want);
  cli.link_path = text_of(link);
  if (target) cli.target_path = text_of(*target);
  cli.desired_target = text_of(want);
  return status;
}

Status session_api_status_command(App& app) {
  return cli_link_status(app);
}

Status session_api_install_cli_command(App& app) {
  auto target = desired_target();
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  if (!fs::exists(*target, ec))
    return std::unexpected("running binary not found: " + text_of(*target));
  auto link = cli_link_path();
  fs::create_directories(link.parent_path(), ec);
  if (ec) return std::unexpected("create " + text_of(link.parent_path()) + ": " + ec.message());
  if (exists_no_follow(link)) {
    // A regular file or folder at this path has no link target, so it is refused just like a
    // foreign link.
    auto current = link_target(link);
    if (!current || !points_at_us(link, *current, *target))
      return std::unexpected("refusing to overwrite existing file: " + text_of(link));
  }
  // The new link is made beside the old one and renamed over it: the path never stands empty.
  auto temp = link.parent_path() / (".vorrel-app.link-" + std::to_string(::getpid()));
  // A leftover of the same name would make `create_symlink` fail. Removing a missing file is no
  // error, and `ec` is set anew by the next call.
  fs::remove(temp, ec);
  fs::create_symlink(*target, temp, ec);
  if (ec) return std::unexpected("symlink " + text_of(link) + ": " + ec.message());
  fs::rename(temp, link, ec);
  if (ec) {
    // A separate code keeps the cleanup from overwriting the rename's error, which is reported
    // below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected("replace " + text_of(link) + ": " + ec.message());
  }
  return cli_link_status(app);
}

Status session_api_remove_cli_command(App& app) {
  auto link = cli_link_path();
  // Nothing to remove counts as success, so the command can be repeated.
  if (!exists_no_follow(link)) return cli_link_status(app);
  auto desired = desired_target();
  auto current = link_target(link);
  if (!current || !points_at_us(link, *current, desired ? *desired : fs::path()))
    return std::unexpected("refusing to remove a file we did not install: " + text_of(link));
  std::error_code ec;
  // This deletes the link, not the executable it points to.
  fs::remove(link, ec);
  if (ec) return std::unexpected("remove " + text_of(link) + ": " + ec.message());
  return cli_link_status(app);
}

commands::Answer<std::string> session_api_reveal_token_file_command(App&) {
  auto file = endpoint_file_path();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec))
    return std::unexpected(std::string("session API is not listening — start Vorrel App first"));
  if (auto shown = reveal(file); !shown) return std::unexpected(shown.error());
  return text_of(file);
}

commands::Answer<std::string> session_api_reveal_cli_link_command(App&) {
  auto link = cli_link_path();
  // Without a link the folder meant to hold it is shown, created if needed, and the returned text
  // names that folder.
  fs::path shown = link;
  if (!exists_no_follow(link)) {
    if (!link.has_parent_path())
      return std::unexpected(std::string("command file is not installed"));
    shown = link.parent_path();
    std::error_code ec;
    fs::create_directories(shown, ec);
    if (ec) return std::unexpected(ec.message());
  }
  if (auto r = reveal(shown); !r) return std::unexpected(r.error());
  return text_of(shown);
}

}  // namespace vorrel::session_api
