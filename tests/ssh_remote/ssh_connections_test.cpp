// The connections the application makes to a real sshd: where the shared sockets live, that
// every master it opened ends, that each ssh run reads the configuration the hosts were listed
// from, and what the user is told about a host key that is not known or has changed.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pty_host/pty.hpp"
#include "pty_host/ssh_options.hpp"
#include "ssh_remote/acp_run.hpp"
#include "ssh_remote/config.hpp"
#include "ssh_remote/fs_sessions.hpp"
#include "ssh_remote/masters.hpp"
#include "support/eventually.hpp"
#include "support/sshd_masters.hpp"
#include "terminal/short_temp_dir.hpp"

namespace vorrel::ssh_remote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using vorrel::testing::eventually;

std::vector<fs::path> sockets_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_socket(it->symlink_status())) out.push_back(it->path());
  return out;
}

class SshConnectionsPeerTest : public testing::SshdMastersSuite {
 protected:
  bool no_connection_left() const {
    return eventually([&] { return sshd->ssh_processes_using_cm().empty(); });
  }
};

TEST_F(SshConnectionsPeerTest, SharedSocketsFitWhateverTheHomeAndAlias) {
  // A home of 45 characters and more: sockets below it overflowed the socket address.
  const auto home = sshd->home().parent_path() / std::string(45, 'h');
  fs::create_directories(home);
  fs::create_directory_symlink(sshd->home() / ".ssh", home / ".ssh");
  // Short enough for the sockets whatever TMPDIR is, as a runtime folder is.
  const pty_host::testing::ShortTempDir runtime_dir("rt-");
  const auto& runtime = runtime_dir.path();
  testing::ScopedEnv env;
  env.set("HOME", home.string());
  env.unset("VORREL_APP_SSH_CM");
  env.unset("XDG_CACHE_HOME");
  env.set("XDG_RUNTIME_DIR", runtime.string());
  const auto ran = acp_run::run_ssh("census-box", "echo shared", 20, true);
  ASSERT_TRUE(ran.has_value()) << acp_run::ssh_error_text(ran.error());
  EXPECT_TRUE(ran->success) << ran->err;
  EXPECT_EQ(ran->out, "shared\n");
  const auto sockets = sockets_in(runtime / "vorrel-ssh");
  ASSERT_EQ(sockets.size(), 1u) << "the run became the host's master";
  EXPECT_EQ(sockets[0].filename().string().size(), pty_host::kControlNameBytes);
  EXPECT_EQ(masters::end_all_masters().asked, 1u);
  EXPECT_TRUE(sockets_in(runtime / "vorrel-ssh").empty());
  fs::remove_all(home);
}

TEST_F(SshConnectionsPeerTest, AWatchAfterASharedRunLeavesNoConnectionBehind) {
  const auto listed =
      core::records::to_json<nlohmann::json>(fs_sessions::list_dir("vfix", std::nullopt));
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  const auto started = acp_run::watch_start("vfix");
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(started->ok) << core::records::to_json<nlohmann::json>(*started).dump();
  EXPECT_EQ(sockets_in(sshd->cm()).size(), 1u);
  const auto stopped = acp_run::watch_stop("vfix");
  ASSERT_TRUE(stopped.has_value());
  EXPECT_FALSE(stopped->watching);
  EXPECT_TRUE(no_connection_left()) << "ssh still running: " << sshd->ssh_processes_using_cm()[0];
}

TEST_F(SshConnectionsPeerTest, EveryMasterEndsAndSocketsWithoutOneAreRemoved) {
  for (const auto* alias : {"vfix", "census-box", "vfix-inc"})
    ASSERT_TRUE(acp_run::run_ssh(alias, "true", 20, true).has_value()) << alias;
  // A socket nobody listens on, as a master killed with the machine leaves it.
  const auto stale = sshd->cm() / "0123456789abcdef0123456789abcdef01234567";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // A master for each alias, also for two that name one host.
  ASSERT_EQ(sockets_in(sshd->cm()).size(), 4u) << "a master for each of the three aliases";

  const auto ended = masters::end_all_masters();
  EXPECT_EQ(ended.asked, 3u);
  EXPECT_EQ(ended.removed, 4u);
  EXPECT_TRUE(sockets_in(sshd->cm()).empty());
  EXPECT_TRUE(no_connection_left());
  EXPECT_FALSE(sshd->master_running("vfix"));
}

