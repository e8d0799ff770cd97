#pragma once
// A real sshd on loopback for the remote-workspace tests (tests/fixtures/ssh/sshd_fixture.py):
// the test HOME, PATH with the argv-recording ssh wrapper first, the control folder and a data
// root are set for the whole suite; the recorded runs are read back from the wrapper's log.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process.hpp"
#include "pty_host/ssh_options.hpp"
#include "support/child_stop.hpp"
#include "support/eventually.hpp"
#include "support/standin_env.hpp"

namespace vorrel::testing {

struct SshRun {
  int pid = 0;
  std::vector<std::string> args;
};

class SshdFixture {
 public:
  SshdFixture() {
    // Sockets live under the root: keep it short.
    char tmpl[] = "/tmp/vssh-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("sshd fixture: no temporary folder");
    root_ = tmpl;
    core::process::Command cmd;
    cmd.program = python_program();
    cmd.args = {(standins_dir().parent_path() / "fixtures" / "ssh" / "sshd_fixture.py").string(),
                root_.string()};
    // Outside the supervisor, with only its group ended with the test: a host the test forks
    // inherits the test's list of supervised children, and its exit would end the server too.
    auto child = core::process::spawn(cmd, {.in = core::process::Stdio::Null,
                                            .out = core::process::Stdio::Null,
                                            .err = core::process::Stdio::Inherit,
                                            .end_group_with_parent = true,
                                            .supervise = false});
    if (!child) throw std::runtime_error("sshd fixture: " + child.error());
    child_ = std::make_unique<core::process::Child>(std::move(*child));
    const auto ready = root_ / "fixture.json";
    (void)vorrel::testing::eventually([&] { return std::filesystem::exists(ready); });
    std::ifstream in(ready);
    info_ = nlohmann::json::parse(in, nullptr, false);
    if (!info_.is_object()) throw std::runtime_error("sshd fixture did not start");
    env_.set("HOME", home().string());
    env_.set("PATH", info_["bin"].get<std::string>() + ":" +
                         (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
    env_.set("VORREL_APP_SSH_CM", cm().string());
    env_.set("VORREL_APP_HOME", (root_ / "data").string());
    env_.unset("XDG_DATA_HOME");
  }
  ~SshdFixture() {
    env_.restore();
    if (child_) (void)vorrel::testing::stop_child(*child_);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  std::filesystem::path home() const { return info_["home"].get<std::string>(); }
  std::filesystem::path remote() const { return info_["remote"].get<std::string>(); }
  std::filesystem::path cm() const { return info_["cm"].get<std::string>(); }
  // First on the PATH of the host's sessions, and empty: a program put there is what they run.
  std::filesystem::path remote_bin() const { return info_["remoteBin"].get<std::string>(); }
  int port() const { return info_["port"].get<int>(); }
  // Why no session of this user gets in (sshd run by another user than root logs in only that
  // user, and not at all when its account is locked or has no shell); empty when one does.
  std::string refused() const { return info_.value("refused", std::string()); }

  // Every ssh run recorded so far.
  std::vector<SshRun> runs() const {
    std::ifstream in(info_["log"].get<std::string>(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const auto text = buf.str();
    std::vector<SshRun> out;
    std::size_t at = 0;
    while (at < text.size()) {
      const auto end = text.find("\x1e\n", at);
      if (end == std::string::npos) break;
      SshRun run;
      std::size_t p = at;
      bool first = true;
      while (p < end) {
        const auto nul = text.find('\0', p);
        auto field = text.substr(p, nul - p);
        if (first)
          run.pid = std::stoi(field);
        else
          run.args.push_back(std::move(field));
        first = false;
        p = nul + 1;
      }
      out.push_back(std::move(run));
      at = end + 2;
    }
    return out;
  }

  // The ssh processes still running whose command line names the control folder: the masters
  // and the runs that share them.
  std::vector<int> ssh_processes_using_cm() const {
    std::vector<int> out;
    const auto needle = cm().string();
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
      const auto name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream in(it->path() / "cmdline", std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      const auto cmdline = buf.str();
      if (cmdline.rfind("/usr/bin/ssh", 0) != 0 && cmdline.rfind("ssh", 0) != 0) continue;
      if (cmdline.find(needle) != std::string::npos) out.push_back(std::stoi(name));
    }
    return out;
  }

  // The process id of the alias's master, as `ssh -O check` names it; 0 when none answers.
  int master_pid(const std::string& alias) const {
    core::process::Command cmd;
    cmd.program = "/usr/bin/ssh";
    cmd.args = {"-F", (home() / ".ssh" / "config").string(),
                "-O", "check",
                "-o", "ControlPath=" + pty_host::control_path_for_alias(alias).string(),
                alias};
    core::process::RunOptions o;
    o.deadline = std::chrono::seconds(5);
    const auto ran = core::process::run(cmd, o);
    if (!ran || !ran->success()) return 0;
    const auto at = ran->err.find("pid=");
    return at == std::string::npos ? 0 : std::atoi(ran->err.c_str() + at + 4);
  }

  // Ends the ssh processes a test left behind with the control folder on their command line.
  void kill_leftover_ssh() const {
    for (int pid : ssh_processes_using_cm()) ::kill(pid, SIGKILL);
  }

  // `ssh -O check` against the alias's socket, as a user would run it.
  bool master_running(const std::string& alias) const {
    core::process::Command cmd;
    cmd.program = "/usr/bin/ssh";
    cmd.args = {"-F", (home() / ".ssh" / "config").string(),
                "-O", "check",
                "-o", "ControlPath=" + pty_host::control_path_for_alias(alias).string(),
                alias};
    core::process::RunOptions o;
    o.deadline = std::chrono::seconds(5);
    const auto ran = core::process::run(cmd, o);
    return ran && ran->success();
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<core::process::Child> child_;
  nlohmann::json info_;
  ScopedEnv env_;
};

// A suite that shares one sshd among its tests; they skip, saying why, when the user running
// them cannot log in to it. A suite's own SetUp calls this one first and returns if skipped.
class SshdSuite : public ::testing::Test {
 protected:
  void SetUp() override {
    if (sshd && !sshd->refused().empty()) GTEST_SKIP() << sshd->refused();
    if (sshd) runs_before_ = sshd->runs().size();
  }
  // The ssh runs of this test alone: the server and its record of runs serve the whole suite,
  // whose tests run in any order.
  std::vector<SshRun> test_runs() const {
    auto runs = sshd->runs();
    runs.erase(runs.begin(),
               runs.begin() + static_cast<std::ptrdiff_t>(std::min(runs_before_, runs.size())));
    return runs;
  }
  static void SetUpTestSuite() { sshd = new SshdFixture(); }
  static void TearDownTestSuite() {
    delete sshd;
    sshd = nullptr;
  }
  inline static SshdFixture* sshd = nullptr;

 private:
  std::size_t runs_before_ = 0;
};

}  // namespace vorrel::testing
