// Chat turns across the bridge's end: a stop ends the agent of a turn in flight, and the next
// start tells the chat of every turn that a stop or a dead host cut short that it was
// interrupted, exactly once.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/process.hpp"
#include "core/process_identity.hpp"
#include "remote_im/bridge_fixture.hpp"
#include "remote_im/turn_records.hpp"
#include "support/proc_files.hpp"

namespace vorrel::remote_im::testing {
namespace {

using core::json::Json;
namespace fs = std::filesystem;

constexpr std::string_view kInterrupted =
    "Error: turn interrupted: the app stopped before the agent replied; send the message again";

class BridgeTurnsTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    const auto project = standin.root() / "alpha";
    fs::create_directories(project);
    standin.write_file(
        standin.data_root().lexically_relative(standin.root()) / "projects.json",
        Json::array(
            {Json{{"id", "p1"}, {"name", "Alpha"}, {"path", project.string()}, {"trusted", true}}})
            .dump());
    store({instance("bot", "testkind", "u1")}, {{"bot", {{"token", "t"}}}});
  }

  void start() { ASSERT_TRUE(im_commands::bridge_start_command({state_}).has_value()); }

  // The way the host ends the bridge when it quits.
  void stop() { im_commands::stop_at_exit(*state_); }

  std::size_t count(std::string_view chat, std::string_view text) const {
    std::size_t n = 0;
    for (const auto& c : channel_.calls())
      if (c.chat == chat && c.text == text) ++n;
    return n;
  }

  std::size_t count_containing(std::string_view chat, std::string_view part) const {
    std::size_t n = 0;
    for (const auto& c : channel_.calls())
      if (c.chat == chat && c.text.find(part) != std::string::npos) ++n;
    return n;
  }

  static std::vector<Json> records() {
    std::ifstream in(turn_records::records_path());
    if (!in) return {};
    std::stringstream s;
    s << in.rdbuf();
    auto parsed = Json::parse(s.str(), nullptr, false);
    if (!parsed.is_object() || !parsed["turns"].is_array()) return {};
    return parsed["turns"].get<std::vector<Json>>();
  }

  // The agent runs of turns (not the version probe), in order.
  std::vector<Json> agent_runs() const {
    std::vector<Json> out;
    for (const auto& e : standin.events("start"))
      if (!e["argv"].empty() && e["argv"][0] == "-p") out.push_back(e);
    return out;
  }

  static bool alive(pid_t pid) { return vorrel::testing::process_alive(pid); }
};

TEST_F(BridgeTurnsTest, StoppingTheBridgeEndsAStalledAgentAndTheNextStartSaysSo) {
  // The agent takes the prompt and then works on for an hour without a word.
  standin.write_config(
      {{"vorrel",
        {{"commands", Json::array({{{"prefix", Json::array({"-p"})}, {"hang", true}}})}}}});
  start();
  push(ImChannel::message("build it", "u1", "c1", "bot", "testkind"));
  ASSERT_TRUE(eventually([&] { return !agent_runs().empty() && count("c1", "Working…") == 1; }));
  const pid_t agent = agent_runs().front()["pid"].get<pid_t>();
  ASSERT_TRUE(alive(agent));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records().front()["chatId"], "c1");
  // The agent leads a process group of its own, which is on record while the turn runs.
  ASSERT_TRUE(eventually([&] { return records().front().contains("agentGroups"); }));
  EXPECT_EQ(records().front()["agentGroups"][0]["pgid"], agent);

  stop();
  EXPECT_TRUE(eventually([&] { return !alive(agent); })) << "the agent outlived the bridge";
  // Its chat never got an answer, so the turn stays on record for the next start.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(count("c1", std::string(kInterrupted)), 0u);

  start();
  ASSERT_TRUE(eventually([&] { return count("c1", std::string(kInterrupted)) == 1; }))
      << ::testing::PrintToString(channel_.texts());
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(agent_runs().size(), 1u);
}

