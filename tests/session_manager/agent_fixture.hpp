// A fixture for suites that put real stand-in agent processes into a session manager: runs
// coroutines on a small runtime, spawns agents, collects events and counts the agent processes
// this test process still has.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "acp_client/child_watch.hpp"
#include "acp_client/connection.hpp"
#include "acp_client/spawn.hpp"
#include "core/app.hpp"
#include "session_manager/registry/manager.hpp"
#include "support/proc_files.hpp"
#include "support/session_harness.hpp"
#include "support/standin_env.hpp"

namespace vorrel::session_manager::testing_support {

using namespace std::chrono_literals;

// Live (not zombie) children of this process, read from /proc.
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (auto* entry = ::readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    // Empty when the process ended between the listing and the read: it is no child any more.
    const std::string stat = vorrel::testing::proc_text(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid() && state != 'Z') out.push_back(pid);
  }
  ::closedir(dir);
  return out;
}

// The children now that were not among `before`: those a test started and left. Children of
// earlier tests that end meanwhile are not counted, so a comparison of the whole lists would
// wait for them in vain.
inline std::vector<pid_t> children_beyond(const std::vector<pid_t>& before) {
  std::vector<pid_t> out;
  for (const pid_t pid : child_processes())
    if (std::find(before.begin(), before.end(), pid) == before.end()) out.push_back(pid);
  return out;
}

using vorrel::testing::eventually;

// The children still there, with their command lines, for the failure message.
inline std::string describe_children() {
  std::string out;
  for (const pid_t pid : child_processes()) {
    std::string line = vorrel::testing::proc_text(pid, "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    out += "\n  " + std::to_string(pid) + ": " + line;
  }
  return out;
}

inline bool process_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class AgentFixture : public vorrel::testing::StandinTest, public vorrel::testing::SessionHarness {
 protected:
  void SetUp() override { states.manage(manager); }
  void TearDown() override {
    run(manager->stop_all_agents());
    EXPECT_TRUE(eventually([] { return child_processes().empty(); }))
        << "agent processes left over: " << describe_children();
  }

  struct Agent {
    AgentHandle handle;
    pid_t pid = -1;
  };
  Agent spawn_agent() {
    auto spawned = run(acp_client::spawn_agent(
        runtime.executor(), (vorrel::testing::standins_dir() / "vorrel").string(),
        standin.root().string(), {}, {}));
    if (!spawned) throw std::runtime_error(spawned.error().message);
    receivers.push_back(std::move(spawned->events));
    return {spawned->connection, *spawned->connection->child().pid()};
  }

  SessionRecord record(const std::string& id, const Agent& agent, std::string key) {
    store::SessionMeta row;
    row.id = id;
    row.agent_session_id = "agent-" + id;
    auto r = SessionRecord::for_row(row);
    r.agent = agent.handle;
    r.process_key = std::move(key);
    r.state = TurnState::Ready;
    return r;
  }
  ParkedAgent parked(const std::string& id, const Agent& agent, std::string key) {
    ParkedAgent p;
    p.session_id = id;
    p.meta.id = id;
    p.process_key = std::move(key);
    p.agent = agent.handle;
    return p;
  }
  void put_background(SessionRecord r) {
    const std::string id = r.session_id;
    (void)manager->put_background(std::move(r));
  }
  void put_parked(ParkedAgent p) {
    const std::string id = p.session_id;
    manager->with_parked([&](ParkedAgents& pa) { pa.insert(id, std::move(p)); });
  }
  bool is_parked(const std::string& id) {
    return manager->with_parked([&](ParkedAgents& p) { return p.entries.contains(id); });
  }

  std::vector<acp_client::EventReceiver> receivers;
};

}  // namespace vorrel::session_manager::testing_support
