// What the host starts ends with it. A host (a fork of this test) starts a program the way each
// kind of caller does; the program starts a child in its own group and a grandchild that moves
// to a session of its own and is left by its parent. Then the host quits (SIGTERM, whose
// handling is the runner's exit) or is killed (SIGKILL): every one of them ends.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acp_client/remote.hpp"
#include "core/emitter.hpp"
#include "core/process.hpp"
#include "git/runner.hpp"
#include "hooks/runner.hpp"
#include "pty_host/pty.hpp"
#include "pty_host/sessions.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/browser_tunnel.hpp"
#include "ssh_remote/config.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "ssh_remote/skills_browser.hpp"
#include "ssh_remote/sshd_fixture.hpp"
#include "support/eventually.hpp"
#include "support/proc_files.hpp"
#include "support/standin_env.hpp"

namespace vorrel {
namespace {

namespace fs = std::filesystem;
namespace process = core::process;
using namespace std::chrono_literals;

// Writes "<its pid> <child in its group> <grandchild in a session of its own>" to `out` (with
// `suffix`, shell text, after its name), then waits for ever.
std::string family_script(const fs::path& out, const std::string& suffix = "") {
  const auto o = "'" + out.string() + "'" + suffix;
  return "sleep 3600 & g=$!\n"
         "( setsid sleep 3600 </dev/null >/dev/null 2>&1 & echo $! > " +
         o + ".s )\n" + "echo \"$$ $g $(cat " + o + ".s)\" > " + o + ".t && mv " + o + ".t " + o +
         "\n" + "wait\n";
}

struct Caller {
  const char* name;
  // Starts the program in the host; may block (it runs on a thread of its own).
  std::function<void(const fs::path& dir, const std::string& script)> start;
};

process::Command shell(const std::string& script) {
  return {.program = "/bin/sh", .args = {"-c", script}};
}

// Kept alive in the host until it ends.
process::Child* g_kept = nullptr;

void keep(std::expected<process::Child, std::string> started) {
  if (!started) ::_exit(3);
  g_kept = new process::Child(std::move(*started));
}

const std::vector<Caller>& callers() {
  static const std::vector<Caller> table{
      {"spawn with the default options",
       [](const fs::path&, const std::string& s) { keep(process::spawn(shell(s))); }},
      {"spawn with its streams chosen",
       [](const fs::path&, const std::string& s) {
         keep(process::spawn(shell(s), {.in = process::Stdio::Null,
                                        .out = process::Stdio::Null,
                                        .err = process::Stdio::Null}));
       }},
      {"spawn keeping what the program leaves",
       [](const fs::path&, const std::string& s) {
         keep(process::spawn(shell(s), {.keep_descendants = true}));
       }},
      {"run with a deadline",
       [](const fs::path&, const std::string& s) {
         (void)process::run(shell(s), {.deadline = std::chrono::hours(1)});
       }},
      {"run keeping what the program leaves",
       [](const fs::path&, const std::string& s) {
         (void)process::run(shell(s), {.keep_descendants = true});
       }},
      {"a hook's try-run",
       [](const fs::path& dir, const std::string& s) {
         const auto hooks = dir / "hooks";
         fs::create_directories(hooks);
         std::ofstream(hooks / "family.sh") << "#!/bin/sh\n" << s;
         (void)hooks::run_hook({.path = (hooks / "family.sh").string(),
                                .roots = {{hooks, "user"}},
                                .timeout_secs = 60});
       }},
      {"a terminal's ssh",
       [](const fs::path&, const std::string& s) {
         auto pair = pty_host::open_pty(80, 24);
         if (!pair) ::_exit(3);
         if (!pty_host::spawn_on_pty(
                 {.program = "/bin/sh", .args = {"-c", s}, .ends_with_host = true},
                 pair->slave.get()))
           ::_exit(3);
         new pty_host::PtyPair(std::move(*pair));  // the terminal stays open in the host
       }},
      {"a git command",
       [](const fs::path& dir, const std::string& s) {
         std::ofstream(dir / "family.sh") << s;
         (void)git::run_git(
             dir.string(),
             {"-c", "alias.family=!/bin/sh " + (dir / "family.sh").string(), "family"},
             std::chrono::hours(1));
       }},
  };
  return table;
}

struct Family {
  pid_t program = 0, group_child = 0, grandchild = 0;
  std::vector<pid_t> all() const { return {program, group_child, grandchild}; }
};

// The family a program wrote to `file`, once it did. Only real pids are ever signalled: 0 or -1
// would name this run's group or every process.
std::optional<Family> read_family(const fs::path& file) {
  Family f;
  std::ifstream in(file);
  if (in >> f.program >> f.group_child >> f.grandchild && f.program > 1 && f.group_child > 1 &&
      f.grandchild > 1)
    return f;
  return std::nullopt;
}

// The host: starts the program on a thread, and on SIGTERM ends as the application does.
[[noreturn]] void be_host(const Caller& caller, const fs::path& dir, const std::string& script) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::thread running([&] { caller.start(dir, script); });
  int sig = 0;
  ::sigwait(&quit, &sig);
  process::end_all(1s);
  // As the application's exit waits for its work: a caller still waiting on its program holds
  // the exit until the program ends.
  running.join();
  ::_exit(0);
}

bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  return vorrel::testing::eventually(
      [&] {
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == pid;
      },
      limit);
}

