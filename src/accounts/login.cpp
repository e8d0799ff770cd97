#include "accounts/login.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "accounts/profiles.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/logging.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "platform/proxy.hpp"
#include "settings/file.hpp"

namespace vorrel::account {

namespace fs = std::filesystem;

namespace {

// The running sign-in's standard input, and the cancel signal (a generation: a sign-in that
// waits remembers the generation it started waiting in; a cancel moves it on).
struct LoginSlot {
  std::mutex mutex;
  int stdin_fd = -1;
  std::uint64_t owner = 0;
};
LoginSlot& slot() {
  static LoginSlot s;
  return s;
}
std::atomic<std::uint64_t> g_cancel_generation{0};
std::atomic<std::uint64_t> g_login_counter{0};

void set_stdin(std::uint64_t owner, int fd) {
  std::lock_guard lock(slot().mutex);
  if (slot().stdin_fd >= 0) ::close(slot().stdin_fd);
  slot().stdin_fd = fd;
  slot().owner = owner;
}

void clear_stdin() {
  std::lock_guard lock(slot().mutex);
  if (slot().stdin_fd >= 0) ::close(slot().stdin_fd);
  slot().stdin_fd = -1;
}

std::optional<std::pair<std::int64_t, long>> auth_mtime() {
  struct stat st {};
  if (::stat(cli_auth_path().c_str(), &st) != 0) return std::nullopt;
  return std::pair<std::int64_t, long>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool starts_with_web(std::string_view t) {
  return t.starts_with("http://") || t.starts_with("https://");
}

// Collects one pipe's text line by line; `on_line` sees each complete line.
struct LineReader {
  int fd = -1;
  std::string pending;
  std::string collected;
  bool open = true;
  template <class F>
  void take(std::string_view bytes, F&& on_line) {
    pending.append(bytes);
    std::size_t pos;
    while ((pos = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, pos);
      pending.erase(0, pos + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
      collected += line + "\n";
    }
  }
  template <class F>
  void finish(F&& on_line) {
    if (!pending.empty()) {
      std::string line = std::move(pending);
      pending.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_line(line);
      collected += line + "\n";
    }
    open = false;
  }
};

LoginResult not_ok(std::string method, std::string message) {
  LoginResult r;
  r.method = std::move(method);
  r.message = std::move(message);
  return r;
}

std::string last_line_text(std::string_view combined) {
  std::string last;
  for (auto line : core::text::split_lines(combined))
    if (!core::text::trim(line).empty()) last = std::string(line);
  if (last.empty()) return "login failed";
  if (last.size() > 240) return core::text::cut_at_char_boundary(last, 240) + "…";
  return last;
}

void remove_sign_in_files() {
  std::error_code ec;
  fs::remove(cli_auth_path(), ec);
  fs::remove(default_cli_auth_path(), ec);
}

}  // namespace

nlohmann::ordered_json login_result_to_json(const LoginResult& r) {
  return core::records::to_json(r);
}

std::string normalize_login_method(std::string_view method) {
  if (method == "device" || method == "device-auth" || method == "device-code") return "device";
  return "oauth";
}

std::uint64_t login_timeout_secs() {
  auto text = core::text::env_utf8("VORREL_APP_LOGIN_TIMEOUT_SECS");
  if (!text) return 120;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return 120;
  for (char c : digits)
    if (c < '0' || c > '9') return 120;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || ptr != digits.data() + digits.size() || value == 0) return 120;
  return value;
}

std::optional<std::string> resolve_cli_path(const std::optional<std::string>& manual) {
  auto probe = cli_probe::resolve_cli(manual);
  return probe.found ? probe.path : std::nullopt;
}

std::optional<std::string> choose_manual_cli_path(const std::optional<std::string>& argument) {
  auto chosen = argument ? argument : store::load_settings().manual_cli_path;
  if (chosen && chosen->empty()) return std::nullopt;
  return chosen;
}

void find_device_hints(std::string_view combined, std::optional<std::string>& url,
                       std::optional<std::string>& code) {
  for (auto line : core::text::split_lines(combined)) {
    auto t = core::text::trim_unicode(line);
    if (t.size() >= 7 && starts_with_web(t) && !url) url = std::string(t);
    if (t.size() >= 5 && (t.starts_with("code:") || t.starts_with("Code:"))) {
      code = std::string(core::text::trim_unicode(t.substr(5)));
    } else if (t.size() >= 10 && t.starts_with("user_code:")) {
      code = std::string(core::text::trim_unicode(t.substr(10)));
    }
  }
}

std::string failed_login_message(bool exit_ok, std::string_view combined) {
  if (exit_ok)
    return "Login process finished but no credentials found. Try device-code login, switch "
           "network, or use a custom provider in Settings.";
  auto lower = core::text::ascii_lower(combined);
  if (lower.find("access denied") != std::string::npos ||
      lower.find("failed to generate authentication") != std::string::npos ||
      lower.find("authentication code") != std::string::npos)
    return "Login failed: Zentari could not generate an authentication code (Access denied). Try "
           "another network/VPN, use device-code login, or configure a custom provider in "
           "Settings.";
  return fmt::format("Login did not complete: {}", last_line_text(combined));
}

namespace {

std::expected<core::process::Child, std::string> spawn_login(const std::string& cli,
                                                             const std::string& method) {
  core::process::Command command{cli, {"login", method == "device" ? "--device-auth" : "--oauth"}};
  // The sign-in talks to the vendor's service: through the proxy the user set, like every agent.
  proxy::apply_proxy_env(command);
  return core::process::spawn(command);
}

// The sign-in's two output pipes, read line by line; the first web address it prints is opened
// in the browser.
struct LoginOutput {
  LineReader out;
  LineReader err;
  bool opened = false;

