#include "mirror/tunnel.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/logging.hpp"
#include "core/text.hpp"

namespace vorrel::mirror::tunnel {

namespace {

constexpr std::string_view kLog = "vorrel_app_lib::mirror::tunnel";
constexpr std::string_view kNoCloudflared = "cloudflared not found on PATH and ";

std::string path_env() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

std::optional<std::string> find_docker() {
  if (auto p = core::process::find_program("docker", path_env())) return p->string();
    // Where Docker installs it when a launched application's PATH does not name it.
#ifdef __APPLE__
  constexpr std::array<const char*, 4> kPlaces = {
      "/Applications/Docker.app/Contents/Resources/bin/docker", "/opt/homebrew/bin/docker",
      "/usr/local/bin/docker", "/usr/bin/docker"};
#else
  constexpr std::array<const char*, 1> kPlaces = {"/usr/bin/docker"};
#endif
  for (const char* place : kPlaces) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(place, ec)) return std::string(place);
  }
  return std::nullopt;
}

std::expected<core::process::Output, std::string> docker_run(const std::string& docker,
                                                             std::vector<std::string> args) {
  core::process::RunOptions o;
  o.deadline = limits().docker_command;
  return core::process::run({docker, std::move(args)}, o);
}

std::string trim_end_chars(std::string s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
  return s;
}

// Lines of both pipes in arrival order; a reader that has ended says so.
struct LineQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> lines;
  int open_readers = 2;
  bool listening = true;
};

void forward_lines(int fd, std::shared_ptr<LineQueue> q) {
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::lock_guard lock(q->mutex);
      if (q->listening) q->lines.push_back(std::move(line));
      q->ready.notify_all();
    }
  }
  ::close(fd);
  std::lock_guard lock(q->mutex);
  if (q->listening && !pending.empty()) q->lines.push_back(pending);
  --q->open_readers;
  q->ready.notify_all();
}

bool quic_failure(std::string_view line) {
  std::string low(line);
  for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return low.find("quic") != std::string::npos &&
         (low.find("failed") != std::string::npos || low.find("timeout") != std::string::npos ||
          low.find("no recent network activity") != std::string::npos);
}

void cleanup(core::process::Child& child, const std::optional<DockerTunnelInfo>& docker,
             std::optional<std::uint32_t> pgid) {
  remove_docker_container(docker);
  terminate_process_group(pgid);
  if (child.running()) ::kill(child.pid(), SIGKILL);
}

}  // namespace

Limits& limits() {
  static Limits l;
  return l;
}

bool image_pinned(std::string_view image) {
  if (image.empty() || image.front() == '-') return false;
  auto at = image.find("@sha256:");
  if (at == std::string_view::npos || at == 0) return false;
  auto hex = image.substr(at + 8);
  if (hex.size() != 64) return false;
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c)) ||
        std::isupper(static_cast<unsigned char>(c)))
      return false;
  return true;
}

std::vector<std::string> stale_container_ids(std::string_view listing) {
  std::vector<std::string> ids;
  std::size_t start = 0;
  while (start <= listing.size() && ids.size() < 32) {
    auto nl = listing.find('\n', start);
    auto line = core::text::trim(
        listing.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    bool hex = !line.empty() && line.size() <= 64;
    for (char c : line) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (hex) ids.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return ids;
}

std::optional<std::string> find_public_url(std::string_view line) {
  const auto has_domain = [](std::string_view rest, bool access) {
    if (rest.find(kQuickTunnelDomain) != std::string_view::npos) return true;
    if (rest.find(kNamedTunnelDomain) != std::string_view::npos) return true;
    if (!access) return false;
    const std::string tail = "." + std::string(kAccessDomain);
    return rest.size() >= tail.size() && rest.ends_with(tail);
  };
  // First pass: white-space separated pieces.
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    std::size_t j = i;
    while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
    std::string_view piece = line.substr(i, j - i);
    i = j;
    while (!piece.empty() &&
           std::string_view("\"',|").find(piece.front()) != std::string_view::npos)
      piece.remove_prefix(1);
    while (!piece.empty() && std::string_view("\"',|").find(piece.back()) != std::string_view::npos)
      piece.remove_suffix(1);
    if (piece.size() < 8 || !piece.starts_with("https://")) continue;
    if (!has_domain(piece.substr(8), true)) continue;
    std::string url = trim_end_chars(std::string(piece), "\"').,;]");
    if (url.size() < 8 || !url.starts_with("https://")) continue;
    return url;
  }
  // Second pass: a URL glued to other text.
  auto at = line.find("https://");
  if (at == std::string_view::npos) return std::nullopt;
  auto end = at;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])) &&
         std::string_view("\"|'").find(line[end]) == std::string_view::npos)
    ++end;
  std::string candidate = trim_end_chars(std::string(line.substr(at, end - at)), ",.);]");
  if (has_domain(candidate, false)) return candidate;
  return std::nullopt;
}