class ProcessLifetime : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {};

TEST_P(ProcessLifetime, EverythingTheHostStartedEndsWithIt) {
  const auto& [index, end_signal] = GetParam();
  const auto& caller = callers()[index];
  const auto dir = vorrel::testing::make_temp_dir("lifetime-");
  const auto out = dir / "family";
  const auto script = family_script(out);
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) be_host(caller, dir, script);

  Family family;
  const bool started = vorrel::testing::eventually([&] {
    if (auto f = read_family(out)) family = *f;
    return family.program > 0;
  });
  if (!started) {
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    FAIL() << caller.name << ": the program never started its family";
  }
  // The grandchild did leave: another session, and not the program's child. Its pid is written
  // before it has made its session, so that is waited for.
  EXPECT_TRUE(vorrel::testing::eventually([&] {
    const pid_t sid = ::getsid(family.grandchild);
    return sid > 0 && sid != ::getsid(family.program);
  })) << caller.name
      << ": the grandchild stayed in the program's session";

  ::kill(host, end_signal);
  EXPECT_TRUE(reaped_within(host, 30s)) << caller.name << ": the host did not end";
  for (pid_t pid : family.all())
    EXPECT_TRUE(
        vorrel::testing::eventually([&] { return !vorrel::testing::process_alive(pid); }, 30s))
        << caller.name << ": " << pid << " outlived the host (" << strsignal(end_signal) << ")";
  // Started by this test: nothing stays behind whatever the outcome.
  for (pid_t pid : family.all())
    if (vorrel::testing::process_alive(pid)) ::kill(pid, SIGKILL);
  if (vorrel::testing::process_alive(host)) ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, WNOHANG);
  fs::remove_all(dir);
}

// A case's name: its caller's name in letters and digits, and how the host ended.
template <auto Table>
std::string case_name(const ::testing::TestParamInfo<std::tuple<std::size_t, int>>& info) {
  std::string name;
  for (char c : std::string(Table()[std::get<0>(info.param)].name))
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  const int end = std::get<1>(info.param);
  return name + (end == SIGTERM ? "_Quit" : end == SIGKILL ? "_Killed" : "_PastItsDeadline");
}

INSTANTIATE_TEST_SUITE_P(EveryCaller, ProcessLifetime,
                         ::testing::Combine(::testing::Range<std::size_t>(0, callers().size()),
                                            ::testing::Values(SIGTERM, SIGKILL)),
                         case_name<callers>);

