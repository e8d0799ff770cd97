#include "hooks/runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent_cli/cli_exec.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "hooks/redact.hpp"
#include "platform/paths.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::hooks {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(15);
// How long the group may take to go after its SIGKILL before the reply stops waiting for it.
constexpr auto kKillSettle = std::chrono::milliseconds(500);

HookRunResult refusal(std::uint64_t timeout, std::string path, std::string reason,
                      std::string_view message) {
  HookRunResult r;
  r.refused = true;
  r.timeout_secs = timeout;
  r.path = std::move(path);
  r.reason = std::move(reason);
  r.message = sanitize_output(message);
  return r;
}

std::string parse_error_text(const std::exception& e) {
  std::string what = e.what();
  if (auto pos = what.find("] "); pos != std::string::npos) what = what.substr(pos + 2);
  return what;
}

std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// One output pipe: read while data comes, keeping at most the cap.
struct Stream {
  int fd = -1;
  std::string data;

  bool open() const { return fd >= 0; }
  // Reads what is there now; false at the end of the pipe or on a read error (then closed).
  void drain() {
    std::array<char, 65536> buf;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n > 0) {
        const auto keep = std::min<std::size_t>(
            static_cast<std::size_t>(n), kMaxStreamBytes - std::min(kMaxStreamBytes, data.size()));
        data.append(buf.data(), keep);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close();
      return;
    }
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

void set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The input still to be written; the pipe closed once all is written or writing failed.
struct Input {
  int fd = -1;
  std::string data;
  std::size_t sent = 0;
  void step() {
    while (fd >= 0 && sent < data.size()) {
      const ssize_t n = ::write(fd, data.data() + sent, data.size() - sent);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        break;  // a broken pipe: the hook ended without reading its input
      }
    }
    close();
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The hook's three pipes.
struct HookPipes {
  Input in;
  Stream out;
  Stream err;
  bool reading() const { return out.open() || err.open(); }
};

// Waits up to `wait` for any of the open pipes, then moves what is there.
void pump(HookPipes& p, std::chrono::milliseconds wait) {
  std::array<pollfd, 3> fds{};
  nfds_t n = 0;
  if (p.in.fd >= 0) fds[n++] = {p.in.fd, POLLOUT, 0};
  if (p.out.open()) fds[n++] = {p.out.fd, POLLIN, 0};
  if (p.err.open()) fds[n++] = {p.err.fd, POLLIN, 0};
  if (n == 0) {
    ::usleep(static_cast<useconds_t>(wait.count() * 1000));
    return;
  }
  if (::poll(fds.data(), n, static_cast<int>(wait.count())) <= 0) return;
  for (nfds_t i = 0; i < n; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == p.in.fd)
      p.in.step();
    else if (fds[i].fd == p.out.fd)
      p.out.drain();
    else if (fds[i].fd == p.err.fd)
      p.err.drain();
  }
}

// Reads the output pipes while one is open, for at most `limit` from `since`.
void read_while_open(HookPipes& p, Clock::time_point since, Clock::duration limit) {
  while (p.reading() && Clock::now() - since < limit) pump(p, kPollInterval);
}

struct Ended {
  bool exited = false;
  int code = 0;
};

}  // namespace

std::uint64_t effective_timeout(std::optional<std::uint64_t> requested) {
  const auto t = requested.value_or(kDefaultTimeoutSecs);
  return t == 0 ? 1 : std::min(t, kMaxTimeoutSecs);
}

namespace {

// The hook's standard input: none when the request gives only blanks; a refusal when it is too
// large or not JSON.
std::expected<std::optional<std::string>, HookRunResult> hook_input(const HookRunRequest& request,
                                                                    std::uint64_t timeout) {
  if (!request.stdin_json || request.stdin_json->empty()) return std::nullopt;
  const auto& text = *request.stdin_json;
  if (text.size() > kMaxStdinBytes)
    return std::unexpected(
        refusal(timeout, "", "stdin_too_large",
                fmt::format("stdin exceeds {} byte limit (got {})", kMaxStdinBytes, text.size())));
  if (core::text::trim_unicode(text).empty()) return std::nullopt;
  try {
    const auto parsed = nlohmann::json::parse(text);
    (void)parsed;
  } catch (const std::exception& e) {
    return std::unexpected(
        refusal(timeout, "", "invalid_json", "stdin is not valid JSON: " + parse_error_text(e)));
  }
  return text;
}

// The given path (already trimmed) resolved to the regular file it names.
std::expected<fs::path, HookRunResult> resolve_script(const std::string& trimmed,
                                                      std::uint64_t timeout) {
  auto refuse = [&](std::string reason, std::string_view message) {
    return std::unexpected(refusal(timeout, trimmed, std::move(reason), message));
  };
  if (trimmed.empty()) return refuse("empty_path", "path is required");
  if (trimmed.find('\0') != std::string::npos) return refuse("invalid_path", "path contains NUL");
  if (trimmed.front() != '/')
    return refuse("path_not_absolute",
                  "hook try-run requires an absolute path under a hooks folder");
  struct stat st {};
  if (::lstat(trimmed.c_str(), &st) != 0)
    return refuse("not_found",
                  "path not found: " + std::error_code(errno, std::system_category()).message());
  if (S_ISDIR(st.st_mode)) return refuse("not_a_file", "path is a directory, not a script");
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(trimmed), ec);
  if (ec) return refuse("not_found", "path not found: " + ec.message());
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse("not_a_file", "path is not a regular file");
  return resolved;
}

