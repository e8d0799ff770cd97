/*
 * Runs an agent command to its end or to a deadline and answers its output and how it ended. `run`
 * starts the child, gives each output pipe to a detached reader and polls for the exit; the
 * readers fill shared buffers and pass lines to the caller's sink. When the child is done, the run
 * waits briefly for the readers, then shuts off the sink and takes the text. Separate functions
 * check the folder and prepare the command; `run` does not check trust itself, so that belongs
 * before it.
 */
#include "agent_options/headless_run.hpp"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "agent_cli/cli_exec.hpp"
#include "core/text.hpp"
#include "core/thread.hpp"
#include "providers/route.hpp"
#include "settings/path_scope.hpp"
#include "store/data_root.hpp"
#include "store/projects.hpp"

namespace vorrel::headless_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kPoll = 40ms;
constexpr auto kDrain = 80ms;

// Shared by the run and its two readers, which may outlive the run by a little.
struct Streams {
  // Guards the buffers, the reader count and `answered`, and also keeps the sink from being called
  // by both readers at once.
  std::mutex mutex;
  std::condition_variable drained;
  std::string out, err;
  int open_readers = 2;
  // Once set, no reader calls the sink again, so what the sink refers to need not outlive the run.
  bool answered = false;
  LineSink on_line;
};

// The buffer gets the raw bytes up to the cap, the sink the line without its ending: `ok\r\n` adds
// four bytes and sends `ok`. Past the cap, lines still reach the sink. The sink runs under the
// lock, so a slow one holds up the other reader and the end of the run.
void deliver(Streams& s, std::string_view stream, std::string& buffer, std::string_view bytes) {
  std::string_view text = bytes;
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  const std::string line = core::text::lossy_utf8(text);
  std::lock_guard lock(s.mutex);
  if (buffer.size() < kMaxStreamBytes)
    buffer.append(bytes.substr(0, kMaxStreamBytes - buffer.size()));
  if (!s.answered && s.on_line) s.on_line(stream, line);
}

void pump(std::shared_ptr<Streams> s, int fd, bool is_out) {
  const std::string_view stream = is_out ? "stdout" : "stderr";
  std::string& buffer = is_out ? s->out : s->err;
  // Holds the unfinished line between reads: `ab\ncd` and then `e\n` deliver `ab` and `cde`.
  std::string pending;
  char chunk[8192];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n', start)) {
      deliver(*s, stream, buffer, std::string_view(pending).substr(start, nl + 1 - start));
      start = nl + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) deliver(*s, stream, buffer, pending);
  ::close(fd);
  std::lock_guard lock(s->mutex);
  --s->open_readers;
  s->drained.notify_all();
}

}  // namespace

// The errors are fixed codes, tested in this order; the answer is the trimmed path, not its
// canonical form.
std::expected<std::filesystem::path, std::string> trusted_run_folder(std::string_view folder) {
  const std::string project(core::text::trim_unicode(folder));
  if (project.empty()) return std::unexpected("empty_path");
  std::error_code ec;
  if (!std::filesystem::is_directory(project, ec)) return std::unexpected("path_missing");
  if (!in_trusted_project(project)) return std::unexpected("untrusted_project");
  return std::filesystem::path(project);
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return d.count() < 0 ? 0
                       : static_cast<std::uint64_t>(
                             std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::expected<Outcome, std::string> run(const core::process::Command& command,
                                        std::chrono::milliseconds timeout, LineSink on_line) {
  auto child = core::process::spawn(command, {.in = core::process::Stdio::Null,
                                              .out = core::process::Stdio::Pipe,
                                              .err = core::process::Stdio::Pipe});
  if (!child) return std::unexpected(child.error());
  auto streams = std::make_shared<Streams>();
  streams->on_line = std::move(on_line);
  const int fds[2] = {child->take_stdout(), child->take_stderr()};
  for (int i = 0; i < 2; ++i) {
    const bool is_out = i == 0;
    const int fd = fds[i];
    const bool started =
        core::start_detached_thread(is_out ? "headless-stdout" : "headless-stderr",
                                    [streams, fd, is_out] { pump(streams, fd, is_out); });
    if (!started) {
      ::close(fd);
      // No reader will count itself out here, and the drain below would otherwise wait its full
      // time.
      std::lock_guard lock(streams->mutex);
      --streams->open_readers;
    }
  }

  Outcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::pair<std::optional<int>, std::optional<int>> status;
  for (;;) {
    // Asked before the deadline is tested, so a child that has already ended is not reported as
    // timed out.
    if (auto ended = child->try_wait()) {
      status = *ended;
      // Neither an exit code nor a signal: the wait itself failed.
      if (!status.first && !status.second) outcome.end = End::WaitFailed;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      // The whole group is killed, so processes the child started in it go too; `wait` then
      // collects the child.
      child->kill_group(SIGKILL);
      child->wait();
      outcome.end = End::TimedOut;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  outcome.success = outcome.end == End::Exited && status.first && *status.first == 0;

  std::unique_lock lock(streams->mutex);
  // A process left behind can keep a pipe open, so the wait has a limit; output read later is not
  // in the answer.
  streams->drained.wait_for(lock, kDrain, [&] { return streams->open_readers == 0; });
  streams->answered = true;
  outcome.out = core::text::lossy_utf8(streams->out);
  outcome.err = core::text::lossy_utf8(streams->err);
  return outcome;
}

core::process::Command agent_command(const std::string& cli, std::vector<std::string> args,
                                     const fs::path& cwd, const std::string& mode) {
  const auto home = store::agent_home_dir(mode);
  std::error_code ec;
  fs::create_directories(home, ec);  // a failure shows when the agent runs
  if (mode != "shared") {
    providers::sync_agent_home_for_route();
  }
  return cli_exec::build_command(
      cli_exec::RunSpec{.program = cli,
                        .args = std::move(args),
                        .cwd = cwd,
                        .steps = {cli_exec::EnvStep::Home, cli_exec::EnvStep::Path,
                                  cli_exec::EnvStep::VorrelHome, cli_exec::EnvStep::Proxy},
                        .vorrel_home = home});
}

// Both sides are compared in canonical form, and a folder without one counts as outside. Untrusted
// projects and those with an SSH alias are passed over.
bool in_trusted_project(const fs::path& folder) {
  const auto canonical = path_scope::canonical_form(folder);
  if (!canonical) return false;
  for (const auto& project : store::load_projects()) {
    if (!project.trusted || project.ssh_alias) continue;
    const auto root = path_scope::canonical_form(project.path);
    if (root && path_scope::contains(*root, *canonical)) return true;
  }
  return false;
}

}  // namespace vorrel::headless_run