// A program that ends by itself while what it left runs on: with `keep_descendants` that lives
// on (an ssh master sent to the background) until the host ends, and the program's own end is
// seen at once; by default it ends with the program.
TEST(ProcessLifetimeKeep, WhatAProgramLeavesLivesOnOnlyWhenAsked) {
  for (const bool keep : {false, true}) {
    const auto dir = vorrel::testing::make_temp_dir("keep-");
    const auto left_file = dir / "left", code_file = dir / "code";
    const pid_t host = ::fork();
    ASSERT_GE(host, 0);
    if (host == 0) {
      sigset_t quit;
      sigemptyset(&quit);
      sigaddset(&quit, SIGTERM);
      ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
      const auto ran =
          process::run(shell("( setsid sleep 3600 </dev/null >/dev/null 2>&1 & "
                             "echo $! > '" +
                             left_file.string() + "' ); exit 7"),
                       {.deadline = std::chrono::minutes(1), .keep_descendants = keep});
      std::ofstream(code_file) << (ran && ran->exit_code ? *ran->exit_code : -1);
      int sig = 0;
      ::sigwait(&quit, &sig);
      process::end_all(1s);
      ::_exit(0);
    }
    int code = 0;
    pid_t left = 0;
    ASSERT_TRUE(vorrel::testing::eventually([&] {
      std::ifstream in(code_file);
      return static_cast<bool>(in >> code);
    }));
    EXPECT_EQ(code, 7) << keep;
    std::ifstream(left_file) >> left;
    ASSERT_GT(left, 0);
    if (keep) {
      EXPECT_TRUE(vorrel::testing::process_alive(left)) << "what it left was ended with it";
      ::kill(host, SIGTERM);  // the application's exit
    }
    EXPECT_TRUE(
        vorrel::testing::eventually([&] { return !vorrel::testing::process_alive(left); }, 30s))
        << keep;
    if (vorrel::testing::process_alive(left)) ::kill(left, SIGKILL);
    ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    fs::remove_all(dir);
  }
}

// Every ssh the application starts that may become a host's shared connection (a master that
// goes on in the background) or run an agent there, against a real sshd on this machine. Each
// is started in a host the way its caller starts it; then the host quits or is killed: the
// master ends, no ssh of the host is left, and on the far side the agent (or the command), its
// group child and a grandchild that left for a session of its own end too.
struct SshCaller {
  const char* name;
  const char* file;  // where the caller adds the sharing options
  // Starts it in the host; may block. `family` is the file a remote agent writes its ids to.
  std::function<void(vorrel::testing::SshdFixture& sshd, const fs::path& family)> start;
  bool remote_family = false;
};

const std::vector<SshCaller>& ssh_callers() {
  static const std::vector<SshCaller> table{
      {"a terminal's ssh tab", "src/pty_host/sessions.cpp",
       [](vorrel::testing::SshdFixture&, const fs::path&) {
         static auto* const emitter = new core::Emitter;
         if (!pty_host::spawn_session(*emitter, {.project_path = "~", .ssh_alias = "vfix"}))
           ::_exit(3);
       }},
      {"a remote agent", "src/acp_client/remote.cpp",
       [](vorrel::testing::SshdFixture&, const fs::path&) {
         auto program = pty_host::resolve_ssh_binary();
         if (!program) ::_exit(3);
         auto cmd =
             acp_client::build_ssh_command(program->string(), "vfix", "", {"agent", "stdio"});
         if (!cmd) ::_exit(3);
         // As the agent's spawn starts it: the master it may become lives past it.
         keep(process::spawn(*cmd, {.keep_descendants = true}));
       },
       true},
      {"a shared run", "src/ssh_remote/acp_run.cpp",
       [](vorrel::testing::SshdFixture&, const fs::path& family) {
         (void)ssh_remote::acp_run::run_ssh("vfix", family_script(family), 3600, true);
       },
       true},
      {"a watch's master", "src/ssh_remote/acp_run.cpp",
       [](vorrel::testing::SshdFixture&, const fs::path&) {
         auto program = pty_host::resolve_ssh_binary();
         if (!program || !pty_host::ensure_ssh_control_dir()) ::_exit(3);
         (void)ssh_remote::acp_run::start_master(*program, "vfix", 30);
       }},
      {"a browser tunnel", "src/ssh_remote/browser_tunnel.cpp",
       [](vorrel::testing::SshdFixture&, const fs::path&) {
         (void)ssh_remote::skills_browser::browser_prepare("vfix", "http://127.0.0.1:9/");
       }},
  };
  return table;
}

