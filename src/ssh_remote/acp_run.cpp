/*
 * Runs the system ssh client for a host alias, both for single remote commands and for the
 * background master connection that a watch keeps open. The command lines start from
 * ssh_child_command, take their options next and the alias after them, because ssh treats what
 * follows the host as the remote command. The control path, derived from the alias alone, ties the
 * parts together: shared runs, the watch's master and the `-O` requests all meet at the same
 * socket. Starting or stopping a watch deals with the connection first and then saves the alias
 * list in the settings.
 */
#include "ssh_remote/acp_run.hpp"

#include <algorithm>

#include "acp_client/remote.hpp"
#include "acp_client/spawn_options.hpp"
#include "agent_cli/search_path.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "pty_host/ssh_master.hpp"
#include "pty_host/ssh_options.hpp"
#include "settings/file.hpp"
#include "ssh_remote/masters.hpp"

namespace vorrel::ssh_remote::acp_run {

namespace {

// 8 MiB, the cap for the output of a remote command.
constexpr std::size_t kMaxSshOutputBytes = 8 * 1024 * 1024;

}  // namespace

// A live master would go on carrying sessions without a new key check. Ending it makes the next
// run connect afresh and meet the changed key.
void end_master_if_key_changed(std::string_view alias, std::string_view err) {
  if (host_key_changed(err)) masters::end_host_master(alias);
}

// Nobody can answer a prompt here, so ssh must fail instead of asking. Strict checking also
// refuses unknown hosts, so a host's key has to be known before these runs can succeed.
void push_batch_options(std::vector<std::string>& args) {
  pty_host::push_ssh_option(args, "BatchMode", "yes");
  pty_host::push_ssh_option(args, "ConnectTimeout", "8");
  pty_host::push_ssh_option(args, "PasswordAuthentication", "no");
  pty_host::push_ssh_option(args, "KbdInteractiveAuthentication", "no");
  pty_host::push_ssh_option(args, "StrictHostKeyChecking", "yes");
  pty_host::push_keepalive_options(args);
}

// With "auto" a run joins a listening master or becomes one; with "yes" it only tries to become
// one. ControlPersist keeps the master after its first session has ended.
void push_control_options(std::vector<std::string>& args, std::string_view alias,
                          std::string_view master) {
  pty_host::push_ssh_option(args, "ControlMaster", master);
  pty_host::push_ssh_option(args, "ControlPath", pty_host::control_path_for_alias(alias).string());
  pty_host::push_ssh_option(args, "ControlPersist", "yes");
}

// Expects the alias to be the last argument already, since the remote command is appended right
// after it. The command is quoted for /bin/sh, wrapped, then quoted once more, because the remote
// login shell parses the text before /bin/sh sees it.
std::expected<core::process::Output, std::string> run_ssh_once(core::process::Command ssh,
                                                               std::string_view command,
                                                               core::process::RunOptions options) {
  // Read before the options are handed on: the wrapper needs the input's length because stdin
  // stays open, so the end of the input is not marked by the stream closing.
  const auto input_bytes = options.stdin_data ? options.stdin_data->size() : 0;
  ssh.args.push_back(pty_host::shell_single_quote(
      acp_client::run_until_client_goes("/bin/sh -c " + pty_host::sh_quote(command), input_bytes)));
  options.keep_stdin_open = true;
  return core::process::run(ssh, options);
}

SshOutcome run_ssh(std::string_view alias, std::string_view command, std::uint64_t limit_secs,
                   bool share) {
  return run_ssh_with_stdin(alias, command, limit_secs, share, std::nullopt);
}

// An error means ssh could not be started or did not finish in time. A command that ran and exited
// with a nonzero status is a normal SshOutput with success false, so callers must check both.
SshOutcome run_ssh_with_stdin(std::string_view alias, std::string_view command,
                              std::uint64_t limit_secs, bool share,
                              std::optional<std::string> input) {
  // Checked before anything else because the alias becomes a bare argument on the ssh command line
  // and determines the socket path.
  if (!pty_host::is_concrete_alias(alias))
    return std::unexpected(SshFailure{SshFailure::Kind::InvalidAlias, "invalid alias"});
  const auto program = pty_host::resolve_ssh_binary();
  if (!program) return std::unexpected(SshFailure{SshFailure::Kind::Missing, "ssh missing"});
  auto cmd = ssh_child_command(*program);
  push_batch_options(cmd.args);
  // Sharing needs a control folder only this user can reach; without one the run goes alone.
  if (share && pty_host::ensure_ssh_control_dir()) {
    // A socket file left by a dead master would get in the way of "auto", so it is cleared before
    // the options point ssh at it.
    pty_host::clear_dead_master(alias);
    push_control_options(cmd.args, alias, "auto");
  }
  cmd.args.emplace_back(alias);
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(limit_secs);
  options.max_output_bytes = kMaxSshOutputBytes;
  options.stdin_data = std::move(input);
  // The master this run may become lives on in the background, until the application ends.
  options.keep_descendants = share;
  const auto ran = run_ssh_once(std::move(cmd), command, std::move(options));
  if (!ran) return std::unexpected(SshFailure{SshFailure::Kind::Start, ran.error()});
  if (ran->timed_out) return std::unexpected(SshFailure{SshFailure::Kind::Timeout, "timeout"});
  SshOutput out{core::text::lossy_utf8(ran->out), core::text::lossy_utf8(ran->err), ran->success()};
  if (!out.success) end_master_if_key_changed(alias, out.err);
  return out;
}

// Only a start failure shows its own text, clipped. The switch has no default, so the compiler can
// warn when a new kind is added.
std::string ssh_error_text(const SshFailure& failure) {
  switch (failure.kind) {
    case SshFailure::Kind::Missing:
      return "ssh missing";
    case SshFailure::Kind::Timeout:
      return "timeout";
    case SshFailure::Kind::InvalidAlias:
      return "invalid alias";
    case SshFailure::Kind::Start:
      break;
  }
  return clip_text(failure.text);
}

std::expected<std::vector<std::string>, std::string> update_watch_aliases(std::string_view alias,
                                                                          bool add) {
  std::vector<std::string> list;
  auto saved = store::update_settings([&](settings::AppSettings& settings) {
    // Starts from nothing on each call, so a repeated call cannot add to the result of an earlier
    // one.
    list.clear();
    // Entries that are not concrete aliases are dropped on the way, so adding or removing one
    // alias also tidies the stored list. Adding an alias already present changes nothing.
    for (auto& entry : settings.ssh_watch_aliases)
      if (pty_host::is_concrete_alias(entry)) list.push_back(entry);
    const auto same = [&](const std::string& entry) { return entry == alias; };
    if (add) {
      if (std::none_of(list.begin(), list.end(), same)) list.emplace_back(alias);
    } else {
      std::erase_if(list, same);
    }
    settings.ssh_watch_aliases = list;
  });
  if (!saved) return std::unexpected(saved.error());
  return list;
}

core::process::Command ssh_child_command(const std::filesystem::path& program) {
  core::process::Command cmd;
  cmd.program = program.string();
  acp_client::ensure_child_home_env(cmd);
  cli_probe::apply_augmented_path(cmd);
  pty_host::push_config_file(cmd.args);
  return cmd;
}

std::expected<core::process::Output, std::string> start_master(const std::filesystem::path& program,
                                                               std::string_view alias,
                                                               std::uint64_t secs) {
  // Beside a socket left by a dead master, the new one would run without a socket of its own.
  pty_host::clear_dead_master(alias);
  auto cmd = ssh_child_command(program);
  push_batch_options(cmd.args);
  push_control_options(cmd.args, alias, "yes");
  // With -f ssh goes to the background only after authentication, so the exit status tells whether
  // the connection was made. -N means no remote command is run.
  cmd.args.emplace_back("-fN");
  cmd.args.emplace_back(alias);
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(secs);
  options.keep_descendants = true;  // "-f": the master goes on in the background
  return core::process::run(cmd, options);
}

namespace {

constexpr std::string_view kInvalidAlias = "Host alias is not a concrete OpenSSH Host name";

// Expected failures travel as an answer with ok false and a code. Only a failed settings save
// becomes the error side of commands::Answer.
core::records::SshWatchAnswer watch_answer(std::string_view alias, bool ok, bool watching,
                                           std::optional<std::string> error = std::nullopt,
                                           std::optional<std::string> code = std::nullopt) {
  return {.ok = ok,
          .alias = std::string(alias),
          .watching = watching,
          .error = std::move(error),
          .error_code = std::move(code)};
}

// `ssh -O <op> -o ControlPath=<socket> <alias>`; true when it answered with status 0.
bool control_op(const std::filesystem::path& program, std::string_view op, std::string_view alias,
                std::uint64_t secs) {
  // Speaks only to the master behind the socket and opens no connection of its own, so the batch
  // options are not needed. Without a listening master ssh exits with a nonzero status and the
  // result is false.
  auto cmd = ssh_child_command(program);
  cmd.args.insert(cmd.args.end(), {"-O", std::string(op)});
  pty_host::push_ssh_option(cmd.args, "ControlPath",
                            pty_host::control_path_for_alias(alias).string());
  cmd.args.emplace_back(alias);
  core::process::RunOptions options;
  options.deadline = std::chrono::seconds(secs);
  const auto ran = core::process::run(cmd, options);
  return ran && !ran->timed_out && ran->success();
}

std::string_view trim_ws(std::string_view s) {
  return core::text::trim_unicode(s);
}

}  // namespace

commands::Answer<core::records::SshWatchAnswer> watch_start(std::string_view raw_alias,
                                                            WatchLimits limits) {
  const auto alias = trim_ws(raw_alias);
  if (!pty_host::is_concrete_alias(alias))
    return watch_answer(alias, false, false, std::string(kInvalidAlias), "invalid_alias");
  const auto program = pty_host::resolve_ssh_binary();
  if (!program)
    return watch_answer(alias, false, false, "OpenSSH client (ssh) was not found on this machine",
                        "ssh_missing");
  // The control folder is a must here, unlike in run_ssh_with_stdin, because a watch without a
  // socket could be neither checked nor stopped.
  if (auto dir = pty_host::ensure_ssh_control_dir(); !dir)
    return watch_answer(alias, false, false, dir.error(), "other");
  // A master already listening is the watch's connection: a second one started with
  // ControlMaster=yes would find the socket taken and run on, unreachable by `-O exit`.
  if (control_op(*program, "check", alias, limits.check_secs)) {
    auto saved = update_watch_aliases(alias, true);
    if (!saved) return std::unexpected(saved.error());
    return watch_answer(alias, true, true);
  }
  const auto ran = start_master(*program, alias, limits.start_secs);
  if (!ran) return watch_answer(alias, false, false, clip_text(ran.error()), "other");
  if (ran->timed_out) return watch_answer(alias, false, false, "Connection timed out", "timeout");
  // A shared run may have become the master between the first check and this start, so a failed
  // start is checked once more before it is reported.
  if (!ran->success() && !control_op(*program, "check", alias, limits.check_secs)) {
    const auto e = classify_ssh_error(core::text::lossy_utf8(ran->err));
    return watch_answer(alias, false, false, e.message, std::string(kind_code(e.kind)));
  }
  // Saved only once a connection exists, so a host that cannot be reached does not enter the list.
  auto saved = update_watch_aliases(alias, true);
  if (!saved) return std::unexpected(saved.error());
  return watch_answer(alias, true, true);
}

commands::Answer<core::records::SshWatchAnswer> watch_stop(std::string_view raw_alias,
                                                           WatchLimits limits) {
  const auto alias = trim_ws(raw_alias);
  if (!pty_host::is_concrete_alias(alias))
    return watch_answer(alias, false, false, std::string(kInvalidAlias), "invalid_alias");
  // The outcome is ignored on purpose: with no ssh or no live master there is nothing to end, and
  // the alias must still leave the saved list.
  if (const auto program = pty_host::resolve_ssh_binary())
    control_op(*program, "exit", alias, limits.exit_secs);
  auto saved = update_watch_aliases(alias, false);
  if (!saved) return std::unexpected(saved.error());
  return watch_answer(alias, true, false);
}

}  // namespace vorrel::ssh_remote::acp_run
