#include "ssh_remote/browser_tunnel.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <boost/url/parse.hpp>

#include "core/text.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/acp_run.hpp"

namespace vorrel::ssh_remote::skills_browser {

using nlohmann::json;

namespace {

constexpr std::string_view kNoSsh = "OpenSSH client (ssh) was not found on this machine";
constexpr std::string_view kNoMaster = "SSH multiplex master did not start";

using ForwardKey = std::tuple<std::string, std::string, std::uint16_t>;

struct ForwardTable {
  std::mutex mutex;
  std::map<ForwardKey, std::uint16_t> ports;
  // The dedicated forwarding processes: their local port is open to every user of this
  // machine, so they end with the application (the destructor kills each group).
  std::vector<core::process::Child> forwarders;
};

ForwardTable& forward_table() {
  static ForwardTable table;
  return table;
}

struct Target {
  std::string scheme, remote_host, path;
  std::uint16_t port = 0;
};

std::optional<Target> loopback_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  const auto scheme = core::text::ascii_lower(parsed->scheme());
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto host = core::text::ascii_lower(parsed->encoded_host());
  if (host.starts_with('[')) host.erase(0, 1);
  if (host.ends_with(']')) host.pop_back();
  if (host.empty()) return std::nullopt;
  const bool loop = host == "localhost" || host == "127.0.0.1" || host == "::1" ||
                    host == "0.0.0.0" || (host.size() >= 10 && host.ends_with(".localhost"));
  if (!loop) return std::nullopt;
  Target t;
  t.scheme = scheme;
  t.remote_host = host == "::1" ? "::1" : "127.0.0.1";
  if (parsed->has_port()) {
    const auto n = parsed->port_number();
    if (n == 0) return std::nullopt;
    t.port = n;
  } else {
    t.port = scheme == "http" ? 80 : 443;
  }
  t.path = std::string(parsed->encoded_path());
  if (parsed->has_query()) t.path += "?" + std::string(parsed->encoded_query());
  if (parsed->has_fragment()) t.path += "#" + std::string(parsed->encoded_fragment());
  return t;
}

acp_run::SshOutcome control_command(std::string_view alias, std::string_view op,
                                    const std::vector<std::string>& extra) {
  const auto program = pty_host::resolve_ssh_binary();
  if (!program)
    return std::unexpected(acp_run::SshFailure{acp_run::SshFailure::Kind::Missing, "ssh missing"});
  auto cmd = acp_run::ssh_child_command(*program);
  acp_run::push_batch_options(cmd.args);
  pty_host::push_ssh_option(cmd.args, "ControlPath",
                            pty_host::control_path_for_alias(alias).string());
  cmd.args.emplace_back("-O");
  cmd.args.emplace_back(op);
  cmd.args.insert(cmd.args.end(), extra.begin(), extra.end());
  cmd.args.emplace_back(alias);
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(8);
  const auto ran = core::process::run(cmd, options);
  if (!ran)
    return std::unexpected(acp_run::SshFailure{acp_run::SshFailure::Kind::Start, ran.error()});
  if (ran->timed_out)
    return std::unexpected(acp_run::SshFailure{acp_run::SshFailure::Kind::Timeout, "timeout"});
  return acp_run::SshOutput{ran->out, ran->err, ran->success()};
}

// Nothing when the alias has a master now; else why not.
std::optional<std::string> ensure_master(std::string_view alias) {
  (void)pty_host::ensure_ssh_control_dir();
  if (master_alive(alias)) return std::nullopt;
  const auto program = pty_host::resolve_ssh_binary();
  if (!program) return std::string(kNoSsh);
  const auto ran = acp_run::start_master(*program, alias, 15);
  if (!ran) return ran.error();
  if (ran->timed_out) return std::string("Connection timed out");
  if (ran->success())
    return master_alive(alias) ? std::nullopt : std::optional(std::string(kNoMaster));
  if (master_alive(alias))
    return master_alive(alias) ? std::nullopt : std::optional(std::string(kNoMaster));
  return acp_run::classify_ssh_error(ran->err).message;
}

std::expected<std::uint16_t, std::string> free_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected("bind local port: " + std::string(std::strerror(errno)));
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected("bind local port: " + std::string(std::strerror(e)));
  }
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return std::unexpected("local addr: " + std::string(std::strerror(e)));
  }
  ::close(fd);
  const auto port = ntohs(addr.sin_port);
  if (port == 0) return std::unexpected(std::string("could not allocate a local port"));
  return port;
}

