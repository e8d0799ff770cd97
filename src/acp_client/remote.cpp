#include "acp_client/remote.hpp"
#include "acp_client/awaitable.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "acp_client/spawn_options.hpp"
#include "acp_client/text_util.hpp"
#include "agent_cli/cli_probe.hpp"
#include "core/text.hpp"
#include "pty_host/ssh_errors.hpp"
#include "pty_host/ssh_options.hpp"
#include "store/projects.hpp"

namespace vorrel::acp_client {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

bool valid_ssh_alias(std::string_view alias) {
  return alias == trim_ws(alias) && store::is_valid_ssh_alias(alias);
}

std::string shell_single_quote(std::string_view text) {
  return pty_host::sh_quote(text);
}

std::string remote_launch_script(std::string_view cwd, const std::vector<std::string>& agent_args) {
  std::string s;
  s += "PATH=\"$HOME/.vorrel/bin:$PATH\"; export PATH\n";
  s += "BIN=$(command -v vorrel 2>/dev/null)\n";
  s += "if [ -z \"$BIN\" ] && [ -x \"$HOME/.vorrel/bin/vorrel\" ]; then "
       "BIN=\"$HOME/.vorrel/bin/vorrel\"; fi\n";
  s += "if [ -z \"$BIN\" ]; then echo VORREL_APP_CLI_MISSING >&2; exit 127; fi\n";
  s += "SOCK=\"${VORREL_LEADER_SOCKET:-$HOME/.vorrel/leader.sock}\"\n";
  s += "if [ ! -S \"$SOCK\" ]; then mkdir -p \"$(dirname \"$SOCK\")\" 2>/dev/null; "
       "nohup \"$BIN\" agent leader --no-exit-on-disconnect --no-auto-update --leader-socket "
       "\"$SOCK\" "
       "</dev/null >/dev/null 2>&1 & N=0; while [ ! -S \"$SOCK\" ] && [ \"$N\" -lt 3 ]; do sleep "
       "1; N=$((N+1)); done; fi\n";
  s += "if [ -S \"$SOCK\" ]; then LEADER_FLAG=--leader; else LEADER_FLAG=--no-leader; fi\n";
  auto dir = trim_ws(cwd);
  if (!dir.empty()) {
    s += "DIR=" + shell_single_quote(dir) + "\n";
    s += "case \"$DIR\" in \"~\"*) DIR=\"$HOME${DIR#?}\";; esac\n";
    s += "if [ -d \"$DIR\" ]; then cd \"$DIR\" || exit 1; fi\n";
  }
  std::string agent = "\"$BIN\"";
  for (const auto& arg : agent_args) {
    if (arg == "--leader" || arg == "--no-leader") continue;
    agent += " " + shell_single_quote(arg);
    if (arg == "agent") agent += " \"$LEADER_FLAG\"";
  }
  s += run_until_input_ends(agent);
  return s;
}

namespace {

// A mark no other run carries: 32 hex digits from the kernel's generator.
std::string fresh_mark() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// How the connection's input reaches a marked run, and when the run is ended.
struct Relay {
  std::string feed;      // moves the command's input from fd 4 (the connection) to fd 3
  std::string watch;     // then waits for the connection's input to end, when `feed` does not
  std::string grace;     // seconds from the end of the connection's input to the kill; "": none
  std::string fallback;  // without a named pipe: the statement that runs the command instead
};

// Runs `command` with its input from the relay, in a session of its own where `setsid` exists,
// marked so that what it starts is found wherever it moved; when the connection's input ends the
// relay kills it all, and when it ends by itself what it left is killed. Exits as it did.
std::string marked_run(std::string_view command, const Relay& relay) {
  const std::string c(command);
  const std::string mark = std::string(kRemoteRunMark) + "=" + fresh_mark();
  std::string s;
  s += "if D=$(mktemp -d 2>/dev/null) && mkfifo \"$D/in\" 2>/dev/null; then :; else "
       "rm -rf \"$D\" 2>/dev/null; " +
       relay.fallback + "; fi\n";
  // In a session of its own where `setsid` exists, so that its group can be ended with it.
  s += "G=; command -v setsid >/dev/null 2>&1 && G=setsid\n";
  // What the command starts may leave its group and session (`setsid`, a daemon): it still
  // carries the mark in its environment, which only the command's own processes get, and is
  // killed by it, with no privilege, wherever /proc shows a process's environment. Rounds until
  // none is left, as one may fork while the others are killed.
  s += "sweep() { N=0; while [ \"$N\" -lt 50 ]; do L=$(grep -ls '" + mark +
       "' /proc/[0-9]*/environ 2>/dev/null); [ -n \"$L\" ] || return 0; for F in $L; do "
       "P=${F#/proc/}; kill -KILL \"${P%/environ}\" 2>/dev/null; done; N=$((N+1)); done; }\n";
  s += mark + " $G " + c + " <\"$D/in\" &\n";
  s += "A=$!\n";
  s += "exec 4<&0 3>\"$D/in\"\n";
  s += "rm -rf \"$D\"\n";
  // The relay: when the connection's input ends (the client went, however), what still runs
  // after the grace is killed.
  const auto step = [](const std::string& text) { return text.empty() ? text : text + "; "; };
  s += "( " + step(relay.feed) + "exec 3>&-; " + step(relay.watch) + "exec 4<&-; " +
       step(relay.grace.empty() ? "" : "sleep " + relay.grace) +
       "kill -KILL -\"$A\" \"$A\" 2>/dev/null; sweep ) >/dev/null 2>&1 &\n";
  s += "W=$!\n";
  s += "exec 3>&- 4<&-\n";
  s += "wait \"$A\"; S=$?\n";
  s += "kill \"$W\" 2>/dev/null\n";
  // What the command left running ends with it.
  s += "sweep\n";
  s += "exit \"$S\"\n";
  return s;
}

}  // namespace

std::string run_until_input_ends(std::string_view command) {
  // Without a named pipe the command runs as it is, and ends when it reads the end of its input.
  return marked_run(command, {.feed = "cat <&4 >&3 2>/dev/null",
                              .grace = std::to_string(kRemoteEndGrace.count()),
                              .fallback = "exec " + std::string(command)});
}

std::string run_until_client_goes(std::string_view command, std::size_t input_bytes) {
  // The count frames the command's input in the connection's: the client sends those bytes and
  // then nothing, holding its side open for as long as it waits on the command.
  const std::string count = std::to_string(input_bytes);
  const std::string c(command);
  return marked_run(
      command,
      {.feed = input_bytes > 0 ? "head -c " + count + " <&4 >&3 2>/dev/null" : std::string(),
       .watch = "cat <&4 >/dev/null 2>&1",
       // Without a named pipe the command still gets its input, and runs to its end.
       .fallback = input_bytes > 0 ? "head -c " + count + " | " + c + "; exit $?"
                                   : "exec " + c + " </dev/null"});
}

std::optional<std::string> resolve_ssh_binary() {
  if (auto found = pty_host::resolve_ssh_binary()) return found->string();
  return std::nullopt;
}

std::expected<core::process::Command, SessionError> build_ssh_command(
    const std::string& ssh_program, const std::string& alias, std::string_view cwd,
    const std::vector<std::string>& agent_args) {
  core::process::Command cmd;
  cmd.program = ssh_program;
  pty_host::push_config_file(cmd.args);
  cmd.args.push_back("-T");
  for (const char* option :
       {"BatchMode=yes", "ConnectTimeout=8", "PasswordAuthentication=no",
        "KbdInteractiveAuthentication=no", "StrictHostKeyChecking=yes", "RequestTTY=no"}) {
    cmd.args.push_back("-o");
    cmd.args.push_back(option);
  }
  // Without a shared connection the agent's own keeps the dead-network check.
  if (!pty_host::push_control_master_options_if_usable(cmd.args, alias))
    pty_host::push_keepalive_options(cmd.args);
  cmd.args.push_back(alias);
  for (const auto& arg : agent_args)
    if (arg.find('\0') != std::string::npos)
      return std::unexpected(
          SessionError{SessionErrorCode::CONNECT_FAILED, "invalid remote ACP command"});
  cmd.args.push_back("exec /bin/sh -c " +
                     shell_single_quote(remote_launch_script(cwd, agent_args)));
  ensure_child_home_env(cmd);
  if (auto path = cli_probe::augmented_path()) cmd.env.emplace_back("PATH", *path);
  return cmd;
}

std::optional<SessionError> ssh_start_failure(std::string_view alias,
                                              std::string_view stderr_text) {
  using Kind = pty_host::SshErrorKind;
  const auto e = pty_host::classify_ssh_error(stderr_text);
  // The agent's own words may hold "permission denied" or "timed out" too: only ssh's forms of
  // them count here.
  const auto lower = core::text::ascii_lower(stderr_text);
  const auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (e.kind == Kind::Auth && !has("permission denied (")) return std::nullopt;
  if (e.kind == Kind::Timeout && !has("connection timed out") && !has("banner exchange"))
    return std::nullopt;
  switch (e.kind) {
    case Kind::HostKey:
      return SessionError{
          SessionErrorCode::CONNECT_FAILED,
          fmt::format("the host key of SSH host {} was refused: {}", alias, e.message)};
    case Kind::Auth:
      return SessionError{SessionErrorCode::CONNECT_FAILED,
                          fmt::format("SSH host {} refused the login: {}", alias, e.message)};
    case Kind::Timeout:
    case Kind::Connect:
      return SessionError{SessionErrorCode::CONNECT_FAILED,
                          fmt::format("could not reach SSH host {}: {}", alias, e.message)};
    case Kind::Other:
      break;
  }
  return std::nullopt;
}

asio::awaitable<std::expected<int, SessionError>> tcp_connect(asio::any_io_executor executor,
                                                              std::string address,
                                                              std::chrono::seconds limit) {
  auto fail = [&](std::string message) {
    return std::unexpected(SessionError{SessionErrorCode::CLI_NOT_FOUND, std::move(message)});
  };
  auto colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  std::string port = colon == std::string::npos ? std::string() : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  asio::ip::tcp::resolver resolver(executor);
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer timer(executor, limit);
  auto attempt = [&]() -> asio::awaitable<boost::system::error_code> {
    auto [rec, endpoints] =
        co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
    if (rec) co_return rec;
    auto [cec, ep] =
        co_await asio::async_connect(socket, endpoints, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    co_return cec;
  };
  auto outcome = co_await race(attempt(), timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (outcome.index() == 1)
    co_return fail(
        fmt::format("ACP server connect timed out after {}s: {}", limit.count(), address));
  if (auto ec = std::get<0>(outcome))
    co_return fail(fmt::format("failed to connect ACP server {}: {}", address, ec.message()));
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  co_return socket.release();
}

}  // namespace vorrel::acp_client