// The places in the sources, by file, whose code matches `call` but not `definition`, without
// `own` (where what is called is composed, not a caller).
std::map<std::string, std::size_t> sites_in_sources(const std::regex& call,
                                                    const std::regex& definition,
                                                    const std::string& own) {
  const auto root = vorrel::testing::source_dir();
  std::map<std::string, std::size_t> sites;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) {
      const auto code = line.substr(0, line.find("//"));
      if (std::regex_search(code, call) && !std::regex_search(code, definition)) ++n;
    }
    if (n > 0) sites[fs::relative(entry.path(), root).string()] += n;
  }
  sites.erase(own);
  return sites;
}

// The places that add the sharing options to an ssh command line.
std::map<std::string, std::size_t> sharing_sites() {
  return sites_in_sources(
      std::regex(R"((^|[^\w:])(pty_host::|acp_run::)?(push_control_master_options|)"
                 R"(push_control_master_options_if_usable|push_control_options)\s*\()"),
      std::regex(R"(^\s*(void|bool)\s+push_control)"), "src/pty_host/ssh_options.cpp");
}

// The places that run a command once on an ssh host.
std::map<std::string, std::size_t> one_shot_sites() {
  return sites_in_sources(std::regex(R"((^|[^\w:])(acp_run::)?run_ssh(_with_stdin|_once)?\s*\()"),
                          std::regex(R"(^(SshOutcome|std::expected<.*>)\s+run_ssh)"),
                          "src/ssh_remote/acp_run.cpp");
}

// The places that hand ssh a command line of their own to run on the host ("exec /bin/sh -c").
std::map<std::string, std::size_t> remote_command_sites() {
  auto sites = sites_in_sources(std::regex(R"(pty_host::shell_single_quote\s*\(|exec /bin/sh -c )"),
                                std::regex("$^"), "src/pty_host/ssh_options.cpp");
  // Inside the terminal's area its own name needs no qualifier.
  for (auto& [file, n] : sites_in_sources(std::regex(R"((^|[^\w:])shell_single_quote\s*\()"),
                                          std::regex("$^"), "src/pty_host/ssh_options.cpp"))
    if (file.starts_with("src/pty_host/")) sites[file] += n;
  return sites;
}

// The host of an ssh caller: starts it on a thread, and on SIGTERM ends its children as the
// application's exit does (a caller still waiting on its ssh does not hold it here).
[[noreturn]] void be_ssh_host(std::function<void()> start) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::thread(std::move(start)).detach();
  int sig = 0;
  ::sigwait(&quit, &sig);
  process::end_all(1s);
  ::_exit(0);
}

// How many cases a table has for each file.
template <typename Caller>
std::map<std::string, std::size_t> cases_by_file(const std::vector<Caller>& table) {
  std::map<std::string, std::size_t> cased;
  for (const auto& caller : table) ++cased[caller.file];
  return cased;
}

// A caller added later in the sources has no case here yet: it fails until it has one.
TEST(SshProcessLifetime, EveryCallerThatSharesAConnectionHasACase) {
  const auto sites = sharing_sites();
  EXPECT_EQ(cases_by_file(ssh_callers()), sites)
      << "every place that adds the sharing options has a case in "
         "ssh_callers() (one per place)";
  EXPECT_GE(sites.size(), 3u) << "the scan finds the callers where they are";
}

