#include "pty_host/sessions.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "agent_cli/search_path.hpp"
#include "core/emitter.hpp"
#include "core/field_limits.hpp"
#include "core/logging.hpp"
#include "core/results/workspace.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "platform/paths.hpp"
#include "pty_host/pty.hpp"
#include "pty_host/ssh_master.hpp"
#include "pty_host/ssh_options.hpp"
#include "pty_host/utf8_chunks.hpp"
#include "store/projects.hpp"

namespace vorrel::pty_host {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "vorrel_app_lib::pty_host";
constexpr std::size_t kReadBytes = 8192;
constexpr std::size_t kFlushBytes = 4096;
constexpr int kQuietMs = 16;
constexpr auto kExitWait = std::chrono::milliseconds(800);

// The master side, shared by the writer and the resize of one session.
struct Master {
  Fd fd;
};

// Writes of one session, one at a time; a kill wakes a write that waits for the child to read.
class Writer {
 public:
  explicit Writer(std::shared_ptr<Master> master)
      : master_(std::move(master)), cancel_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Writer() { cancel(); }

  std::expected<void, std::string> write_all(std::string_view data) {
    std::lock_guard lock(mutex_);
    while (!data.empty()) {
      // a kill that came while bytes were going out ends the write too: once the child is gone
      // the master may take everything without a reader, and the write must not pass for done
      if (cancelled()) return std::unexpected(std::string("pty write: session closed"));
      ssize_t n = ::write(master_->fd.get(), data.data(), data.size());
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN)
        return std::unexpected(fmt::format("pty write: {}", std::strerror(errno)));
      struct pollfd fds[2] = {{master_->fd.get(), POLLOUT, 0}, {cancel_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 && errno != EINTR)
        return std::unexpected(fmt::format("pty write: {}", std::strerror(errno)));
      if (fds[1].revents & POLLIN) return std::unexpected(std::string("pty write: session closed"));
    }
    // the last bytes may have gone into a terminal whose child was killed meanwhile
    if (cancelled()) return std::unexpected(std::string("pty write: session closed"));
    return {};
  }

  void cancel() {
    if (cancel_) (void)!::eventfd_write(cancel_.get(), 1);
  }