TEST_F(BridgeTurnsTest, ATurnLeftByADeadHostIsAnsweredOnceAsInterrupted) {
  // What a host killed in the middle of two turns leaves behind: one of this instance, one of an
  // instance that is no longer set up.
  auto left = [](std::string id, std::string instance, std::string chat) {
    return Json{{"id", id},
                {"channel", "testkind"},
                {"instanceId", instance},
                {"chatId", chat},
                {"messageId", "m7"},
                {"senderId", "u1"},
                {"threadId", nullptr},
                {"startedAt", 1700000000}};
  };
  standin.write_file(turn_records::records_path().lexically_relative(standin.root()),
                     Json{{"turns", {left("a1", "bot", "c9"), left("b2", "gone", "c8")}}}.dump());

  start();
  ASSERT_TRUE(eventually([&] { return count("c9", std::string(kInterrupted)) == 1; }))
      << ::testing::PrintToString(channel_.texts());
  const auto answer = channel_.calls().front();
  EXPECT_EQ(answer.instance, "bot");
  EXPECT_EQ(answer.reply_to, "m7");

  // A second start answers nothing again; a new turn's reply comes and its record goes.
  start();
  push(ImChannel::message("hello", "u1", "c9", "bot", "testkind"));
  ASSERT_TRUE(eventually([&] {
    return count_containing("c9", "Stand-in headless reply: hello") == 1 && records().size() == 1;
  })) << ::testing::PrintToString(channel_.texts());
  EXPECT_EQ(count("c9", std::string(kInterrupted)), 1u);
  EXPECT_EQ(count("c8", std::string(kInterrupted)), 0u);
  EXPECT_EQ(records().front()["id"], "b2");
}

// A process group like the one a turn's agent leaves when its host is killed: the leader (the
// agent) is gone, what it started in the background runs on in the group.
struct LeftGroup {
  agent_groups::Group group;
  pid_t orphan = -1;        // the first of `jobs`
  std::vector<pid_t> jobs;  // several, so that a sweep that returns early meets one still dying
  std::optional<core::process::Child> leader;  // kept running when asked for
};

LeftGroup leave_group(const fs::path& dir, const std::string& name, bool ignore_term,
                      bool keep_leader = false) {
  const auto pidfile = dir / (name + ".pid");
  const auto partial = dir / (name + ".pid.part");
  core::process::Command command;
  command.program = "/bin/sh";
  command.args = {"-c", std::string(ignore_term ? "trap '' TERM; " : "") +
                            "for i in $(seq 16); do " + "sleep 300 & echo $! >> " +
                            partial.string() + "; done; mv " + partial.string() + " " +
                            pidfile.string() + "; read line"};
  // Unsupervised, as a group a dead host left: what the leader started stays when it ends.
  auto leader = core::process::spawn(command, {.supervise = false});
  EXPECT_TRUE(leader) << (leader ? "" : leader.error());
  if (!leader) return {};
  LeftGroup left;
  EXPECT_TRUE(eventually([&] { return fs::exists(pidfile) && fs::file_size(pidfile) > 0; }));
  left.group = agent_groups::identify(leader->pid()).value_or(agent_groups::Group{});
  std::ifstream in(pidfile);
  for (pid_t job = 0; in >> job;) left.jobs.push_back(job);
  EXPECT_EQ(left.jobs.size(), 16u);
  if (!left.jobs.empty()) left.orphan = left.jobs.front();
  if (keep_leader) {
    left.leader.emplace(std::move(*leader));
    return left;
  }
  leader->close_stdin();  // the leader ends; the sleeps stay in its group
  leader->wait();
  return left;
}

// Kills the jobs still running in the group (only those: the id of one gone may be another's).
void end_jobs(const LeftGroup& left) {
  for (const pid_t job : left.jobs) {
    const auto stat = core::process::read_proc_stat(job);
    if (stat && stat->pgrp == left.group.pgid && vorrel::testing::process_alive(job))
      ::kill(job, SIGKILL);
  }
}