// A socket of the control folder that something other than a master listens on (another
// program's, or a master too busy to answer): ssh's exit request fails on it, and the socket is
// still in use, so it stays.
TEST_F(SshConnectionsPeerTest, ASocketStillListenedOnStaysWhenItsMasterCannotBeAsked) {
  const auto path = sshd->cm() / "fedcba9876543210fedcba9876543210fedcba98";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 8), 0);
  // Every connection is taken and closed at once: no reply to ssh's hello.
  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread listener([&] {
    while (!done) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (const int c = ::accept(fd, nullptr, nullptr); c >= 0) {
        ++accepted;
        ::close(c);
      }
    }
  });

  const auto ended = masters::end_all_masters(std::chrono::seconds(5));
  done = true;
  listener.join();
  EXPECT_EQ(ended.asked, 0u);
  EXPECT_EQ(ended.removed, 0u);
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(path))) << "a socket in use was removed";
  // ssh itself was asked, and reached the listener.
  const auto runs = sshd->runs();
  EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](const testing::SshRun& run) {
    const auto& a = run.args;
    return std::find(a.begin(), a.end(), "exit") != a.end() &&
           std::find(a.begin(), a.end(), "ControlPath=" + path.string()) != a.end();
  }));
  EXPECT_GE(accepted.load(), 1);
  ::close(fd);
  fs::remove(path);
}

TEST_F(SshConnectionsPeerTest, EveryRunNamesTheListedConfiguration) {
  // ssh itself would read the account's own ~/.ssh/config, which does not know these hosts.
  const auto config = (sshd->home() / ".ssh" / "config").string();
  ASSERT_EQ(core::records::to_json<nlohmann::json>(config::list_hosts())["configPath"], config);
  EXPECT_EQ(core::records::to_json<nlohmann::json>(config::test_host("vfix-inc"))["ok"], true);
  EXPECT_TRUE(acp_run::run_ssh("vfix-inc", "true", 20, true)->success);
  EXPECT_TRUE(acp_run::watch_start("vfix-inc")->ok);
  EXPECT_TRUE(acp_run::watch_stop("vfix-inc")->ok);
  const auto runs = sshd->runs();
  ASSERT_GE(runs.size(), 4u);
  for (const auto& run : runs) {
    ASSERT_GE(run.args.size(), 2u);
    EXPECT_EQ(run.args[0], "-F");
    EXPECT_EQ(run.args[1], config);
  }
  EXPECT_TRUE(no_connection_left());
}

// Reads the terminal until `text` shows or the deadline passes; everything read so far.
std::string read_until(int fd, std::string_view text, std::string& seen) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    const auto n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