 private:
  bool cancelled() const {
    struct pollfd fd = {cancel_.get(), POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
  }

  std::mutex mutex_;
  std::shared_ptr<Master> master_;
  Fd cancel_;
};

struct PtySession {
  std::optional<pid_t> pid;
  std::shared_ptr<Writer> writer;
  std::shared_ptr<Master> master;
};

std::mutex& sessions_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, PtySession>& sessions() {
  static std::map<std::string, PtySession> map;
  return map;
}

// Every process of the terminal's session (the child is its leader): jobs the shell put in
// groups of their own still hold the terminal open, so they end with it.
std::vector<pid_t> session_members(pid_t leader) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ends meanwhile is skipped: its stat file fails to open or to read.
    Fd stat(::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!stat) continue;
    if (session_id_from_stat(stat.get()) == leader)
      members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

// Hangs up the child's process group and every other process of its session, then makes sure
// they are gone.
void hang_up_group(std::optional<pid_t> pid) {
  if (!pid || *pid <= 1) return;
  auto members = session_members(*pid);
  ::kill(-*pid, SIGHUP);
  for (pid_t member : members) ::kill(member, SIGHUP);
  ::kill(-*pid, SIGKILL);
  ::kill(*pid, SIGKILL);
  for (pid_t member : session_members(*pid)) ::kill(member, SIGKILL);
}

std::optional<PtySession> take_entry(const std::string& id) {
  std::lock_guard lock(sessions_mutex());
  auto it = sessions().find(id);
  if (it == sessions().end()) return std::nullopt;
  PtySession entry = std::move(it->second);
  sessions().erase(it);
  return entry;
}

void emit_data(core::EmitterLink& emitter, const std::string& id, std::string& buffer) {
  if (buffer.empty()) return;
  emitter.emit(core::events::kTerminalData, {.session_id = id, .data = std::move(buffer)});
  buffer.clear();
}

void end_session(const std::string& id);

// Reads the output until every holder of the slave closed it, coalescing it into events (one
// per 16 ms of quiet, or once 4096 bytes gathered), then reports the exit. A terminal ends with
// the application whose emitter it tells: once that is gone it is hung up, telling nothing.
void read_output(Fd reader, std::shared_future<std::optional<std::uint32_t>> exit_code,
                 std::string id, std::shared_ptr<core::EmitterLink> emitter) {
  Utf8Pending pending;
  std::string buffer;
  char chunk[kReadBytes];
  for (;;) {
    struct pollfd fds[2] = {{reader.get(), POLLIN, 0}, {emitter->cut_fd(), POLLIN, 0}};
    int ready = ::poll(fds, 2, buffer.empty() ? -1 : kQuietMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if ((fds[1].revents & POLLIN) || !emitter->alive()) {
      end_session(id);
      return;
    }
    if (ready == 0) {
      emit_data(*emitter, id, buffer);
      continue;
    }
    ssize_t n = ::read(reader.get(), chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buffer += pending.push(std::string_view(chunk, static_cast<std::size_t>(n)));
    if (buffer.size() >= kFlushBytes) emit_data(*emitter, id, buffer);
  }
  buffer += pending.drain();
  emit_data(*emitter, id, buffer);
  take_entry(id);
  reader.reset();
  std::optional<std::uint32_t> code;
  if (exit_code.wait_for(kExitWait) == std::future_status::ready) code = exit_code.get();
  emitter->emit(core::events::kTerminalExit, {.session_id = id, .code = code});
}

std::optional<std::string> env_text_not_blank(const char* name) {
  auto value = core::text::env_utf8(name);
  if (!value || core::text::trim_unicode(*value).empty()) return std::nullopt;
  return value;
}

using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

void common_environment(EnvChanges& env) {
  env.emplace_back("TERM", "xterm-256color");
  env.emplace_back("COLORTERM", "truecolor");
  env.emplace_back("TERM_PROGRAM", "vorrel-app");
  env.emplace_back("TERM_PROGRAM_VERSION", VORREL_APP_VERSION);
  auto lang = env_text_not_blank("LANG").value_or("en_US.UTF-8");
  env.emplace_back("LANG", lang);
  if (!env_text_not_blank("LC_ALL")) env.emplace_back("LC_ALL", lang);
  if (!env_text_not_blank("LC_CTYPE")) env.emplace_back("LC_CTYPE", lang);
  env.emplace_back("NO_COLOR", std::nullopt);
  env.emplace_back("CLICOLOR", "1");
  env.emplace_back("CLICOLOR_FORCE", "1");
  env.emplace_back("FORCE_COLOR", "1");
}

struct Planned {
  PtyCommand command;
  std::string shell;
  std::string cwd;
};

std::expected<Planned, std::string> plan_ssh(std::string alias,
                                             const std::optional<std::string>& project_path) {
  if (!store::is_valid_ssh_alias(alias))
    return std::unexpected(std::string("invalid SSH host alias"));
  std::string dir = project_path ? std::string(core::text::trim_unicode(*project_path)) : "";
  auto ssh = resolve_ssh_binary();
  if (!ssh)
    return std::unexpected(std::string("OpenSSH client (ssh) was not found on this machine"));
  Planned plan;
  plan.command.program = ssh->string();
  auto& args = plan.command.args;
  push_config_file(args);
  args.emplace_back("-tt");
  push_ssh_option(args, "BatchMode", "yes");
  push_ssh_option(args, "ConnectTimeout", "8");
  push_ssh_option(args, "PasswordAuthentication", "no");
  push_ssh_option(args, "KbdInteractiveAuthentication", "no");
  push_ssh_option(args, "StrictHostKeyChecking", "yes");
  push_ssh_option(args, "RequestTTY", "yes");
  if (auto control = ensure_ssh_control_dir()) {
    clear_dead_master(alias);
    push_control_master_options(args, alias);
  } else {
    logging::warn(kLogTarget, "ssh connection sharing is off",
                  {logging::field("error", control.error())});
    push_keepalive_options(args);
  }
  args.push_back(alias);
  args.push_back(shell_single_quote(remote_shell_command(dir)));
  if (auto home = platform::paths::home_dir(); home != ".")
    plan.command.env.emplace_back("HOME", home.string());
  if (auto path = cli_probe::augmented_path()) plan.command.env.emplace_back("PATH", *path);
  plan.shell = "ssh " + alias;
  plan.command.ends_with_host = true;  // the shared connection it may leave behind
  plan.cwd = dir;
  return plan;
}

Planned plan_local(const std::optional<std::string>& project_path) {
  Planned plan;
  std::string program;
  if (auto shell = env_text_not_blank("SHELL"))
    program = std::string(core::text::trim_unicode(*shell));
  else if (std::error_code ec; fs::exists("/bin/zsh", ec))
    program = "/bin/zsh";
  else
    program = "/bin/bash";
  std::string cwd;
  std::string wanted = project_path ? std::string(core::text::trim_unicode(*project_path)) : "";
  std::error_code ec;
  if (!wanted.empty() && fs::is_directory(wanted, ec))
    cwd = wanted;
  else if (auto home = core::text::env_utf8("HOME"))
    cwd = *home;
  else if (auto profile = core::text::env_utf8("USERPROFILE"))
    cwd = *profile;
  else
    cwd = ".";
  auto lower = core::text::ascii_lower(program);
  bool bare = lower.find("powershell") != std::string::npos ||
              (lower.size() >= 7 && lower.ends_with("cmd.exe"));
  plan.command.program = program;
  if (!bare) plan.command.args = {"-l", "-i"};
  plan.command.cwd = cwd;
  plan.command.env.emplace_back("SHELL", program);
  plan.shell = program;
  plan.cwd = cwd;
  return plan;
}

}  // namespace

std::string new_terminal_id() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return "pty_" + hex;
}

std::string remote_shell_command(std::string_view dir) {
  constexpr std::string_view kLogin = "exec ${SHELL:-bash} -l";
  if (dir.empty() || dir.find('\0') != std::string_view::npos) return std::string(kLogin);
  // The ~ of the pattern and of the prefix is quoted: a bare one is the shell's own tilde, which
  // it would expand to $HOME and so never match the ~ held in DIR.
  return fmt::format(
      "DIR={}; case \"$DIR\" in \"~\"|\"~/\"*) DIR=\"$HOME${{DIR#\\~}}\" ;; esac; if [ -d \"$DIR\" "
      "]; "
      "then cd \"$DIR\" || true; fi; {}",
      sh_quote(dir), kLogin);
}

std::expected<PtySpawnResult, std::string> spawn_session(core::Emitter& emitter,
                                                         const SpawnRequest& request) {
  auto injected_fault = [&request](int step) -> std::optional<std::string> {
    if (!request.fault) return std::nullopt;
    return request.fault(step);
  };
  PtySpawnResult result;
  result.session_id = new_terminal_id();
  const auto& id = result.session_id;
  result.cols = std::max(request.cols, kMinCols);
  result.rows = std::max(request.rows, kMinRows);
  auto pair = open_pty(result.cols, result.rows);
  if (!pair) return std::unexpected("openpty: " + pair.error());

  std::string alias =
      request.ssh_alias ? std::string(core::text::trim_unicode(*request.ssh_alias)) : "";
  std::expected<Planned, std::string> plan =
      alias.empty() ? plan_local(request.project_path) : plan_ssh(alias, request.project_path);
  if (!plan) return std::unexpected(plan.error());
  common_environment(plan->command.env);
  result.shell = plan->shell;
  result.cwd = plan->cwd;

  auto pid = spawn_on_pty(plan->command, pair->slave.get());
  if (!pid) return std::unexpected("spawn shell: " + pid.error());
  pair->slave.reset();

  // From here the child runs: a failure hangs up its group and lets the waiter (or this
  // function, before the waiter exists) reap it.
  auto fail_before_waiter = [&](std::string text) {
    hang_up_group(*pid);
    wait_exit_code(*pid);
    return std::unexpected(std::move(text));
  };
  if (auto f = injected_fault(8)) return fail_before_waiter("clone reader: " + *f);
  Fd reader(::fcntl(pair->master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader) return fail_before_waiter(fmt::format("clone reader: {}", std::strerror(errno)));
  auto master = std::make_shared<Master>(Master{std::move(pair->master)});
  auto writer = std::make_shared<Writer>(master);
  if (auto f = injected_fault(9)) return fail_before_waiter("take writer: " + *f);

  auto exit_promise = std::make_shared<std::promise<std::optional<std::uint32_t>>>();
  std::shared_future<std::optional<std::uint32_t>> exit_code = exit_promise->get_future().share();
  auto waiter =
      injected_fault(10)
          ? std::expected<core::NamedThread, std::string>(std::unexpected(*injected_fault(10)))
          : core::NamedThread::start(
                "pty-child-" + id, core::kDefaultStackBytes,
                [child = *pid, p = exit_promise] { p->set_value(wait_exit_code(child)); });
  if (!waiter) return fail_before_waiter("spawn child waiter: " + waiter.error());
  waiter->detach();

  auto fail_after_waiter = [&](std::string text) {
    take_entry(id);
    writer->cancel();
    hang_up_group(*pid);
    return std::unexpected(std::move(text));
  };
  if (auto f = injected_fault(11)) return fail_after_waiter("sessions lock: " + *f);
  {
    std::lock_guard lock(sessions_mutex());
    sessions().insert_or_assign(id, PtySession{*pid, writer, master});
  }
  if (auto f = injected_fault(12)) return fail_after_waiter("spawn pty emit: " + *f);
  auto reading =
      injected_fault(13)
          ? std::expected<core::NamedThread, std::string>(std::unexpected(*injected_fault(13)))
          : core::NamedThread::start(
                "pty-read-" + id, core::kDefaultStackBytes,
                [r = std::make_shared<Fd>(std::move(reader)), exit_code, id,
                 link = emitter.link()] { read_output(std::move(*r), exit_code, id, link); });
  if (!reading) return fail_after_waiter("spawn reader: " + reading.error());
  reading->detach();
  return result;
}

std::expected<void, std::string> write_session(const std::string& id, std::string_view data) {
  std::shared_ptr<Writer> writer;
  {
    std::lock_guard lock(sessions_mutex());
    auto it = sessions().find(id);
    if (it == sessions().end())
      return std::unexpected("pty session not found: " + core::limits::quoted(id));
    writer = it->second.writer;
  }
  return writer->write_all(data);
}

std::expected<void, std::string> resize_session(const std::string& id, std::uint16_t cols,
                                                std::uint16_t rows) {
  std::lock_guard lock(sessions_mutex());
  auto it = sessions().find(id);
  if (it == sessions().end())
    return std::unexpected("pty session not found: " + core::limits::quoted(id));
  auto done =
      resize_pty(it->second.master->fd.get(), std::max(cols, kMinCols), std::max(rows, kMinRows));
  if (!done) return std::unexpected("pty resize: " + done.error());
  return {};
}

namespace {
void end_session(const std::string& id) {
  auto entry = take_entry(id);
  if (!entry) return;
  entry->writer->cancel();
  hang_up_group(entry->pid);
}
}  // namespace

std::expected<void, std::string> kill_session(const std::string& id) {
  end_session(id);
  return {};
}

bool session_registered(const std::string& id) {
  std::lock_guard lock(sessions_mutex());
  return sessions().contains(id);
}

std::vector<std::string> session_ids() {
  std::lock_guard lock(sessions_mutex());
  std::vector<std::string> ids;
  for (const auto& [id, entry] : sessions()) ids.push_back(id);
  return ids;
}

std::optional<pid_t> session_pid(const std::string& id) {
  std::lock_guard lock(sessions_mutex());
  auto it = sessions().find(id);
  if (it == sessions().end()) return std::nullopt;
  return it->second.pid;
}

}  // namespace vorrel::pty_host