// For one case, `program` on the host (the agent's program, or one found on the sessions' PATH)
// is `script`; then it is as it was.
class HostProgram {
 public:
  HostProgram(const vorrel::testing::SshdFixture& sshd, const std::string& program,
              const std::string& script)
      : path_(program == "vorrel" ? sshd.remote() / ".vorrel" / "bin" / "vorrel"
                                  : sshd.remote_bin() / program) {
    if (fs::is_symlink(path_)) saved_ = fs::read_symlink(path_);
    fs::remove(path_);
    std::ofstream(path_) << script;
    fs::permissions(path_, fs::perms::owner_all);
  }
  ~HostProgram() {
    fs::remove(path_);
    if (!saved_.empty()) fs::create_symlink(saved_, path_);
  }
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

 private:
  fs::path path_, saved_;
};

// The agent the remote side runs, in place of the CLI there: its family's ids go to `out`.
std::string remote_agent_script(const fs::path& out) {
  return "#!/bin/sh\n[ \"$2\" = leader ] && exit 0\n" + family_script(out);
}

class SshProcessLifetimePeerTest : public ::testing::TestWithParam<std::tuple<std::size_t, int>> {
 protected:
  static void SetUpTestSuite() { sshd = new vorrel::testing::SshdFixture(); }
  static void TearDownTestSuite() {
    delete sshd;
    sshd = nullptr;
  }
  void SetUp() override {
    if (!sshd->refused().empty()) GTEST_SKIP() << sshd->refused();
    if (::geteuid() != 0) GTEST_SKIP() << "sshd gives a session a terminal only when run as root";
  }
  // Nothing the case started stays: the families, the host, its ssh and their sockets.
  void clean_up(pid_t host, const std::vector<Family>& families) {
    for (const auto& family : families)
      for (pid_t pid : family.all())
        if (pid > 1 && vorrel::testing::process_alive(pid)) ::kill(pid, SIGKILL);
    if (vorrel::testing::process_alive(host)) ::kill(host, SIGKILL);
    ::waitpid(host, nullptr, 0);
    sshd->kill_leftover_ssh();
    for (const auto& socket : fs::directory_iterator(sshd->cm())) fs::remove(socket.path());
  }
  inline static vorrel::testing::SshdFixture* sshd = nullptr;
};

TEST_P(SshProcessLifetimePeerTest, TheConnectionAndTheRemoteAgentEndWithTheHost) {
  const auto& [index, end_signal] = GetParam();
  const auto& caller = ssh_callers()[index];
  const auto family_file = sshd->remote() / ("family-" + std::to_string(index));
  fs::remove(family_file);
  std::optional<HostProgram> agent;
  if (caller.remote_family) agent.emplace(*sshd, "vorrel", remote_agent_script(family_file));
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) be_ssh_host([&] { caller.start(*sshd, family_file); });

  int master = 0;
  const bool shared =
      vorrel::testing::eventually([&] { return (master = sshd->master_pid("vfix")) > 0; }, 30s);
  Family family;
  const bool ran = !caller.remote_family || vorrel::testing::eventually([&] {
    if (auto f = read_family(family_file)) family = *f;
    return family.program > 0;
  });
  EXPECT_TRUE(shared) << caller.name << ": no shared connection came up";
  EXPECT_TRUE(ran) << caller.name << ": the remote agent never started its family";
  if (shared && ran) {
    ::kill(host, end_signal);
    EXPECT_TRUE(reaped_within(host, 30s)) << caller.name << ": the host did not end";
    EXPECT_TRUE(
        vorrel::testing::eventually([&] { return !vorrel::testing::process_alive(master); }, 30s))
        << caller.name << ": the master outlived the host (" << strsignal(end_signal) << ")";
    EXPECT_TRUE(
        vorrel::testing::eventually([&] { return sshd->ssh_processes_using_cm().empty(); }, 30s))
        << caller.name << ": an ssh of the host outlived it";
    if (caller.remote_family) {
      for (pid_t pid : family.all())
        EXPECT_TRUE(
            vorrel::testing::eventually([&] { return !vorrel::testing::process_alive(pid); }, 30s))
            << caller.name << ": " << pid << " on the host outlived the app ("
            << strsignal(end_signal) << ")";
    }
  }
  clean_up(host, {family});
}