TEST_F(SshConnectionsPeerTest, AnUnknownKeyIsAcceptedOnceInATerminalAndThenTheTestPasses) {
  const auto known = sshd->home() / ".ssh" / "known_hosts_first";
  std::ofstream(known, std::ios::trunc).close();
  const auto first = core::records::to_json<nlohmann::json>(config::test_host("vfix-first"));
  EXPECT_EQ(first["ok"], false);
  EXPECT_EQ(first["errorCode"], "host_key");
  EXPECT_EQ(first["hostKeyChanged"], false);
  const std::string error = first["error"];
  EXPECT_NE(error.find("No ED25519 host key is known for [127.0.0.1]:"), std::string::npos);
  EXPECT_TRUE(error.ends_with("Host key verification failed.")) << error;
  // This process's account home is not the test home: the command names the file.
  const std::string accept = first["acceptKeyCmd"];
  EXPECT_EQ(accept, "ssh -F '" + (sshd->home() / ".ssh" / "config").string() + "' vfix-first");

  // The command as a user runs it in a local terminal tab: ssh shows the fingerprint and asks.
  auto pty = pty_host::open_pty(120, 40);
  ASSERT_TRUE(pty.has_value()) << pty.error();
  const auto pid =
      pty_host::spawn_on_pty({"/bin/sh", {"-c", accept}, {}, std::nullopt}, pty->slave.get());
  ASSERT_TRUE(pid.has_value()) << pid.error();
  pty->slave.reset();
  std::string seen;
  read_until(pty->master.get(), "(yes/no/[fingerprint])?", seen);
  ASSERT_NE(seen.find("SHA256:"), std::string::npos) << seen;
  ASSERT_EQ(::write(pty->master.get(), "yes\n", 4), 4);
  ASSERT_TRUE(eventually([&] { return fs::file_size(known) > 0; })) << seen;
  ASSERT_EQ(::write(pty->master.get(), "exit\n", 5), 5);
  EXPECT_TRUE(pty_host::wait_exit_code(*pid).has_value());

  const auto again = core::records::to_json<nlohmann::json>(config::test_host("vfix-first"));
  EXPECT_EQ(again["ok"], true) << again.dump();
  EXPECT_FALSE(again.contains("acceptKeyCmd"));
}

TEST_F(SshConnectionsPeerTest, AChangedKeyIsShownWholeAndNothingConnects) {
  const auto answer = core::records::to_json<nlohmann::json>(config::test_host("vfix-changed"));
  EXPECT_EQ(answer["errorCode"], "host_key");
  EXPECT_EQ(answer["hostKeyChanged"], true);
  EXPECT_FALSE(answer.contains("acceptKeyCmd")) << "logging in by hand would not fix it";
  const std::string error = answer["error"];
  EXPECT_TRUE(error.starts_with("@@@@")) << error;
  for (const auto* part : {"REMOTE HOST IDENTIFICATION HAS CHANGED!", "SHA256:", "ssh-keygen -f",
                           "Host key verification failed."})
    EXPECT_NE(error.find(part), std::string::npos) << part;
  EXPECT_GT(error.size(), 240u);
  EXPECT_EQ(error.find('\r'), std::string::npos);

  const auto marker = sshd->remote() / "changed-host-reached";
  const auto ran = acp_run::run_ssh("vfix-changed", "touch " + marker.string(), 20, true);
  ASSERT_TRUE(ran.has_value());
  EXPECT_FALSE(ran->success);
  const auto watch = acp_run::watch_start("vfix-changed");
  EXPECT_EQ(watch->error_code, "host_key");
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(sockets_in(sshd->cm()).empty());
}

// The host's key changes while a shared connection opened with the old key is up: once a
// connection of its own sees the change, the shared one ends and nothing more goes over it.
TEST_F(SshConnectionsPeerTest, AChangedKeyEndsTheSharedConnectionOpenedBeforeIt) {
  const auto known = sshd->home() / ".ssh" / "known_hosts_first";
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ofstream(known, std::ios::trunc) << read(sshd->home() / ".ssh" / "known_hosts");
  ASSERT_TRUE(acp_run::run_ssh("vfix-first", "true", 20, true).value().success);
  ASSERT_TRUE(sshd->master_running("vfix-first"));

  std::ofstream(known, std::ios::trunc) << read(sshd->home() / ".ssh" / "known_hosts_changed");
  const auto answer = core::records::to_json<nlohmann::json>(config::test_host("vfix-first"));
  EXPECT_EQ(answer["hostKeyChanged"], true) << answer.dump();
  EXPECT_TRUE(eventually([&] { return !sshd->master_running("vfix-first"); }));
  const auto marker = sshd->remote() / "reached-after-change";
  const auto ran = acp_run::run_ssh("vfix-first", "touch " + marker.string(), 20, true);
  ASSERT_TRUE(ran.has_value());
  EXPECT_FALSE(ran->success);
  EXPECT_FALSE(fs::exists(marker));
  std::ofstream(known, std::ios::trunc).close();
}

}  // namespace
}  // namespace vorrel::ssh_remote