  bool open() const { return out.open || err.open; }
  std::string combined() const { return out.collected + "\n" + err.collected; }

  // Waits up to 100 ms for output and takes what came; false when polling failed.
  bool read_ready() {
    pollfd fds[2];
    int n = 0;
    if (out.open) fds[n++] = {out.fd, POLLIN, 0};
    if (err.open) fds[n++] = {err.fd, POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), 100);
    if (ready < 0 && errno != EINTR) return false;
    for (int i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      read_from(fds[i].fd == out.fd ? out : err);
    }
    return true;
  }

 private:
  void read_from(LineReader& r) {
    auto on_line = [&](const std::string& line) {
      if (&r == &out) open_first_url(line);
    };
    char buf[8192];
    ssize_t got = ::read(r.fd, buf, sizeof buf);
    if (got > 0)
      r.take({buf, static_cast<std::size_t>(got)}, on_line);
    else if (got == 0 || (errno != EINTR && errno != EAGAIN))
      r.finish(on_line);
  }

  void open_first_url(const std::string& line) {
    auto t = core::text::trim_unicode(line);
    if (opened || !starts_with_web(t)) return;
    opened = true;
    if (auto o = open_url(t); !o)
      logging::warn(kLogTarget, fmt::format("account: open login URL failed: {}", o.error()));
  }
};

enum class LoginEnd { Done, Cancel, Timeout };

// Reads the sign-in's output until it ends, a cancel comes or the deadline passes.
LoginEnd follow_login(core::process::Child& child, LoginOutput& output, std::uint64_t generation,
                      std::chrono::steady_clock::time_point deadline) {
  while (output.open() || child.running()) {
    if (g_cancel_generation.load() != generation) return LoginEnd::Cancel;
    if (std::chrono::steady_clock::now() >= deadline) return LoginEnd::Timeout;
    if (!output.open()) {
      if (child.try_wait()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!output.read_ready()) break;
  }
  return LoginEnd::Done;
}

// A cancelled or timed-out sign-in: the CLI goes with its group, and its input with it.
LoginResult stopped_login(core::process::Child& child, const std::string& method, LoginEnd end) {
  child.kill_group(SIGKILL);
  child.wait();
  clear_stdin();
  LoginResult r = not_ok(method, "Login cancelled. Try another sign-in method.");
  if (end != LoginEnd::Timeout) return r;
  auto secs = login_timeout_secs();
  logging::warn(
      kLogTarget,
      fmt::format("account: login timed out after {}s (auth endpoint unreachable?)", secs));
  r.message = fmt::format(
      "Sign-in timed out after {}s — the Vorrel auth endpoint could not be reached. If the "
      "browser showed a code to paste into Vorrel Build, start sign-in again and paste it "
      "promptly (or use Device code login).",
      secs);
  r.timed_out = true;
  return r;
}

// The ended sign-in's input closes, unless a later sign-in holds the slot by now.
void release_stdin(std::uint64_t owner) {
  std::lock_guard lock(slot().mutex);
  if (slot().owner == owner && slot().stdin_fd >= 0) {
    ::close(slot().stdin_fd);
    slot().stdin_fd = -1;
  }
}

// The credentials may land a moment after the CLI ends: up to 30 s for the file to change or the
// profile to read as signed in.
void await_credentials(const std::optional<std::pair<std::int64_t, long>>& before) {
  for (int i = 0; i < 60; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto now = auth_mtime();
    if (now != before) break;
    if (read_cli_profile().signed_in) break;
  }
}

// A new sign-in reaches the agent home and is kept as a saved account.
LoginResult signed_in(LoginResult r, CliProfile profile) {
  account_profiles::sync_agent_home_for_route();
  if (auto saved = account_profiles::save_current(std::nullopt)) {
    logging::info(account_profiles::kLogTarget,
                  fmt::format("account_profiles: auto-snapshot after login id={}", saved->id));
  } else {
    logging::warn(account_profiles::kLogTarget,
                  fmt::format("account_profiles: auto-snapshot skipped: {}", saved.error()));
  }
  r.ok = true;
  r.message = fmt::format(
      "Signed in as {}", profile.email ? *profile.email : profile.display_name.value_or("account"));
  r.profile = std::move(profile);
  return r;
}

}  // namespace

LoginResult cli_login(const std::optional<std::string>& manual, const std::string& requested) {
  // A cancel from now on ends this sign-in, even one that comes while the CLI is being started.
  const auto generation = g_cancel_generation.load();
  auto cli = resolve_cli_path(manual);
  if (!cli)
    return not_ok(requested, "Vorrel Build CLI not found. Install or set CLI path in Settings.");
  const auto method = normalize_login_method(requested);
  const auto before = auth_mtime();
  logging::info(kLogTarget, fmt::format("account: starting login method={} cli={}", method, *cli));
  auto child = spawn_login(*cli, method);
  if (!child) return not_ok(method, fmt::format("Failed to run vorrel login: {}", child.error()));
  const auto me = ++g_login_counter;
  set_stdin(me, child->take_stdin());
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(login_timeout_secs());
  LoginOutput output{.out = {.fd = child->stdout_fd()}, .err = {.fd = child->stderr_fd()}};
  if (const auto end = follow_login(*child, output, generation, deadline); end != LoginEnd::Done)
    return stopped_login(*child, method, end);
  auto [code, sig] = child->wait();
  const bool exit_ok = code && *code == 0 && !sig;
  release_stdin(me);
  LoginResult r;
  r.method = method;
  const std::string combined = output.combined();
  find_device_hints(combined, r.device_url, r.device_code);
  if (exit_ok || before || r.device_url) await_credentials(before);
  auto profile = read_cli_profile();
  if (!profile.signed_in) {
    r.message = failed_login_message(exit_ok, combined);
    return r;
  }
  return signed_in(std::move(r), std::move(profile));
}

std::expected<void, std::string> submit_login_code(std::string_view raw) {
  auto code = core::text::trim_unicode(raw);
  if (code.empty()) return std::unexpected("verification code is empty");
  // A code is one line: a line break inside it would feed the CLI a second answer.
  if (code.find_first_of("\r\n") != std::string_view::npos)
    return std::unexpected("verification code must be a single line");
  std::lock_guard lock(slot().mutex);
  if (slot().stdin_fd < 0)
    return std::unexpected("no active login waiting for a code — start Sign in first, then paste");
  std::string line = std::string(code) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(slot().stdin_fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      return std::unexpected(fmt::format("failed to send code to vorrel login: {}",
                                         n < 0 ? std::strerror(errno) : "write returned 0"));
    done += static_cast<std::size_t>(n);
  }
  logging::info(kLogTarget, fmt::format("account: submitted paste-back verification code (len={})",
                                        code.size()));
  return {};
}

void cancel_login() {
  ++g_cancel_generation;
}

std::expected<CliProfile, std::string> cli_logout(const std::optional<std::string>& manual) {
  if (auto cli = resolve_cli_path(manual)) {
    core::process::Command command{*cli, {"logout"}};
    auto run = core::process::run(command);
    if (!run) {
      logging::warn(kLogTarget,
                    fmt::format("account: vorrel logout spawn failed: {}", run.error()));
      remove_sign_in_files();
    } else if (!run->success()) {
      auto status = run->exit_code ? fmt::format("exit status: {}", *run->exit_code)
                                   : fmt::format("signal: {}", run->signal.value_or(0));
      logging::warn(
          kLogTarget,
          fmt::format("account: vorrel logout exit {}; clearing auth.json fallback", status));
      remove_sign_in_files();
    } else {
      logging::info(kLogTarget, "account: vorrel logout ok");
    }
  } else {
    remove_sign_in_files();
  }
  clear_agent_home_auth();
  return read_cli_profile();
}

std::expected<void, std::string> open_url(std::string_view raw) {
  auto url = core::text::trim_unicode(raw);
  if (url.empty()) return std::unexpected("empty url");
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    return std::unexpected("only http(s) URLs allowed");
  if (url.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos)
    return std::unexpected("invalid url");
  core::process::Command command{"xdg-open", {std::string(url)}};
  platform::paths::ensure_home_env(command);
  // The browser it may start belongs to the desktop: it stays when the application ends.
  auto run =
      core::process::run(command, {.deadline = std::chrono::seconds(30), .supervise = false});
  if (!run) return std::unexpected(run.error());
  return {};
}

}  // namespace vorrel::account