std::vector<std::string> command_line(const TunnelAdapter& adapter, std::uint16_t port,
                                      bool http2) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  if (auto* h = std::get_if<HostBinary>(&adapter))
    return {h->cloudflared, "tunnel", "--url", origin, "--no-autoupdate"};
  const auto& d = std::get<Docker>(adapter);
  // On Linux a container reaches the loopback server only through the host's network.
  std::vector<std::string> argv = {
      d.docker,    "run",  "--rm",  "--name", d.container, "--label", std::string(kContainerLabel),
      "--network", "host", d.image, "tunnel", "--url",     origin};
  if (http2) {
    argv.push_back("--protocol");
    argv.push_back("http2");
  }
  argv.push_back("--no-autoupdate");
  return argv;
}

std::expected<TunnelAdapter, std::string> select_adapter(std::uint16_t local_port) {
  if (auto p = core::process::find_program("cloudflared", path_env()))
    return HostBinary{p->string()};
  auto docker = find_docker();
  if (!docker)
    return std::unexpected(std::string(kNoCloudflared) +
                           "Docker CLI is unavailable — install cloudflared, or install/start "
                           "Docker Desktop, or set VORREL_MIRROR_NO_TUNNEL=1");
  // Only an image named by its digest is run.
  std::string image;
  if (auto v = core::text::env_utf8("VORREL_MIRROR_CLOUDFLARED_IMAGE"))
    image = std::string(core::text::trim(*v));
  if (!image_pinned(image))
    return std::unexpected(std::string(kNoCloudflared) +
                           "no pinned Docker image — set VORREL_MIRROR_CLOUDFLARED_IMAGE to "
                           "name@sha256:…, or set VORREL_MIRROR_NO_TUNNEL=1");
  auto info = docker_run(*docker, {"info", "--format", "{{.ServerVersion}}"});
  if (info && info->timed_out)
    return std::unexpected(std::string(kNoCloudflared) +
                           "Docker daemon check timed out — start Docker Desktop and retry, or "
                           "set VORREL_MIRROR_NO_TUNNEL=1");
  if (!info || !info->success())
    return std::unexpected(std::string(kNoCloudflared) +
                           "Docker daemon is unavailable — start Docker Desktop and retry, or set "
                           "VORREL_MIRROR_NO_TUNNEL=1");
  auto listing = docker_run(
      *docker, {"ps", "--all", "--quiet", "--filter", "name=" + std::string(kContainerPrefix),
                "--filter", "label=" + std::string(kContainerLabel)});
  if (!listing || listing->timed_out || !listing->success())
    return std::unexpected(std::string(kNoCloudflared) +
                           "stale Docker mirror cleanup could not be checked — restart Docker "
                           "Desktop and retry");
  auto ids = stale_container_ids(listing->out);
  if (!ids.empty()) {
    std::vector<std::string> args = {"rm", "--force"};
    args.insert(args.end(), ids.begin(), ids.end());
    auto removed = docker_run(*docker, args);
    if (!removed || removed->timed_out || !removed->success())
      return std::unexpected(std::string(kNoCloudflared) +
                             "stale Docker mirror containers could not be removed — restart "
                             "Docker Desktop and retry");
    logging::info(kLog, "mirror stale Docker tunnels removed",
                  {logging::field("count", ids.size())});
  }
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string name = std::string(kContainerPrefix) + std::to_string(::getpid()) + "-" +
                     std::to_string(local_port) + "-" + std::to_string(now < 0 ? 0 : now);
  return Docker{*docker, image, name};
}

