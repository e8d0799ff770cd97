// Against a real sshd on loopback: each alias has a shared connection of its own, and an agent
// run on the host ends with its connection, however the client went.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acp_client/remote.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/masters.hpp"
#include "support/eventually.hpp"
#include "support/proc_files.hpp"
#include "support/sshd_masters.hpp"

namespace vorrel::ssh_remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vorrel::testing::eventually;
using vorrel::testing::process_alive;

class SshAliasPeerTest : public testing::SshdMastersSuite {};

// "vfix" and "vfix-unknown" name one account on one host; the second's known hosts are empty,
// so plain ssh refuses it. Riding the first one's connection, it would answer.
TEST_F(SshAliasPeerTest, ASecondAliasOfTheSameHostGetsAConnectionOfItsOwn) {
  const auto first = acp_run::run_ssh("vfix", "echo first", 20, true);
  ASSERT_TRUE(first.has_value()) << acp_run::ssh_error_text(first.error());
  ASSERT_TRUE(first->success) << first->err;
  ASSERT_TRUE(sshd->master_running("vfix")) << "the shared run became the alias's master";

  const auto unknown = acp_run::run_ssh("vfix-unknown", "echo second", 20, true);
  ASSERT_TRUE(unknown.has_value()) << acp_run::ssh_error_text(unknown.error());
  EXPECT_FALSE(unknown->success) << "it rode the first alias's connection";
  EXPECT_EQ(unknown->out, "");
  EXPECT_NE(unknown->err.find("Host key verification failed"), std::string::npos) << unknown->err;

  // One whose settings hold gets a master beside the first one's.
  const auto other = acp_run::run_ssh("census-box", "echo third", 20, true);
  ASSERT_TRUE(other.has_value()) << acp_run::ssh_error_text(other.error());
  EXPECT_TRUE(other->success) << other->err;
  EXPECT_EQ(other->out, "third\n");
  EXPECT_TRUE(sshd->master_running("census-box"));
  EXPECT_TRUE(sshd->master_running("vfix"));
  EXPECT_NE(sshd->master_pid("census-box"), sshd->master_pid("vfix"));
  EXPECT_EQ(masters::end_all_masters().asked, 2u);
}

class SshAgentEndPeerTest : public testing::SshdMastersSuite {
 protected:
  // The ssh command an agent of this chat is run with, sharing or not.
  core::process::Command ssh_running(const std::string& remote_text, bool share) const {
    auto cmd = acp_run::ssh_child_command("/usr/bin/ssh");
    acp_run::push_batch_options(cmd.args);
    if (share) acp_run::push_control_options(cmd.args, "vfix", "auto");
    cmd.args.emplace_back("vfix");
    cmd.args.push_back(pty_host::shell_single_quote(remote_text));
    return cmd;
  }
};

// An agent deaf to the end of its input, ignoring the hang-up and termination signals, with a
// child in its group and a grandchild that left for a session of its own (a dev server sent to
// the background), deaf too. Their ids go to `pids` on the host (this machine).
std::string deaf_agent(const fs::path& pids) {
  const auto p = pids.string();
  return "trap '' TERM HUP INT PIPE\nsleep 3600 &\ng=$!\n"
         "( setsid sh -c \"trap '' TERM HUP INT PIPE; exec sleep 3600\" </dev/null >/dev/null "
         "2>&1 & echo $! > '" +
         p + ".s' )\necho \"$$ $g $(cat '" + p + ".s')\" > '" + p + ".t' && mv '" + p + ".t' '" +
         p + "'\nwhile :; do sleep 1; done\n";
}

// The agent, its group child and its grandchild, once the agent wrote them.
std::vector<pid_t> read_pids(const fs::path& file) {
  std::vector<pid_t> pids(3, 0);
  (void)eventually([&] {
    std::ifstream in(file);
    return static_cast<bool>(in >> pids[0] >> pids[1] >> pids[2]) && pids[0] > 1 && pids[1] > 1 &&
           pids[2] > 1;
  });
  return pids;
}

