#include "standin_env.hpp"
#include "support/eventually.hpp"
#include "support/temp_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#ifndef VORREL_SOURCE_DIR
#error "VORREL_SOURCE_DIR must name the repository root"
#endif

namespace vorrel::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// Ignoring SIGPIPE holds for the whole process: writing to a child that has closed its stdin then
// fails with EPIPE instead of killing the test run.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void write_text(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as empty text, so a transcript or log nobody has written yet
// yields no records instead of an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The -1 left behind makes a second close harmless and marks the stream as finished for the loops
// that test it.
void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A child either exited or was killed by a signal, so at most one of the two fields is set here.
ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

// Clamped at 0 because poll takes a negative timeout as endless. Fractions are cut: 0.9 ms left
// counts as 0.
int remaining_ms(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// The pointers lead into the strings of `args`, which must outlive them unchanged. The closing
// null is what execvp reads as the end.
std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Forks and execs; the child's standard streams come from the three fds.
// Reports a failed exec through a close-on-exec pipe.
pid_t fork_exec(std::vector<std::string> args, int in_fd, int out_fd, int err_fd,
                const fs::path& cwd, bool new_session) {
  if (args.empty()) throw std::runtime_error("empty argv");
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  // Built before the fork so that the child need not allocate: another thread could have held the
  // allocator's lock at that moment.
  auto argv = c_argv(args);
  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since the closes below may overwrite errno.
    int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw std::system_error(error, std::generic_category(), "fork");
  }
  // dup2 leaves its copies on 0, 1 and 2 without the close-on-exec flag, so those survive the exec
  // while the original pipe ends close. SIGPIPE goes back to its default because an ignored signal
  // stays ignored across exec.
  if (pid == 0) {
    ::dup2(in_fd, 0);
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    ::signal(SIGPIPE, SIG_DFL);
    if (new_session) ::setsid();
    // An empty `cwd` leaves the child in the parent's folder. A failed chdir is reported the same
    // way as a failed exec.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      int error = errno;
      [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::execvp(argv[0], argv.data());
    // Reached only when execvp failed, as it does not return on success.
    int error = errno;
    [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  // A successful exec closes the last write end, so the read gives 0 bytes; a failure delivers one
  // whole int. This needs the parent's own write end closed first, or the read would never end.
  int error = 0;
  ssize_t got = -1;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  // The failed child is reaped before the throw, so it does not stay behind as a zombie.
  if (got == static_cast<ssize_t>(sizeof error)) {
    ::waitpid(pid, nullptr, 0);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  }
  return pid;
}

// Goes on after a short write: if 4 of 10 bytes were taken, the next turn offers the other 6.
// False means an error such as EPIPE, with part of the data perhaps already delivered.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- locations

fs::path source_dir() {
  return fs::path(VORREL_SOURCE_DIR);
}
fs::path standins_dir() {
  return source_dir() / "tests" / "standins";
}
fs::path fakes_dir() {
  return source_dir() / "tests" / "fakes";
}

// The bare name is the fallback and is looked up in PATH when the program starts.
std::string python_program() {
  return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

fs::path make_temp_dir(std::string_view prefix) {
  fs::path base = env_value("TMPDIR").value_or("/tmp");
  // mkdtemp replaces the six X in place, so after the call `pattern` holds the real name. The
  // caller has to remove the folder.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return fs::path(pattern);
}

// Can be called while a program is still appending. Lines that are not valid JSON are dropped
// without an error, so the number of records may be below the number of lines.
std::vector<json> read_json_lines(const fs::path& path) {
  std::vector<json> records;
  std::string text = read_text(path);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a record still being written
    json record = json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                              text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    if (!record.is_discarded()) records.push_back(std::move(record));
    start = end + 1;
  }
  return records;
}

// --------------------------------------------------------------- StandinEnv

StandinEnv::StandinEnv(StandinOptions options) : options_(std::move(options)) {
  root_ = make_temp_dir("vorrel-standin-");
  home_ = root_ / "home";
  data_root_ = root_ / "data";
  state_dir_ = root_ / "state";
  bin_dir_ = root_ / "bin";
  transcript_path_ = root_ / "transcript.jsonl";
  for (const auto& dir : {home_, data_root_, state_dir_, bin_dir_}) fs::create_directories(dir);
  // `#!/usr/bin/env python3` in the stand-ins then finds Debian's python
  // directly rather than a slow version-manager shim.
  if (::access("/usr/bin/python3", X_OK) == 0) {
    fs::create_symlink("/usr/bin/python3", bin_dir_ / "python3");
  }

  std::string path = standins_dir().string() + ":" + bin_dir_.string();
  for (const auto& extra : options_.extra_path) path += ":" + extra.string();
  if (auto old = env_value("PATH")) path += ":" + *old;
  env_.set("PATH", path);
  env_.set("HOME", home_.string());
  env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
  env_.set("XDG_DATA_HOME", (home_ / ".local" / "share").string());
  env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
  env_.set("XDG_STATE_HOME", (home_ / ".local" / "state").string());
  env_.set("VORREL_APP_HOME", data_root_.string());
  env_.set("VORREL_STANDIN_TRANSCRIPT", transcript_path_.string());
  env_.set("VORREL_STANDIN_STATE_DIR", state_dir_.string());
  // Values inherited from the shell that runs the tests would otherwise steer the programs; a test
  // sets those it wants afterwards.
  for (const char* name :
       {"VORREL_HOME", "VORREL_LEADER_SOCKET", "VORREL_STANDIN_SCENARIO", "VORREL_STANDIN_CONFIG",
        "VORREL_STANDIN_VERSION", "VORREL_AGENT_SECRET"}) {
    env_.unset(name);
  }
}

// The leaders go first, because their process ids are read from files under the root that is
// deleted last.
StandinEnv::~StandinEnv() {
  stop_leaders();
  env_.restore();
  if (!options_.keep_root) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

// Builds a scenario with one handler that leaves the first prompt unanswered and expects a second,
// also unanswered, before the steps in `then`. An empty `then` leaves just that expectation.
json held_prompt_scenario(json then) {
  json steps = json::array({{{"expect", "session/prompt"}, {"as", "second"}, {"noReply", true}}});
  for (auto& step : then) steps.push_back(std::move(step));
  return {{"handlers",
           {{{"method", "session/prompt"}, {"as", "first"}, {"noReply", true}, {"steps", steps}}}}};
}

fs::path StandinEnv::inside(const fs::path& relative) const {
  // An absolute name or one that climbs out would otherwise overwrite (and, for the counters,
  // delete) a file of the machine: the tests run as root.
  fs::path path = root_ / relative;
  // Joining with an absolute path discards the root: root_ / "/etc/x" is "/etc/x". Absolute names
  // are refused even when they point below the root.
  if (relative.is_absolute() || !lies_under(path, root_))
    throw std::invalid_argument("refusing a test file outside the stand-in root: " +
                                relative.string());
  return path;
}

// Makes this scenario the current one by naming it in the environment; programs already running
// keep the environment they started with. The counters file beside it ("a.json.counters.json" for
// "a.json") goes too, so that a rewritten scenario does not inherit its content.
fs::path StandinEnv::write_scenario(const json& scenario, std::string_view name) {
  fs::path path = inside(name);
  write_text(path, scenario.dump(2));
  std::error_code ignored;
  fs::remove(path.string() + ".counters.json", ignored);
  env_.set("VORREL_STANDIN_SCENARIO", path.string());
  return path;
}

// Follows the same steps as `write_scenario` but sets a variable of its own, so a config and a
// scenario can be in force together.
fs::path StandinEnv::write_config(const json& config, std::string_view name) {
  fs::path path = inside(name);
  write_text(path, config.dump(2));
  std::error_code ignored;
  fs::remove(path.string() + ".counters.json", ignored);
  env_.set("VORREL_STANDIN_CONFIG", path.string());
  return path;
}

fs::path StandinEnv::write_file(const fs::path& relative, std::string_view content) const {
  fs::path path = inside(relative);
  write_text(path, content);
  return path;
}

std::vector<json> StandinEnv::transcript() const {
  return read_json_lines(transcript_path_);
}

// An empty `program` matches records of all programs. A record lacking a field is compared as if
// that field were empty.
std::vector<json> StandinEnv::events(std::string_view event, std::string_view program) const {
  std::vector<json> found;
  for (auto& record : transcript()) {
    if (record.value("event", "") != event) continue;
    if (!program.empty() && record.value("program", "") != program) continue;
    found.push_back(std::move(record));
  }
  return found;
}

// Records with a missing or null message are left out, so this can return fewer entries than
// `events("recv")`.
std::vector<json> StandinEnv::received_messages(std::string_view program) const {
  std::vector<json> messages;
  for (auto& record : events("recv", program)) {
    if (record.contains("message") && !record["message"].is_null())
      messages.push_back(record["message"]);
  }
  return messages;
}

std::vector<json> StandinEnv::sent_messages(std::string_view program) const {
  std::vector<json> messages;
  for (auto& record : events("send", program)) {
    if (record.contains("message") && !record["message"].is_null())
      messages.push_back(record["message"]);
  }
  return messages;
}

// Reads the whole transcript again at each try. On timeout it returns what it found so far, so the
// caller must check the size; it may also return more than `count`.
std::vector<json> StandinEnv::wait_for_events(std::string_view event, std::size_t count,
                                              std::chrono::milliseconds timeout,
                                              std::string_view program) const {
  std::vector<json> found;
  (void)eventually(
      [&] {
        found = events(event, program);
        return found.size() >= count;
      },
      timeout);
  return found;
}

void StandinEnv::clear_transcript() const {
  std::error_code ignored;
  fs::remove(transcript_path_, ignored);
}

void StandinEnv::stop_leaders() const {
  std::error_code error;
  if (!fs::exists(state_dir_, error)) return;
  // The error-code forms end the walk quietly if a folder vanishes while it is being read.
  for (fs::recursive_directory_iterator it(state_dir_, error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& entry = it->path();
    if (entry.parent_path().filename() != "leaders" || entry.extension() != ".json") continue;
    // A file leaders/4321.json stands for process 4321. A name that is no number gives 0, and kill
    // with 0 would signal the test's own process group, hence the test for more than 1.
    pid_t pid = static_cast<pid_t>(std::atoi(entry.stem().c_str()));
    if (pid > 1) ::kill(pid, SIGTERM);
  }
}

// -------------------------------------------------------------- run_command

RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options) {
  ignore_sigpipe_once();
  int in[2], out[2], err[2];
  // Close-on-exec keeps children started elsewhere from inheriting these ends; a stray copy of a
  // write end would hold back the end of the stream.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  pid_t pid = -1;
  try {
    pid = fork_exec(argv, in[0], out[1], err[1], options.cwd, false);
  } catch (...) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    throw;
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Non-blocking, because a child that stops reading until its output is drained would otherwise
  // deadlock with a parent stuck in write. The child's read end is not affected.
  int stdin_fd = in[1];
  ::fcntl(stdin_fd, F_SETFL, O_NONBLOCK);
  std::string_view pending = options.input;
  // With no input the child sees the end of its stdin at once instead of waiting for data.
  if (pending.empty()) close_fd(stdin_fd);

  RunResult result;
  auto deadline = Clock::now() + options.timeout;
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  // Runs until both output streams end, which is not the same as the child's exit: a background
  // process that inherited them keeps the loop going up to the deadline.
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polls[3];
    int count = 0;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) polls[count++] = {fds[i], POLLIN, 0};
    }
    if (stdin_fd >= 0) polls[count++] = {stdin_fd, POLLOUT, 0};
    int left = remaining_ms(deadline);
    // Output gathered before the deadline stays in the result, next to `timed_out`.
    if (left == 0) {
      result.timed_out = true;
      ::kill(pid, SIGKILL);
      break;
    }
    int ready = ::poll(polls, static_cast<nfds_t>(count), left);
    if (ready < 0 && errno == EINTR) continue;
    for (int p = 0; p < count; ++p) {
      // Any event counts, not just POLLIN: a hang-up without data must still lead to a read, which
      // returns 0 and closes the stream.
      if (polls[p].revents == 0) continue;
      if (polls[p].fd == stdin_fd) {
        ssize_t written = ::write(stdin_fd, pending.data(), pending.size());
        if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
        // A child that closed its stdin early is no failure: the rest of the input is dropped and
        // its output is still collected.
        if (written < 0 && errno != EAGAIN && errno != EINTR) pending = {};
        if (pending.empty()) close_fd(stdin_fd);
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (polls[p].fd != fds[i]) continue;
        char chunk[65536];
        ssize_t got = ::read(fds[i], chunk, sizeof chunk);
        if (got > 0) {
          sinks[i]->append(chunk, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          close_fd(fds[i]);
        }
      }
    }
  }
  // After a timeout these are still open; after a normal end the calls do nothing.
  close_fd(stdin_fd);
  close_fd(fds[0]);
  close_fd(fds[1]);
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = decode_status(raw);
  return result;
}

// ------------------------------------------------------------- ChildProcess

ChildProcess ChildProcess::spawn(const std::vector<std::string>& argv, const Options& options) {
  ignore_sigpipe_once();
  ChildProcess child;
  // Stderr goes to a file rather than a pipe, so a child that writes a lot there never blocks on a
  // test that does not read it.
  fs::path base = env_value("TMPDIR").value_or("/tmp");
  std::string pattern = (base / "vorrel-child-stderr-XXXXXX").string();
  int err_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (err_fd < 0) throw std::system_error(errno, std::generic_category(), "mkostemp");
  // Stored before anything else can fail, so that the destructor of `child` removes the file if a
  // later step throws.
  child.stderr_path_ = pattern;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    ::close(err_fd);
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  try {
    child.pid_ = fork_exec(argv, in[0], out[1], err_fd, options.cwd, options.new_session);
  } catch (...) {
    // `child` does not own these descriptors yet, so its destructor would not close them.
    for (int fd : {in[0], in[1], out[0], out[1], err_fd}) ::close(fd);
    throw;
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err_fd);
  child.stdin_fd_ = in[1];
  child.stdout_fd_ = out[0];
  return child;
}

// Assignment releases the target first, so the members' defaults must describe an object that
// holds nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
  *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this test a self-move would kill its own child. The source is left empty, so its
  // destructor has nothing to end.
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_path_ = std::exchange(other.stderr_path_, {});
    buffer_ = std::exchange(other.buffer_, {});
    eof_ = std::exchange(other.eof_, false);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

// Kills a child that is still running, and can be called again without effect.
void ChildProcess::release() {
  if (pid_ > 0) terminate();
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  if (!stderr_path_.empty()) {
    std::error_code ignored;
    fs::remove(stderr_path_, ignored);
    stderr_path_.clear();
  }
  pid_ = -1;
}

// Blocks without a time limit while the pipe is full and the child does not read. Returns false
// once stdin is closed.
bool ChildProcess::write(std::string_view data) {
  return stdin_fd_ >= 0 && write_all(stdin_fd_, data);
}

bool ChildProcess::write_line(std::string_view line) {
  return write(std::string(line) + "\n");
}

// dump without indentation escapes line breaks inside strings, so a message takes exactly one
// line.
bool ChildProcess::write_json(const json& message) {
  return write_line(message.dump());
}

void ChildProcess::close_stdin() {
  close_fd(stdin_fd_);
}

// Bytes after the line break stay in `buffer_` for the next call: from "a\nbc" this returns "a"
// and keeps "bc". Timeout and end of stream both give nullopt, and a last line without a line
// break is not returned.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    std::size_t newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (eof_ || stdout_fd_ < 0) return std::nullopt;
    pollfd poll_fd{stdout_fd_, POLLIN, 0};
    int ready = ::poll(&poll_fd, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
    if (got > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      eof_ = true;
    }
  }
}

// Nullopt can also mean that a line came but was no JSON; that line is used up.
std::optional<json> ChildProcess::read_json(std::chrono::milliseconds timeout) {
  auto line = read_line(timeout);
  if (!line) return std::nullopt;
  json value = json::parse(*line, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string ChildProcess::stderr_text() const {
  return stderr_path_.empty() ? "" : read_text(stderr_path_);
}

// Reaps the child when it has ended and keeps the status, since waitpid yields it only once. Later
// calls answer from `exit_`.
bool ChildProcess::running() {
  if (exit_ || pid_ <= 0) return false;
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == pid_) {
    exit_ = decode_status(raw);
    return false;
  }
  return done == 0;
}

// Does not read stdout meanwhile, so a child blocked on a full pipe will not end within the
// timeout.
std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (!eventually([&] { return !running(); }, timeout)) return std::nullopt;
  return exit_;
}

void ChildProcess::kill(int signal_number) {
  // Once the child is reaped its number may belong to another process, so no signal is sent.
  if (pid_ > 0 && !exit_) ::kill(pid_, signal_number);
}

ExitStatus ChildProcess::terminate() {
  // running() first collects a child that ended by itself, so its real status is kept. SIGKILL
  // cannot be caught, so the wait after it needs no timeout.
  if (pid_ > 0 && running()) {
    ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    exit_ = decode_status(raw);
  }
  return exit_.value_or(ExitStatus{});
}

// --------------------------------------------------------------- FakeServer

FakeServer::FakeServer(const FakeServerOptions& options) {
  dir_ = make_temp_dir("vorrel-fake-");
  log_path_ = dir_ / "requests.jsonl";
  fs::path routes_path = dir_ / "routes.json";
  write_text(routes_path, options.routes.dump(2));
  std::vector<std::string> argv = {python_program(), (fakes_dir() / "serve.py").string(),
                                   "--routes",       routes_path.string(),
                                   "--log",          log_path_.string()};
  if (options.tls) {
    // The default folder is removed with the server's own files; one given by the caller stays.
    fs::path ca_dir = options.ca_dir.empty() ? dir_ / "ca" : options.ca_dir;
    argv.insert(argv.end(), {"--tls", "--ca-out", ca_dir.string()});
  }
  if (!options.mirror_dir.empty())
    argv.insert(argv.end(), {"--mirror", options.mirror_dir.string()});
  process_.emplace(ChildProcess::spawn(argv));
  // The first line on stdout must be the JSON announcement; any other line, a timeout or an early
  // exit counts as a failed start.
  auto ready = process_->read_json(options.ready_timeout);
  if (!ready || !ready->value("ready", false)) {
    // Read before stop(), which deletes the stderr file. stop() is called by hand because the
    // destructor does not run when a constructor throws.
    std::string errors = process_->stderr_text();
    stop();
    throw std::runtime_error("fake server did not become ready: " + errors);
  }
  ready_ = *ready;
  base_url_ = ready_.value("baseUrl", "");
  port_ = ready_.value("port", 0);
  if (ready_.contains("ca") && ready_["ca"].is_string()) ca_path_ = ready_["ca"].get<std::string>();
}

FakeServer::~FakeServer() {
  stop();
}

// Read these before stop(), which removes the log; afterwards the list is empty.
std::vector<json> FakeServer::requests() const {
  return read_json_lines(log_path_);
}

// Asks in growing steps: end of stdin, SIGTERM after 5 seconds, SIGKILL after 2 more. The folder
// goes last because the server's log lies in it, and a second call finds nothing left to do.
void FakeServer::stop() {
  if (process_) {
    process_->close_stdin();
    if (!process_->wait(std::chrono::seconds(5))) {
      process_->kill(SIGTERM);
      if (!process_->wait(std::chrono::seconds(2))) process_->terminate();
    }
    process_.reset();
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    dir_.clear();
  }
}

}  // namespace vorrel::testing