// The first of the roots that holds the script.
std::expected<const HookRoot*, HookRunResult> root_holding(const std::vector<HookRoot>& roots,
                                                           const fs::path& resolved,
                                                           const std::string& trimmed,
                                                           std::uint64_t timeout) {
  std::error_code ec;
  for (const auto& candidate : roots) {
    const auto canonical_root = fs::canonical(candidate.dir, ec);
    const fs::path& dir = ec ? candidate.dir : canonical_root;
    if (resolved == dir)
      return std::unexpected(
          refusal(timeout, trimmed, "not_a_file", "path is the hooks folder, not a script"));
    if (path_scope::contains(dir, resolved)) return &candidate;
  }
  return std::unexpected(refusal(timeout, trimmed, "path_outside_hooks",
                                 "refused: path is outside user/project hooks directories"));
}

// An executable file runs itself, any other through the shell, in its own folder.
cli_exec::RunSpec launch_spec(const fs::path& resolved) {
  const auto parent = resolved.parent_path();
  cli_exec::RunSpec launch{.cwd = parent.empty() ? fs::path(".") : parent,
                           .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::Path}};
  if (platform::paths::is_executable_file(resolved)) {
    launch.program = resolved.native();
  } else {
    launch.program = "/bin/sh";
    launch.args = {resolved.native()};
  }
  return launch;
}

struct HookEnd {
  Ended ended;
  bool timed_out = false;
};

Ended ended_as(std::pair<std::optional<int>, std::optional<int>> status) {
  return Ended{.exited = status.first.has_value(), .code = status.first.value_or(-1)};
}

// Feeds the input and reads the output until the hook ends, or kills it at the time-out. It runs
// supervised: what it left running (in its group or not) ends with it.
HookEnd wait_for_end(core::process::Child& child, HookPipes& pipes, Clock::time_point start,
                     std::uint64_t timeout) {
  for (;;) {
    if (child.has_ended()) return {ended_as(child.wait())};
    if (Clock::now() - start >= std::chrono::seconds(timeout)) {
      child.kill_group(SIGKILL);
      return {ended_as(child.wait()), true};
    }
    pump(pipes, kPollInterval);
  }
}

// What its descendants still wrote is read until the pipes close: they ended with the hook, so
// that is at once.
void end_group(HookPipes& pipes) {
  pipes.in.close();
  read_while_open(pipes, Clock::now(), kLeftoverGrace + kKillSettle);
  pipes.out.close();
  pipes.err.close();
}

void set_outcome(HookRunResult& r, const HookEnd& end) {
  const auto& ended = end.ended;
  if (end.timed_out) {
    r.timed_out = true;
    r.reason = "timeout";
    r.message = fmt::format("timed out after {}s", r.timeout_secs);
  } else if (ended.exited && ended.code == 0) {
    r.ok = true;
    r.exit_code = 0;
  } else if (ended.exited) {
    r.exit_code = ended.code;
    r.reason = "exit_nonzero";
    r.message = fmt::format("exit {}", ended.code);
  } else {
    r.reason = "exit_nonzero";
    r.message = "exit unknown";
  }
}

// Runs the located script to its end and fills in what it did.
HookRunResult run_located(HookRunResult r, const fs::path& resolved,
                          const std::optional<std::string>& input) {
  const auto start = Clock::now();
  auto child = core::process::spawn(cli_exec::build_command(launch_spec(resolved)));
  if (!child) {
    r.duration_ms = ms_since(start);
    r.reason = "spawn_failed";
    r.message = sanitize_output("failed to spawn: " + child.error());
    return r;
  }
  HookPipes pipes{.in = {.fd = child->take_stdin(), .data = input.value_or("")},
                  .out = {.fd = child->take_stdout()},
                  .err = {.fd = child->take_stderr()}};
  for (int fd : {pipes.in.fd, pipes.out.fd, pipes.err.fd}) set_nonblocking(fd);
  if (!input) pipes.in.close();
  pipes.in.step();
  const auto end = wait_for_end(*child, pipes, start, r.timeout_secs);
  end_group(pipes);
  r.duration_ms = ms_since(start);
  r.stdout_text = sanitize_output(core::text::lossy_utf8(pipes.out.data));
  r.stderr_text = sanitize_output(core::text::lossy_utf8(pipes.err.data));
  set_outcome(r, end);
  return r;
}

}  // namespace

HookRunResult run_hook(const HookRunRequest& request) {
  const auto timeout = effective_timeout(request.timeout_secs);
  const auto input = hook_input(request, timeout);
  if (!input) return input.error();
  const std::string trimmed(core::text::trim_unicode(request.path));
  const auto resolved = resolve_script(trimmed, timeout);
  if (!resolved) return resolved.error();
  if (request.untrusted_project)
    return refusal(timeout, trimmed, "untrusted_project",
                   "refused: project is not a trusted project");
  const auto root = root_holding(request.roots, *resolved, trimmed, timeout);
  if (!root) return root.error();
  HookRunResult r;
  r.timeout_secs = timeout;
  r.path = core::text::lossy_utf8(resolved->native());
  r.scope = (*root)->scope;
  return run_located(std::move(r), *resolved, *input);
}

}  // namespace vorrel::hooks