// The client killed (a restart of the chat's agent, the application's exit or its kill): the
// agent on the host, its group and what left it end too, with a connection of its own or a shared
// one.
TEST_F(SshAgentEndPeerTest, ADeafAgentEndsWhenItsClientIsKilled) {
  for (const bool share : {false, true}) {
    const auto pids_file = sshd->remote() / ("deaf-" + std::to_string(share));
    const auto script = sshd->remote() / "deaf.sh";
    std::ofstream(script) << deaf_agent(pids_file);
    auto ssh = core::process::spawn(
        ssh_running(acp_client::run_until_input_ends("/bin/sh '" + script.string() + "'"), share),
        {.keep_descendants = share});
    ASSERT_TRUE(ssh) << ssh.error();
    const auto family = read_pids(pids_file);
    ASSERT_GT(family[0], 0) << "the agent never ran";
    // Its pid is written before it has made its session: that is waited for.
    EXPECT_TRUE(eventually([&] {
      const pid_t sid = ::getsid(family[2]);
      return sid > 0 && sid != ::getsid(family[0]);
    })) << "the grandchild did not leave";
    ssh->kill_group(SIGKILL);
    ssh->wait();
    for (pid_t pid : family) {
      EXPECT_TRUE(eventually([&] { return !process_alive(pid); }, 30s))
          << pid << " outlived its connection (shared: " << share << ")";
      if (process_alive(pid)) ::kill(pid, SIGKILL);  // started by this test
    }
  }
}

// The real launch script: the agent found on the host is run the same way.
TEST_F(SshAgentEndPeerTest, TheLaunchedAgentEndsWhenItsClientIsKilled) {
  const auto bin = sshd->remote() / ".vorrel" / "bin" / "vorrel";
  const auto saved = fs::read_symlink(bin);
  const auto pids_file = sshd->remote() / "launched";
  fs::remove(bin);
  std::ofstream(bin) << "#!/bin/sh\n[ \"$2\" = leader ] && exit 0\n" << deaf_agent(pids_file);
  fs::permissions(bin, fs::perms::owner_all);
  auto cmd = acp_client::build_ssh_command("/usr/bin/ssh", "vfix", "", {"agent", "stdio"});
  ASSERT_TRUE(cmd);
  auto ssh = core::process::spawn(*cmd, {.keep_descendants = true});
  ASSERT_TRUE(ssh) << ssh.error();
  const auto family = read_pids(pids_file);
  EXPECT_GT(family[0], 0) << "the agent never ran";
  ssh->kill_group(SIGKILL);
  ssh->wait();
  for (pid_t pid : family) {
    EXPECT_TRUE(pid == 0 || eventually([&] { return !process_alive(pid); }, 30s))
        << pid << " outlived its connection";
    if (pid > 0 && process_alive(pid)) ::kill(pid, SIGKILL);  // started by this test
  }
  fs::remove(bin);
  fs::create_symlink(saved, bin);
}

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1 || ::read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

// What an agent that listens sees: the connection's input, its end, and the agent's own end
// reaching the client, also while the client's input stays open.
TEST_F(SshAgentEndPeerTest, AnAgentThatListensGetsItsInputItsEndAndEndsTheClient) {
  auto echo = core::process::spawn(ssh_running(acp_client::run_until_input_ends("cat"), true),
                                   {.keep_descendants = true});
  ASSERT_TRUE(echo) << echo.error();
  ASSERT_EQ(::write(echo->stdin_fd(), "ping\n", 5), 5);
  EXPECT_EQ(read_line(echo->stdout_fd()), "ping\n");
  echo->close_stdin();
  ASSERT_TRUE(eventually([&] { return echo->has_ended(); }, 30s)) << "the end of input was lost";
  EXPECT_EQ(echo->wait().first, 0);

  // One that ends by itself, leaving a grandchild in a session of its own: that ends with it.
  const auto left_file = sshd->remote() / "left";
  const auto script = sshd->remote() / "leaving.sh";
  std::ofstream(script) << "( setsid sleep 3600 </dev/null >/dev/null 2>&1 & echo $! > '"
                        << left_file.string() << ".t' && mv '" << left_file.string() << ".t' '"
                        << left_file.string() << "' )\nexit 5\n";
  auto ending = core::process::spawn(
      ssh_running(acp_client::run_until_input_ends("/bin/sh '" + script.string() + "'"), true),
      {.keep_descendants = true});
  ASSERT_TRUE(ending) << ending.error();
  ASSERT_TRUE(eventually([&] { return ending->has_ended(); }, 30s))
      << "the agent's end did not reach the client";
  EXPECT_EQ(ending->wait().first, 5);
  pid_t left = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(left_file);
    return static_cast<bool>(in >> left) && left > 1;
  }));
  EXPECT_TRUE(eventually([&] { return !process_alive(left); }, 30s)) << "what it left lives on";
  if (process_alive(left)) ::kill(left, SIGKILL);  // started by this test
}

}  // namespace
}  // namespace vorrel::ssh_remote