INSTANTIATE_TEST_SUITE_P(EveryCaller, SshProcessLifetimePeerTest,
                         ::testing::Combine(::testing::Range<std::size_t>(0, ssh_callers().size()),
                                            ::testing::Values(SIGTERM, SIGKILL)),
                         case_name<ssh_callers>);

// Every caller that runs a command once on a host. The program its command runs there is, for the
// case, one that starts a family and waits for ever; then the run passes its deadline while the
// application and its shared connection go on, or the host quits or is killed: on the far side
// the command and its family end, not only when they would by themselves.
struct OneShotCaller {
  const char* name;
  const char* file;     // where it runs the command
  const char* program;  // what its command runs on the host
  // Runs it in the host with `secs` as its every limit; returns when the run did.
  std::function<void(const vorrel::testing::SshdFixture& sshd, std::uint64_t secs)> start;
};

const std::vector<OneShotCaller>& one_shot_callers() {
  namespace files = ssh_remote::fs_sessions;
  namespace skills = ssh_remote::skills_browser;
  const auto project = [](const vorrel::testing::SshdFixture& sshd) {
    return (sshd.remote() / "proj").string();
  };
  static const std::vector<OneShotCaller> table{
      {"a session list", "src/ssh_remote/sessions.cpp", "python3",
       [](const auto&, std::uint64_t secs) {
         (void)files::list_sessions("vfix", std::nullopt, std::nullopt, secs);
       }},
      {"a session delete", "src/ssh_remote/sessions.cpp", "python3",
       [](const auto&, std::uint64_t secs) {
         (void)files::delete_sessions("vfix", {"sess-old"}, secs);
       }},
      {"a session import", "src/ssh_remote/session_import.cpp", "python3",
       [](const auto&, std::uint64_t secs) {
         (void)files::open_session({.alias = "vfix", .session_id = "sess-new"}, {}, secs);
       }},
      {"a folder list", "src/ssh_remote/fs_sessions.cpp", "ls",
       [](const auto&, std::uint64_t secs) { (void)files::list_dir("vfix", "~", {.secs = secs}); }},
      {"a file read", "src/ssh_remote/fs_sessions.cpp", "python3",
       [project](const auto& sshd, std::uint64_t secs) {
         (void)files::read_file("vfix", project(sshd), "README.md", {.secs = secs});
       }},
      {"a file save", "src/ssh_remote/fs_sessions.cpp", "python3",
       [project](const auto& sshd, std::uint64_t secs) {
         (void)files::write_file("vfix", project(sshd), "README.md", "saved\n", std::nullopt,
                                 {.secs = secs});
       }},
      {"a skills inspection", "src/ssh_remote/skills_browser.cpp", "vorrel",
       [](const auto&, std::uint64_t secs) {
         (void)skills::list_remote_skills("vfix", std::nullopt,
                                          {.inspect_secs = secs, .skills_secs = secs});
       }},
      {"a project's skills", "src/ssh_remote/skills_browser.cpp", "python3",
       [project](const auto& sshd, std::uint64_t secs) {
         (void)skills::list_remote_skills("vfix", project(sshd),
                                          {.inspect_secs = secs, .skills_secs = secs});
       }},
      {"a host test", "src/ssh_remote/config.cpp", "vorrel",
       [](const auto&, std::uint64_t secs) { (void)ssh_remote::config::test_host("vfix", secs); }},
  };
  return table;
}