// A host killed with SIGKILL in the middle of a turn whose agent started a process of its own: the
// agent and that process end with the host, not at the next start.
TEST_F(BridgeTurnsTest, AHostKilledMidTurnTakesTheAgentAndWhatItStartedWithIt) {
  // An agent that starts a long job in the background and waits.
  const auto bin = standin.root() / "agent-bin";
  const auto agent_file = standin.root() / "agent.pid", job_file = standin.root() / "job.pid";
  const auto script = standin.write_file("agent-bin/vorrel",
                                         "#!/bin/sh\n"
                                         "case \"$1\" in --version) echo 'vorrel 0.2.151 "
                                         "(abc1234)'; exit 0;; -p) ;; *) exit 0;; esac\n"
                                         "echo $$ > '" +
                                             agent_file.string() +
                                             "'\n"
                                             "sleep 300 & echo $! > '" +
                                             job_file.string() +
                                             "'\n"
                                             "wait\n");
  ::chmod(script.c_str(), 0755);
  standin.set_env("PATH", bin.string() + ":" + std::getenv("PATH"));

  const pid_t host = ::fork();
  ASSERT_GE(host, 0);
  if (host == 0) {
    if (!im_commands::bridge_start_command({state_})) ::_exit(1);
    push(ImChannel::message("build it", "u1", "c1", "bot", "testkind"));
    for (;;) ::pause();
  }
  pid_t agent = 0, job = 0;
  ASSERT_TRUE(eventually([&] {
    std::ifstream(agent_file) >> agent;
    std::ifstream(job_file) >> job;
    return agent > 0 && job > 0;
  }));
  ASSERT_TRUE(alive(job));
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return !alive(agent) && !alive(job); }))
      << "the agent's own job outlived its host";
  if (alive(job)) ::kill(job, SIGKILL);
  if (alive(agent)) ::kill(agent, SIGKILL);
}

TEST_F(BridgeTurnsTest, AStartEndsWhatATurnOfADeadHostLeftRunningBeforeItAnswers) {
  const auto left = leave_group(standin.root(), "agent", false);
  ASSERT_TRUE(alive(left.orphan));
  InboundMessage message = ImChannel::message("build it", "u1", "c5", "bot", "testkind");
  const auto id = turn_records::open(message, {});
  ASSERT_TRUE(id);
  turn_records::add_group(*id, left.group);

  start();
  ASSERT_TRUE(eventually([&] { return count("c5", std::string(kInterrupted)) == 1; }))
      << ::testing::PrintToString(channel_.texts());
  // Ended before the answer went out.
  for (const pid_t job : left.jobs)
    EXPECT_FALSE(alive(job)) << "a left process outlived the restart";
  end_jobs(left);
  EXPECT_TRUE(records().empty());
}

TEST_F(BridgeTurnsTest, OnlyAGroupThatStillMatchesItsRecordIsEnded) {
  struct Case {
    const char* what;
    bool ignore_term;
    bool keep_leader;
    std::function<void(agent_groups::Group&)> alter;
    bool ended;
  };
  const std::vector<Case> cases{
      {"the recorded group", false, false, [](agent_groups::Group&) {}, true},
      {"one that ignores SIGTERM", true, false, [](agent_groups::Group&) {}, true},
      // The id taken since by a live process that leads a group of its own.
      {"an id whose leader started at another time", false, true,
       [](agent_groups::Group& g) { g.start_ticks += 1; }, false},
      {"a group of another boot", false, false, [](agent_groups::Group& g) { g.boot_id = "other"; },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto left =
        leave_group(standin.root(), "g" + std::to_string(n++), c.ignore_term, c.keep_leader);
    ASSERT_TRUE(alive(left.orphan));
    auto recorded = left.group;
    c.alter(recorded);
    InboundMessage message = ImChannel::message("x", "u1", "c6", "bot", "testkind");
    const auto id = turn_records::open(message, {});
    ASSERT_TRUE(id);
    turn_records::add_group(*id, recorded);
    turn_records::end_left_groups(std::chrono::milliseconds(300));
    if (c.ended) {
      // Gone when the sweep returns, not some time after: what follows it relies on that.
      for (const pid_t job : left.jobs) EXPECT_FALSE(alive(job)) << "a killed job still ran";
    } else {
      EXPECT_FALSE(eventually([&] { return !alive(left.orphan); }, std::chrono::milliseconds(1000)))
          << "a group not on record was ended";
    }
    EXPECT_FALSE(records().front().contains("agentGroups")) << "a swept group stays on record";
    if (left.leader) {
      EXPECT_EQ(alive(left.leader->pid()), !c.ended);
    }
    end_jobs(left);
    left.leader.reset();  // ends and reaps a leader kept running
    (void)turn_records::take_left([](const auto&) { return true; });
  }
}

}  // namespace
}  // namespace vorrel::remote_im::testing
