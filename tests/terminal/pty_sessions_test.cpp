// Terminal tabs end to end on a real pseudo-terminal and a real bash: output, size, exit codes,
// kills, SSH command lines through the recording ssh stand-in, and spawn failures that must
// leave nothing behind.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <fstream>
#include <future>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "pty_host/pty.hpp"
#include "pty_host/sessions.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/sshd_fixture.hpp"
#include "support/eventually.hpp"
#include "support/loopback_listener.hpp"
#include "terminal/terminal_fixture.hpp"

namespace vorrel::pty_host::testing {
namespace {

namespace fs = std::filesystem;

bool process_gone(pid_t pid,
                  std::chrono::milliseconds limit = vorrel::testing::kEventuallyDeadline) {
  return vorrel::testing::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, limit);
}

TEST_F(TerminalTest, DefaultSpawnOpensTheLoginShellInHomeAt80By24) {
  auto r = spawn();
  std::string id = r["sessionId"];
  EXPECT_TRUE(std::regex_match(
      id, std::regex("pty_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_EQ(r["shell"], "/bin/bash");
  EXPECT_EQ(r["cwd"], standin.home().string());
  EXPECT_EQ(r["cols"], 80);
  EXPECT_EQ(r["rows"], 24);
  EXPECT_EQ(r.begin().key(), "sessionId");
  type(id, "echo \"size=$(stty size) dir=$PWD term=$TERM\"\r");
  auto out = wait_output(id, "term=xterm-256color");
  EXPECT_NE(out.find("size=24 80 dir=" + standin.home().string() + " term=xterm-256color"),
            std::string::npos)
      << out;
}

TEST_F(TerminalTest, SizesBelowTheMinimumsAreRaisedAndResizeReachesTheShell) {
  auto r = spawn({{"cols", 10}, {"rows", 2}});
  EXPECT_EQ(r["cols"], 20);
  EXPECT_EQ(r["rows"], 5);
  std::string id = r["sessionId"];
  ASSERT_TRUE(call("terminal_pty_resize", {{"sessionId", id}, {"cols", 132}, {"rows", 3}}));
  type(id, "echo \"now=$(stty size)\"\r");
  auto out = wait_output(id, "now=5 132");
  EXPECT_NE(out.find("now=5 132"), std::string::npos) << out;
  auto missing = call("terminal_pty_resize", {{"sessionId", "pty_gone"}, {"cols", 1}, {"rows", 1}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "pty session not found: pty_gone");
}

TEST_F(TerminalTest, OutputStreamsAndTheExitCodeIsReportedOnce) {
  std::string id = spawn()["sessionId"];
  type(id, "echo hi\r");
  // The terminal echoes the typed line, then bash prints the word on a line of its own.
  auto out = wait_output(id, "hi\r\n", 10s, 2);
  EXPECT_EQ(std::regex_search(out, std::regex("echo hi\r\n[\\s\\S]*[^ ]hi\r\n")), true) << out;
  type(id, "exit 3\r");
  auto code = wait_exit(id);
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 3);
  EXPECT_FALSE(session_registered(id));
  auto late = call("terminal_pty_write", {{"sessionId", id}, {"data", "x"}});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "pty session not found: " + id);
}

TEST_F(TerminalTest, KillEndsTheSessionWithCodeOneAndASecondKillIsNoError) {
  std::string id = spawn()["sessionId"];
  auto pid = session_pid(id);
  ASSERT_TRUE(pid);
  // A job in its own process group holds the terminal too: the kill must end it as well.
  type(id, "sleep 300 & echo started\r");
  // once in the echoed command line, once when the shell ran it
  wait_output(id, "started", 10s, 2);
  auto first = call("terminal_pty_kill", {{"sessionId", id}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->is_null());
  EXPECT_FALSE(session_registered(id));
  auto second = call("terminal_pty_kill", {{"sessionId", id}});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_null());
  auto code = wait_exit(id);
  ASSERT_TRUE(code) << "no exit after the kill";
  EXPECT_EQ(*code, 1);
  EXPECT_TRUE(process_gone(*pid));
}

// The shell of a tab holds nothing of the host's: a listening socket the host closes is closed
// (a connect is refused), and no descriptor of it shows among the shell's.
TEST_F(TerminalTest, TheShellHoldsNoneOfTheHostsSocketsOrFiles) {
  // Held the way libraries often do, without close-on-exec (a copy made by dup2 has none), and
  // numbered high.
  const auto opened = vorrel::testing::loopback_listener({.backlog = 4});
  ASSERT_GE(opened.fd, 0);
  const int listener = ::dup2(opened.fd, 210);
  ::close(opened.fd);
  ASSERT_EQ(listener, 210);
  ASSERT_EQ(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<in_port_t>(opened.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_EQ(::dup2(file, 211), 211);
  ::close(file);

  std::string id = spawn()["sessionId"];
  type(id, "echo \"fds:$(ls /proc/$$/fd | tr '\\n' ' '):end\"\r");
  const auto out = wait_output(id, ":end\r\n");
  std::smatch listed;
  ASSERT_TRUE(std::regex_search(out, listed, std::regex("fds:([0-9 ]*):end\r\n"))) << out;
  std::vector<int> fds;
  std::istringstream words(listed[1].str());
  for (int fd; words >> fd;) fds.push_back(fd);
  EXPECT_FALSE(fds.empty());
  for (int sentinel : {210, 211})
    EXPECT_EQ(std::count(fds.begin(), fds.end(), sentinel), 0) << listed[1];

  ::close(listener);
  ::close(211);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  EXPECT_NE(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0)
      << "the shell still holds the host's listening socket";
  EXPECT_EQ(errno, ECONNREFUSED);
  ::close(client);
}

// A kill walks every process's stat file while processes end around it: one that ends between
// the open and the read fails the read (ESRCH), which must skip it, never fail the kill.
TEST(ProcessStat, TheSessionIsReadAndAProcessThatEndedAfterTheOpenIsSkipped) {
  {
    Fd own(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(own);
    EXPECT_EQ(session_id_from_stat(own.get()), ::getsid(0));
  }
  {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::pause();
      ::_exit(0);
    }
    Fd stat(::open(fmt::format("/proc/{}/stat", child).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(stat);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(session_id_from_stat(stat.get()), std::nullopt);
  }
  {
    // A command name with spaces and parentheses: the fields are read after the last one.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    const std::string text = "42 (a) (b c) S 1 7 99 0 -1\n";
    ASSERT_EQ(::write(write_end.get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    write_end.reset();
    EXPECT_EQ(session_id_from_stat(read_end.get()), 99);
  }
}

TEST_F(TerminalTest, AKillAnswersWhileAWriteIsBlockedAndOtherSessionsGoOn) {
  // A shell that never reads its input: the terminal's input queue fills and the write waits.
  // (raw mode: a canonical line discipline drops what overflows a line instead of holding it)
  auto deaf =
      standin.write_file("deaf.sh", "#!/bin/sh\nstty raw -echo\necho deaf-ready\nexec sleep 300\n");
  fs::permissions(deaf, fs::perms::owner_all);
  standin.set_env("SHELL", deaf.string());
  std::string stuck = spawn()["sessionId"];
  ASSERT_NE(wait_output(stuck, "deaf-ready").find("deaf-ready"), std::string::npos);
  standin.set_env("SHELL", "/bin/bash");
  std::string other = spawn()["sessionId"];

  auto blocked = std::async(std::launch::async, [&] {
    return call("terminal_pty_write", {{"sessionId", stuck}, {"data", std::string(1 << 20, 'x')}});
  });
  if (blocked.wait_for(300ms) != std::future_status::timeout) {
    auto early = blocked.get();
    FAIL() << "the write did not block: " << (early ? std::string("it was done") : early.error());
  }
  type(other, "echo other-ok\r");
  EXPECT_NE(wait_output(other, "other-ok\r\n").find("other-ok\r\n"), std::string::npos);

  auto kill = std::async(std::launch::async, [&] {
    return call("terminal_pty_kill", {{"sessionId", stuck}});
  });
  // The write would wait for the shell's 300 s sleep: a loaded machine's slowness is far shorter.
  ASSERT_EQ(kill.wait_for(30s), std::future_status::ready) << "the kill waited for the write";
  EXPECT_TRUE(kill.get());
  ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
  auto wrote = blocked.get();
  ASSERT_FALSE(wrote);
  EXPECT_EQ(wrote.error().rfind("pty write: ", 0), 0u) << wrote.error();
  EXPECT_TRUE(wait_exit(stuck));
}

TEST_F(TerminalTest, AFaultAfterTheChildStartedLeavesNoEntryAndNoProcess) {
  std::string id;
  std::optional<pid_t> pid;
  SpawnRequest request;
  request.fault = [&](int step) -> std::optional<std::string> {
    if (step != 12) return std::nullopt;
    auto ids = session_ids();
    if (ids.size() == 1) {
      id = ids[0];
      pid = session_pid(id);
    }
    return std::string("injected");
  };
  auto got = spawn_session(emitter, request);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "spawn pty emit: injected");
  ASSERT_TRUE(pid) << "the entry was not registered before step 12";
  EXPECT_FALSE(session_registered(id));
  EXPECT_TRUE(session_ids().empty());
  EXPECT_TRUE(process_gone(*pid)) << "the child outlived its failed spawn";
}

TEST_F(TerminalTest, BadAliasesAreRefusedBeforeAnySshRuns) {
  for (const std::string& alias : std::vector<std::string>{"-oProxyCommand=x", ".hidden", "a b",
                                                           "host;rm", std::string(256, 'a')}) {
    auto got = call("terminal_pty_spawn", {{"sshAlias", alias}});
    ASSERT_FALSE(got) << alias;
    EXPECT_EQ(got.error(), "invalid SSH host alias") << alias;
  }
  EXPECT_TRUE(standin.events("start", "ssh").empty());
  EXPECT_TRUE(session_ids().empty());
}

TEST_F(TerminalTest, AnSshTabRunsTheExactCommandLineAndTheRemoteShell) {
  // The control folder must fit ssh's socket address whatever TMPDIR is.
  ShortTempDir runtime("vcm-");
  auto cm = runtime.path() / "cm";
  standin.set_env("VORREL_APP_SSH_CM", cm.string());
  // The hosts are listed from this file: ssh is told to read it.
  const auto config = standin.home() / ".ssh" / "config";
  fs::create_directories(config.parent_path());
  std::ofstream(config) << "Host box-1\n";
  auto r = spawn({{"sshAlias", "  box-1  "}, {"projectPath", " ~/it's here "}});
  EXPECT_EQ(r["shell"], "ssh box-1");
  EXPECT_EQ(r["cwd"], "~/it's here");
  auto starts = standin.wait_for_events("start", 1, 10s, "ssh");
  ASSERT_EQ(starts.size(), 1u);
  std::string remote =
      "DIR='~/it'\\''s here'; case \"$DIR\" in \"~\"|\"~/\"*) DIR=\"$HOME${DIR#\\~}\" ;; esac; if "
      "[ "
      "-d \"$DIR\" ]; then cd \"$DIR\" || true; fi; exec ${SHELL:-bash} -l";
  nlohmann::json expected = {"-F",
                             config.string(),
                             "-tt",
                             "-o",
                             "BatchMode=yes",
                             "-o",
                             "ConnectTimeout=8",
                             "-o",
                             "PasswordAuthentication=no",
                             "-o",
                             "KbdInteractiveAuthentication=no",
                             "-o",
                             "StrictHostKeyChecking=yes",
                             "-o",
                             "RequestTTY=yes",
                             "-o",
                             "ServerAliveInterval=10",
                             "-o",
                             "ServerAliveCountMax=3",
                             "-o",
                             "ControlMaster=auto",
                             "-o",
                             "ControlPath=" + control_path_for_alias("box-1").string(),
                             "-o",
                             "ControlPersist=yes",
                             "box-1",
                             shell_single_quote(remote)};
  EXPECT_EQ(starts[0]["argv"], expected);
  EXPECT_EQ(remote_shell_command("~/it's here"), remote);
  struct stat st {};
  ASSERT_EQ(::stat(cm.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The stand-in runs the remote command here: the shell starts and answers.
  std::string id = r["sessionId"];
  type(id, "echo remote-$((40+2))\r");
  EXPECT_NE(wait_output(id, "remote-42").find("remote-42"), std::string::npos) << output(id);
}

// A tab whose control folder cannot be made runs its own connection, which still gives up a dead
// network instead of hanging.
TEST_F(TerminalTest, AnSshTabWithoutASharedConnectionStillGivesUpADeadNetwork) {
  ShortTempDir runtime("vcm-");
  std::ofstream(runtime.path() / "file") << "x";
  standin.set_env("VORREL_APP_SSH_CM", (runtime.path() / "file" / "cm").string());
  auto r = spawn({{"sshAlias", "box-1"}});
  auto starts = standin.wait_for_events("start", 1, 10s, "ssh");
  ASSERT_EQ(starts.size(), 1u);
  std::vector<std::string> argv = starts[0]["argv"];
  auto count = [&](const std::string& option) {
    return std::count(argv.begin(), argv.end(), option);
  };
  EXPECT_EQ(count("ControlMaster=auto"), 0);
  EXPECT_EQ(count("ServerAliveInterval=10"), 1);
  EXPECT_EQ(count("ServerAliveCountMax=3"), 1);
}

// SSH tabs against a real sshd on loopback, whose sessions start in the account's own home while
// HOME names another folder: the remote shell must find the folder asked for by itself.
class TerminalSshPeerTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    // sshd allocates a session's terminal only as root: started by another user, it refuses the
    // tab's request for one and the remote shell never prompts.
    if (::geteuid() != 0) GTEST_SKIP() << "sshd gives a session a terminal only when run as root";
    sshd = std::make_unique<vorrel::testing::SshdFixture>();
  }
  std::unique_ptr<vorrel::testing::SshdFixture> sshd;
};

TEST_F(TerminalSshPeerTest, AnSshTabStartsInTheRemoteFolderAskedFor) {
  const auto remote = sshd->remote();
  fs::create_directories(remote / "it's here");
  struct Case {
    std::string asked;
    fs::path dir;
  } cases[] = {{"~/proj", remote / "proj"},
               {"~", remote},
               {"~/it's here", remote / "it's here"},
               {(remote / "proj").string(), remote / "proj"}};
  for (const auto& c : cases) {
    std::string id = spawn({{"sshAlias", "vfix"}, {"projectPath", c.asked}})["sessionId"];
    type(id, "echo \"at:$PWD:end\"\r");
    const auto want = "at:" + c.dir.string() + ":end";
    // the echoed line holds $PWD unexpanded: only the shell's answer matches
    EXPECT_NE(wait_output(id, want, 20s).find(want), std::string::npos) << c.asked << "\n"
                                                                        << output(id);
  }
}

// A tab shares the host's master connection; one opened after that master hung gets a shell
// over a fresh connection instead of waiting on the dead one.
TEST_F(TerminalSshPeerTest, ATabAfterTheSharedConnectionHungOpensAFreshOne) {
  std::string first = spawn({{"sshAlias", "vfix"}, {"projectPath", "~"}})["sessionId"];
  type(first, "echo one-$((1+1))\r");
  ASSERT_NE(wait_output(first, "one-2", 20s).find("one-2"), std::string::npos) << output(first);
  const int master = sshd->master_pid("vfix");
  ASSERT_GT(master, 0);
  ASSERT_EQ(::kill(master, SIGSTOP), 0);
  std::string second = spawn({{"sshAlias", "vfix"}, {"projectPath", "~"}})["sessionId"];
  type(second, "echo two-$((1+2))\r");
  EXPECT_NE(wait_output(second, "two-3", 20s).find("two-3"), std::string::npos) << output(second);
  ::kill(master, SIGKILL);  // stopped, it would outlive the fixture
  sshd->kill_leftover_ssh();
}

TEST_F(TerminalTest, AnUnsafeControlFolderTurnsConnectionSharingOff) {
  ShortTempDir runtime("vcm-");
  auto cm = runtime.path() / "open-cm";
  fs::create_directories(cm);
  fs::permissions(cm, fs::perms::all);
  standin.set_env("VORREL_APP_SSH_CM", cm.string());
  auto refused = ensure_ssh_control_dir();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Could not create SSH control dir: ", 0), 0u) << refused.error();
  if (::geteuid() == 0) {
    auto foreign = runtime.path() / "foreign";
    fs::create_directories(foreign);
    fs::permissions(foreign, fs::perms::owner_all);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    standin.set_env("VORREL_APP_SSH_CM", foreign.string());
    EXPECT_FALSE(ensure_ssh_control_dir());
    standin.set_env("VORREL_APP_SSH_CM", cm.string());
  }
  spawn({{"sshAlias", "box"}});
  auto starts = standin.wait_for_events("start", 1, 10s, "ssh");
  ASSERT_EQ(starts.size(), 1u);
  for (const auto& arg : starts[0]["argv"])
    EXPECT_EQ(arg.get<std::string>().find("Control"), std::string::npos) << arg;
  EXPECT_EQ(starts[0]["argv"][starts[0]["argv"].size() - 2], "box");
}

TEST_F(TerminalTest, AProjectFolderIsTheLocalWorkingFolderOnlyWhenItIsAFolder) {
  auto dir = standin.root() / "proj";
  fs::create_directories(dir);
  auto file = standin.write_file("plain.txt", "x");
  struct Case {
    std::string project;
    fs::path cwd;
  } cases[] = {{" " + dir.string() + " ", dir},
               {file.string(), standin.home()},
               {(standin.root() / "missing").string(), standin.home()}};
  for (const auto& c : cases) EXPECT_EQ(spawn({{"projectPath", c.project}})["cwd"], c.cwd.string());
}

TEST_F(TerminalTest, PathExistsManyKeepsExistingEntriesAsGiven) {
  auto file = standin.write_file("a file.txt", "x");
  auto link = standin.root() / "broken";
  fs::create_symlink(standin.root() / "nowhere", link);
  std::string spaced = " " + file.string() + " ";
  auto got = call("path_exists_many", {{"paths",
                                        {"   ", spaced, (standin.root() / "missing").string(),
                                         link.string(), file.string(), spaced}}});
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ((*got)["existing"], commands::Json({spaced, file.string(), spaced}));
  EXPECT_EQ((*call("path_exists_many", {{"paths", commands::Json::array()}}))["existing"],
            commands::Json::array());
}

TEST_F(TerminalTest, ABurstLeavesInLargeEventsAndNoByteIsLost) {
  std::string id = spawn()["sessionId"];
  type(id, "head -c 60000 /dev/zero | tr '\\0' a; echo; echo burst-$((1+1))\r");
  auto out = wait_output(id, "burst-2\r\n");
  EXPECT_NE(out.find(std::string(60000, 'a')), std::string::npos);
  auto events = data_events(id);
  std::size_t small_in_burst = 0;
  for (const auto& e : events) {
    auto data = e.payload["data"].get<std::string>();
    if (data.find("aaaa") != std::string::npos && data.size() < 4096) ++small_in_burst;
  }
  EXPECT_LE(small_in_burst, 2u) << "the burst was not coalesced";
}

}  // namespace
}  // namespace vorrel::pty_host::testing