TEST(SshProcessLifetime, EveryCallerThatRunsACommandOnAHostHasACase) {
  const auto sites = one_shot_sites();
  EXPECT_EQ(cases_by_file(one_shot_callers()), sites)
      << "every place that runs a command once on a host has a case in "
         "one_shot_callers() (one per place)";
  EXPECT_GE(sites.size(), 4u) << "the scan finds the callers where they are";
  // A command handed to ssh another way ends only as its own form makes it: an agent's ends with
  // its connection's input, a terminal's shell with its terminal, a one-shot's as above.
  const std::map<std::string, std::size_t> forms{{"src/acp_client/remote.cpp", 1},
                                                 {"src/pty_host/sessions.cpp", 1},
                                                 {"src/ssh_remote/acp_run.cpp", 1}};
  EXPECT_EQ(remote_command_sites(), forms)
      << "a command for an ssh host goes through acp_run::run_ssh_once (or an agent's launch)";
}

// The families the runs on the host wrote, one file each beside `stem`.
std::vector<Family> families_beside(const fs::path& stem) {
  std::vector<Family> found;
  const std::regex name(stem.filename().string() + R"(\.\d+)");
  for (const auto& entry : fs::directory_iterator(stem.parent_path()))
    if (std::regex_match(entry.path().filename().string(), name))
      if (auto f = read_family(entry.path())) found.push_back(*f);
  return found;
}

class SshOneShotLifetimePeerTest : public SshProcessLifetimePeerTest {};

TEST_P(SshOneShotLifetimePeerTest, TheCommandAndAllItStartedOnTheHostEndWithTheRun) {
  const auto& [index, end] = GetParam();
  const auto& caller = one_shot_callers()[index];
  const auto dir = sshd->remote() / ("once-" + std::to_string(index) + "-" + std::to_string(end));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto stem = dir / "family";
  const HostProgram program(*sshd, caller.program, "#!/bin/sh\n" + family_script(stem, ".$$"));
  const auto returned = dir / "returned";
  const bool deadline = end == 0;
  const std::uint64_t secs = deadline ? 5 : 3600;
  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0)
    be_ssh_host([&] {
      caller.start(*sshd, secs);
      std::ofstream(returned) << "returned";
    });

  std::vector<Family> families;
  const bool ran =
      vorrel::testing::eventually([&] { return !(families = families_beside(stem)).empty(); }, 30s);
  EXPECT_TRUE(ran) << caller.name << ": the command on the host never started its family";
  if (ran) {
    if (deadline) {
      EXPECT_TRUE(vorrel::testing::eventually([&] { return fs::exists(returned); }, 30s))
          << caller.name << ": the run did not end at its deadline";
    } else {
      ::kill(host, end);
      EXPECT_TRUE(reaped_within(host, 30s)) << caller.name << ": the host did not end";
    }
    families = families_beside(stem);  // a caller may run two commands at once
    std::string left;
    const bool gone = vorrel::testing::eventually(
        [&] {
          left.clear();
          for (const auto& family : families)
            for (pid_t pid : family.all())
              if (vorrel::testing::process_alive(pid)) left += " " + std::to_string(pid);
          return left.empty();
        },
        30s);
    EXPECT_TRUE(gone) << caller.name << ":" << left << " on the host outlived the run ("
                      << (deadline ? "past its deadline" : strsignal(end)) << ")";
    if (deadline) {
      EXPECT_TRUE(vorrel::testing::process_alive(host)) << caller.name << ": the host ended";
    }
  }
  clean_up(host, families_beside(stem));
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCaller, SshOneShotLifetimePeerTest,
    ::testing::Combine(::testing::Range<std::size_t>(0, one_shot_callers().size()),
                       ::testing::Values(0, SIGTERM, SIGKILL)),
    case_name<one_shot_callers>);

}  // namespace
}  // namespace vorrel