// True when something accepts on 127.0.0.1:<port>: a forward whose ssh process ended has none.
bool local_port_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return open;
}

std::optional<std::string> make_forward(std::string_view alias, const std::string& spec) {
  if (const auto via = control_command(alias, "forward", {"-L", spec}); via && via->success)
    return std::nullopt;
  const auto program = pty_host::resolve_ssh_binary();
  if (!program) return std::string(kNoSsh);
  auto cmd = acp_run::ssh_child_command(*program);
  acp_run::push_batch_options(cmd.args);
  if (pty_host::ensure_ssh_control_dir()) acp_run::push_control_options(cmd.args, alias, "auto");
  pty_host::push_ssh_option(cmd.args, "ExitOnForwardFailure", "yes");
  cmd.args.insert(cmd.args.end(), {"-N", "-L", spec, std::string(alias)});
  // The master the forward may become outlives it, until the application ends.
  auto child = core::process::spawn(cmd, {.in = core::process::Stdio::Null,
                                          .out = core::process::Stdio::Null,
                                          .err = core::process::Stdio::Null,
                                          .keep_descendants = true});
  if (!child) return "ssh -L spawn: " + child.error();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (const auto ended = child->try_wait()) {
    const auto& [code, sig] = *ended;
    return fmt::format(
        "SSH local forward exited ({})",
        code ? fmt::format("exit code {}", *code) : fmt::format("signal {}", sig.value_or(0)));
  }
  auto& table = forward_table();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.forwarders,
                [](core::process::Child& c) { return !c.running() || c.try_wait(); });
  table.forwarders.push_back(std::move(*child));
  return std::nullopt;
}

}  // namespace

bool master_alive(std::string_view alias) {
  const auto ran = control_command(alias, "check", {});
  return ran && ran->success;
}

core::records::SshBrowserPrepared browser_prepare(std::string_view raw_alias,
                                                  std::string_view raw_url) {
  const auto alias = core::text::trim_unicode(raw_alias);
  const std::string url(core::text::trim_unicode(raw_url));
  core::records::SshBrowserPrepared answer{
      .alias = std::string(alias), .url = url, .display_url = url};
  const auto fail = [&](std::string error) {
    answer.error = std::move(error);
    return answer;
  };
  if (!pty_host::is_concrete_alias(alias)) return fail("invalid alias");
  const auto target = loopback_target(url);
  if (!target) {
    answer.ok = true;
    return answer;
  }
  const ForwardKey key{std::string(alias), target->remote_host, target->port};
  std::optional<std::uint16_t> local;
  {
    auto& table = forward_table();
    std::lock_guard lock(table.mutex);
    if (auto it = table.ports.find(key); it != table.ports.end()) local = it->second;
  }
  // The master or forwarder that carried it may have died since: a fresh one is opened.
  if (local && !local_port_open(*local)) {
    auto& table = forward_table();
    std::lock_guard lock(table.mutex);
    table.ports.erase(key);
    local.reset();
  }
  if (!local) {
    if (auto why = ensure_master(alias)) return fail(*why);
    const auto port = free_local_port();
    if (!port) return fail(port.error());
    const auto host = target->remote_host.find(':') != std::string::npos
                          ? "[" + target->remote_host + "]"
                          : target->remote_host;
    const auto spec = fmt::format("127.0.0.1:{}:{}:{}", *port, host, target->port);
    if (auto why = make_forward(alias, spec)) return fail(*why);
    auto& table = forward_table();
    std::lock_guard lock(table.mutex);
    table.ports[key] = *port;
    local = *port;
  }
  answer.ok = true;
  answer.tunneled = true;
  answer.display_url = fmt::format("{}://127.0.0.1:{}{}", target->scheme, *local,
                                   target->path.empty() ? "/" : target->path);
  answer.local_port = *local;
  answer.remote_host = target->remote_host;
  answer.remote_port = target->port;
  return answer;
}

}  // namespace vorrel::ssh_remote::skills_browser
