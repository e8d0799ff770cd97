// Test support for suites that run outside programs: puts the stand-ins of
// tests/standins first on PATH, gives the test a temporary HOME and data root,
// writes scenario and configuration files, reads the stand-ins' transcript,
// runs child processes and starts the fake servers of tests/fakes.
//
// The stand-ins and their file formats are described in
// tests/standins/README.md and tests/fakes/README.md.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/env_edit.hpp"

namespace vorrel::testing {

// The repository root (from the compile definition VORREL_SOURCE_DIR).
std::filesystem::path source_dir();
std::filesystem::path standins_dir();
std::filesystem::path fakes_dir();

// The interpreter for the Python tools: Debian's /usr/bin/python3 when it
// exists (a version manager's shim is slow to start), else "python3".
std::string python_program();

// A fresh folder under $TMPDIR (or /tmp) whose name starts with PREFIX.
std::filesystem::path make_temp_dir(std::string_view prefix = "vorrel-test-");

// An agent stand-in scenario whose first prompt ("first") is left unanswered until a second one
// ("second") arrives, unanswered too, as when the user stops a turn and prompts again at once;
// then `then` runs: the steps that answer them and stream.
nlohmann::json held_prompt_scenario(nlohmann::json then);

struct StandinOptions {
  // Leave the temporary root behind after the test (for debugging).
  bool keep_root = false;
  // Folders put on PATH right after the stand-ins.
  std::vector<std::filesystem::path> extra_path;
};

// The environment of one test. While it lives: PATH starts with the
// stand-ins, HOME and the XDG folders point into a temporary root,
// VORREL_APP_HOME names a data root there, and the stand-ins record into the
// transcript file. The destructor stops leader processes the stand-in
// started, restores the environment and removes the root.
class StandinEnv {
 public:
  explicit StandinEnv(StandinOptions options = {});
  ~StandinEnv();
  StandinEnv(const StandinEnv&) = delete;
  StandinEnv& operator=(const StandinEnv&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& data_root() const { return data_root_; }
  const std::filesystem::path& state_dir() const { return state_dir_; }
  const std::filesystem::path& transcript_path() const { return transcript_path_; }

  // Writes the scenario file of the agent stand-in (VORREL_STANDIN_SCENARIO)
  // and resets its per-run counters.
  std::filesystem::path write_scenario(const nlohmann::json& scenario,
                                       std::string_view name = "scenario.json");
  // Writes the configuration of all stand-ins (VORREL_STANDIN_CONFIG): one
  // section per program ("vorrel", "ssh", "gh", ...).
  std::filesystem::path write_config(const nlohmann::json& config,
                                     std::string_view name = "config.json");
  // Writes a file below the root and returns its path.
  std::filesystem::path write_file(const std::filesystem::path& relative,
                                   std::string_view content) const;
  // The three writers above take names below the root: an absolute name or one that climbs out
  // of the root throws std::invalid_argument before anything is written or removed.

  void set_env(const std::string& name, const std::string& value) { env_.set(name, value); }
  void unset_env(const std::string& name) { env_.unset(name); }

  // Every complete record of the transcript, in order.
  std::vector<nlohmann::json> transcript() const;
  // Records of one event kind ("start", "recv", "send", "answer", "exit", ...)
  // written by one program ("vorrel", "ssh", ...; empty for any).
  std::vector<nlohmann::json> events(std::string_view event,
                                     std::string_view program = "vorrel") const;
  // The JSON messages the agent stand-in received / sent, in order.
  std::vector<nlohmann::json> received_messages(std::string_view program = "vorrel") const;
  std::vector<nlohmann::json> sent_messages(std::string_view program = "vorrel") const;
  // Waits until at least COUNT records of EVENT exist; returns them (possibly
  // fewer when the time ran out).
  std::vector<nlohmann::json> wait_for_events(std::string_view event, std::size_t count,
                                              std::chrono::milliseconds timeout,
                                              std::string_view program = "vorrel") const;
  void clear_transcript() const;

  // Sends SIGTERM to leader processes started by `vorrel agent leader`.
  void stop_leaders() const;

 private:
  // `relative` below the root; std::invalid_argument when it is absolute or climbs out.
  std::filesystem::path inside(const std::filesystem::path& relative) const;

  StandinOptions options_;
  ScopedEnv env_;
  std::filesystem::path root_;
  std::filesystem::path home_;
  std::filesystem::path data_root_;
  std::filesystem::path state_dir_;
  std::filesystem::path bin_dir_;
  std::filesystem::path transcript_path_;
};

// A fixture giving every test its own StandinEnv as `standin`.
class StandinTest : public ::testing::Test {
 protected:
  StandinEnv standin;
};

struct ExitStatus {
  int code = -1;   // the exit code when the process exited, else -1
  int signal = 0;  // the signal that ended it, else 0
};

struct RunResult {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // the process was killed at the time limit
};

struct RunOptions {
  std::string input;  // written to standard input, which is then closed
  std::filesystem::path cwd;
  std::chrono::milliseconds timeout{30000};
};

// Runs ARGV (argv[0] looked up on PATH) to its end and captures its output.
RunResult run_command(const std::vector<std::string>& argv, const RunOptions& options = {});

// A child process with pipes on standard input and output; standard error
// goes to a file. Destroying it kills (SIGKILL) and reaps the process.
// Spawning makes the test process ignore SIGPIPE.
class ChildProcess {
 public:
  struct Options {
    std::filesystem::path cwd;
    bool new_session = false;  // setsid() in the child
  };