std::expected<std::pair<TunnelHandle, std::string>, TunnelStartError> start_tunnel(
    const TunnelAdapter& adapter, std::uint16_t local_port, bool http2) {
  const bool docker = std::holds_alternative<Docker>(adapter);
  const std::string_view label = docker ? "docker" : "host_binary";
  auto argv = command_line(adapter, local_port, http2);
  core::process::Command cmd{argv.front(), {argv.begin() + 1, argv.end()}};
  auto spawned = core::process::spawn(
      cmd, {core::process::Stdio::Null, core::process::Stdio::Pipe, core::process::Stdio::Pipe});
  if (!spawned)
    return std::unexpected(TunnelStartError{
        "failed to spawn " + std::string(label) + " cloudflared adapter: " + spawned.error(),
        false});
  auto child = std::make_shared<core::process::Child>(std::move(*spawned));
  const auto pgid = static_cast<std::uint32_t>(child->pid());
  std::optional<DockerTunnelInfo> info;
  if (docker) {
    const auto& d = std::get<Docker>(adapter);
    info = DockerTunnelInfo{d.docker, d.container};
  }
  const auto fail = [&](std::string message, bool retryable) {
    cleanup(*child, info, pgid);
    std::thread([child] { child->wait(); }).detach();
    return std::unexpected(TunnelStartError{std::move(message), retryable});
  };
  const int out = child->take_stdout();
  if (out < 0) return fail("cloudflared stdout missing", false);
  const int err = child->take_stderr();
  if (err < 0) {
    ::close(out);
    return fail("cloudflared stderr missing", false);
  }
  auto q = std::make_shared<LineQueue>();
  std::thread(forward_lines, out, q).detach();
  std::thread(forward_lines, err, q).detach();
  const bool watch_quic = docker && !http2;
  const auto limit = docker ? limits().docker : limits().host_binary;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> url;
  bool registered = false;
  int quic = 0;
  std::unique_lock lock(q->mutex);
  for (;;) {
    if (!q->ready.wait_until(lock, deadline,
                             [&] { return !q->lines.empty() || q->open_readers == 0; })) {
      q->listening = false;
      lock.unlock();
      return fail(
          "cloudflared did not become ready within " +
              std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + "s",
          false);
    }
    if (q->lines.empty()) {
      q->listening = false;
      lock.unlock();
      if (url)
        return fail("cloudflared printed URL but never 'Registered tunnel connection'", false);
      return fail("cloudflared exited before printing a public URL", false);
    }
    std::string line = std::move(q->lines.front());
    q->lines.pop_front();
    logging::debug("mirror_tunnel", line);
    if (!url) url = find_public_url(line);
    if (line.find("Registered tunnel connection") != std::string::npos) registered = true;
    if (watch_quic && quic_failure(line) && ++quic >= 2) {
      q->listening = false;
      lock.unlock();
      return fail("cloudflared QUIC transport failed repeatedly before registration", true);
    }
    if (url && registered) break;
  }
  q->listening = false;
  q->lines.clear();
  lock.unlock();
  std::string public_url = trim_end_chars(*url, "/");
  logging::info(kLog, "mirror cloudflared tunnel registered",
                {logging::field("public_url", public_url), logging::field("pid", child->pid()),
                 logging::field("adapter", std::string(label)),
                 logging::field("protocol", http2 ? "http2" : "auto")});
  TunnelHandle handle{child, public_url, info, pgid, label};
  return std::pair{std::move(handle), public_url};
}

void terminate_process_group(std::optional<std::uint32_t> pgid) {
  if (!pgid) return;
  const auto group = -static_cast<pid_t>(*pgid);
  if (::kill(group, SIGTERM) != 0)
    logging::debug(kLog, "mirror tunnel SIGTERM group failed; trying SIGKILL",
                   {logging::field("pgid", *pgid)});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(group, SIGKILL);
}

void remove_docker_container(const std::optional<DockerTunnelInfo>& info) {
  if (!info) return;
  auto removed = docker_run(info->docker, {"rm", "--force", info->container});
  if (!removed) {
    logging::warn(
        kLog, "mirror Docker tunnel cleanup failed",
        {logging::field("error", removed.error()), logging::field("container", info->container)});
  } else if (!removed->success()) {
    logging::debug(kLog, "mirror Docker tunnel already absent or could not be removed",
                   {logging::field("status", removed->exit_code.value_or(-1)),
                    logging::field("container", info->container)});
  } else {
    logging::info(kLog, "mirror Docker tunnel removed",
                  {logging::field("container", info->container)});
  }
}

void stop_tunnel(TunnelHandle handle) {
  remove_docker_container(handle.docker);
  terminate_process_group(handle.process_group);
  if (handle.child) {
    if (handle.child->running()) ::kill(handle.child->pid(), SIGKILL);
    std::thread([child = handle.child] { child->wait(); }).detach();
  }
}

}  // namespace vorrel::mirror::tunnel