  // Throws std::runtime_error when the program cannot be started.
  static ChildProcess spawn(const std::vector<std::string>& argv, const Options& options);
  static ChildProcess spawn(const std::vector<std::string>& argv) { return spawn(argv, Options{}); }

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  bool write(std::string_view data);
  bool write_line(std::string_view line);
  bool write_json(const nlohmann::json& message);  // compact JSON and LF
  void close_stdin();

  // The next line of standard output without its LF; nullopt at the end of
  // the output or when the time runs out (see at_eof()).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The next line parsed as JSON; nullopt as for read_line or when it is not JSON.
  std::optional<nlohmann::json> read_json(std::chrono::milliseconds timeout);
  bool at_eof() const { return eof_; }
  std::string stderr_text() const;

  bool running();
  // Waits for the exit; nullopt when the time runs out.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  void kill(int signal_number);
  // Kills with SIGKILL unless already exited, and reaps.
  ExitStatus terminate();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::filesystem::path stderr_path_;
  std::string buffer_;
  bool eof_ = false;
  std::optional<ExitStatus> exit_;
};

struct FakeServerOptions {
  nlohmann::json routes = nlohmann::json::object();  // see tests/fakes/README.md
  bool tls = false;
  std::filesystem::path ca_dir;  // reuse or create the test CA here (default: a temporary folder)
  std::filesystem::path mirror_dir;  // also serve this folder as the CLI download mirror
  std::chrono::milliseconds ready_timeout{30000};
};

// One tests/fakes/serve.py process on 127.0.0.1, started by the constructor
// (std::runtime_error when it does not become ready) and stopped by stop()
// or the destructor.
class FakeServer {
 public:
  explicit FakeServer(const FakeServerOptions& options = {});
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }
  // The CA certificate to trust (empty without TLS).
  const std::filesystem::path& ca_path() const { return ca_path_; }
  const std::filesystem::path& log_path() const { return log_path_; }
  const nlohmann::json& ready_record() const { return ready_; }
  // The requests served so far, from the request log.
  std::vector<nlohmann::json> requests() const;
  void stop();

 private:
  std::filesystem::path dir_;
  std::filesystem::path log_path_;
  std::filesystem::path ca_path_;
  std::string base_url_;
  int port_ = 0;
  nlohmann::json ready_;
  std::optional<ChildProcess> process_;
};

// Reads a JSON Lines file; incomplete or invalid lines are skipped.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path);

}  // namespace vorrel::testing
