// The agent run of a chat turn against the agent stand-in and small scripts: its arguments, its
// fallbacks, the usage scan and the end of every process it started.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_cli/cli_probe.hpp"
#include "remote_im/vorrel_agent.hpp"
#include "settings/file.hpp"
#include "support/eventually.hpp"
#include "support/proc_files.hpp"
#include "support/standin_env.hpp"
#include "support/watchdog.hpp"

namespace vorrel::remote_im::vorrel_agent {
namespace {

using core::json::Json;
namespace fs = std::filesystem;

class VorrelAgentTest : public vorrel::testing::StandinTest {
 protected:
  void SetUp() override {
    // The version decides which arguments a run gets, so an answer remembered from an earlier test
    // must not reach this one.
    cli_probe::clear_cli_version_cache();
    workdir_ = standin.root() / "proj";
    fs::create_directories(workdir_);
  }

  TurnInput input(std::string prompt = "hi") {
    TurnInput in;
    in.cli_path = "vorrel";
    in.workdir = workdir_.string();
    in.prompt = std::move(prompt);
    return in;
  }

  // The argument lists of the stand-in's runs, in order.
  std::vector<Json> runs() {
    // A start counts as a run when its first argument is "-p". The emptiness check must come
    // first, because element 0 of an empty list may not be read.
    std::vector<Json> out;
    for (const auto& e : standin.events("start"))
      if (!e["argv"].empty() && e["argv"][0] == "-p") out.push_back(e["argv"]);
    return out;
  }

  // The script answers --version ahead of its body, so a version probe ends at once, without
  // sleeping or writing the body's pid files.
  fs::path script(const std::string& name, const std::string& body) {
    auto path = standin.write_file(
        name, "#!/bin/sh\n[ \"$1\" = --version ] && { echo 'vorrel 0.2.151'; exit 0; }\n" + body);
    // The turn starts the script by its path, which needs the execute permission.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Running, not a zombie waiting for a parent that never reaps.
  static bool alive(pid_t pid) { return vorrel::testing::process_alive(pid); }

  // A killed process takes a moment to finish exiting after the signal is sent.
  static bool gone_soon(pid_t pid) {
    return vorrel::testing::eventually([&] { return !alive(pid); });
  }

  // A file that never appears or is still empty leaves -1, and text that is not a number gives 0.
  // Callers must therefore see a value above 0 before they signal the process.
  static pid_t pid_in(const fs::path& file) {
    (void)vorrel::testing::eventually([&] { return fs::exists(file); });
    std::ifstream in(file);
    pid_t pid = -1;
    in >> pid;
    return pid;
  }

  // A turn with a bound of its own: past it the test cancels the turn and fails, where a turn
  // that never ended would hold the suite until CTest's time-out.
  static AgentTurnOutcome bounded(AgentTurnOutcome (*runner)(const TurnInput&), TurnInput in) {
    // The watchdog and the turn must hold the same signal, or firing it would end nothing. The
    // input is a copy, so the caller's own cancel pointer stays as it was.
    if (!in.cancel) in.cancel = std::make_shared<CancelSignal>();
    vorrel::testing::Watchdog watchdog([cancel = in.cancel] { cancel->fire(); });
    auto out = runner(in);
    // stand_down() tells whether the watchdog had fired. Without this check, a turn cut off by it
    // would look like one that a test cancelled on purpose.
    EXPECT_FALSE(watchdog.stand_down()) << "the turn did not end within its bound";
    return out;
  }
  static AgentTurnOutcome turn(const TurnInput& in) { return bounded(&run_turn, in); }
  static AgentTurnOutcome plain_turn(const TurnInput& in) { return bounded(&run_plain_turn, in); }

  fs::path workdir_;
};

// The resume id reaches the command line trimmed, " abc " as "abc". The prompt is not among the
// arguments: "-" stands in its place, and the text goes through standard input.
TEST_F(VorrelAgentTest, ResumeAndApprovalShapeTheStreamingRun) {
  auto in = input();
  in.resume_session_id = " abc ";
  in.always_approve = true;
  auto out = turn(in);
  ASSERT_FALSE(runs().empty());
  EXPECT_EQ(runs()[0], Json::parse(R"(["-p","-","--always-approve","--output-format",
                                      "streaming-json","--resume","abc"])"));
  EXPECT_EQ(out.reply, "Stand-in headless reply: hi");
  EXPECT_EQ(out.agent_session_id, "abc");
  EXPECT_EQ(standin.events("start").back()["cwd"], workdir_.string());
}

// Given as an argument, a message such as "--always-approve" would switch approval on. Both the
// streaming and the plain runner must therefore send it through standard input.
TEST_F(VorrelAgentTest, AMessageThatLooksLikeAnOptionIsReadAsText) {
  for (const std::string message : {"--always-approve", "-x", "--resume evil"}) {
    // Emptied for each message, so that the count of one below speaks of this turn alone. The runs
    // are read before the plain turn adds its own.
    standin.clear_transcript();
    auto out = turn(input(message));
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u) << message;
    for (const auto& arg : all[0]) EXPECT_NE(arg.get<std::string>(), message) << message;
    // in.always_approve is unset here, so the option must be absent whatever the message says.
    EXPECT_EQ(std::count(all[0].begin(), all[0].end(), Json("--always-approve")), 0) << message;
    EXPECT_EQ(out.reply, "Stand-in headless reply: " + message);
    auto plain = plain_turn(input(message));
    EXPECT_EQ(plain.reply, "Stand-in headless reply: " + message);
  }
}

// A prompt many times the pipe's buffer, to an agent that stops reading for a while with the
// pipe full: every byte arrives, in order, and the turn still ends with the agent's reply.
TEST_F(VorrelAgentTest, APromptLargerThanThePipeArrivesWholeAtASlowReader) {
  // A line takes 13 bytes, so the loop stops after 80660 lines with 1048580 bytes, just past 1
  // MiB. The running number makes a lost or swapped block change the text.
  std::string prompt;
  for (int i = 0; prompt.size() < (1u << 20); ++i) prompt += fmt::format("line {:07d}\n", i);
  const auto got = standin.root() / "got.txt";
  // The first pause lets the pipe fill before anything is read, and the second lets it fill again
  // after 65536 bytes. cat returns at end of input, so "read-all" also proves that the turn closed
  // its end of the pipe.
  auto cli =
      script("slow-reader.sh", "sleep 0.3\nhead -c 65536 > " + got.string() +
                                   "\nsleep 0.3\ncat >> " + got.string() + "\necho read-all\n");
  auto in = input(prompt);
  in.cli_path = cli.string();
  auto out = turn(in);
  EXPECT_EQ(out.reply, "read-all");
  std::ifstream file(got, std::ios::binary);
  const std::string arrived((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(arrived.size(), prompt.size());
  // Compared as a bool, because EXPECT_EQ would print both megabyte strings on a mismatch.
  EXPECT_TRUE(arrived == prompt) << "the prompt arrived cut or out of order";
}

// The two versions stand on either side of the boundary: with the setting on, 0.2.116 still gets
// plain streaming-json, while 0.2.117 gets the messages format and the extra flag.
TEST_F(VorrelAgentTest, PartialMessagesNeedTheSettingAndVersion0_2_117) {
  auto settings = store::load_settings();
  settings.include_partial_messages = true;
  ASSERT_TRUE(store::save_settings(settings).has_value());
  for (const auto& [version, expect] : std::vector<std::pair<std::string, Json>>{
           {"vorrel 0.2.116 (x)", Json::parse(R"(["-p","-","--output-format","streaming-json"])")},
           {"vorrel 0.2.117 (x)",
            Json::parse(R"(["-p","-","--output-format","streaming-messages-json",
                            "--include-partial-messages"])")}}) {
    // The version changes between the rounds, and a cached 0.2.116 could still decide the second
    // one.
    cli_probe::clear_cli_version_cache();
    standin.clear_transcript();
    standin.write_config({{"vorrel", {{"version", version}}}});
    turn(input());
    const auto all = runs();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), expect) << version;
  }
  // 1.0.0 passes although its last part is below 117, so the parts are weighed from the left. An
  // unknown version counts as unsupported.
  EXPECT_TRUE(partial_messages_supported("vorrel 1.0.0"));
  EXPECT_FALSE(partial_messages_supported(std::nullopt));
}

TEST_F(VorrelAgentTest, AnUnknownResumeRunsAFreshTurnWithItsNotice) {
  standin.write_config(
      {{"vorrel",
        {{"commands",
          Json::array({{{"contains", Json::array({"--resume"})},
                        {"stdout", R"({"type":"error","message":"session abc not found locally"})"},
                        {"stderr", "Error: session abc not found locally"},
                        {"exit", 1}}})}}}});
  auto in = input();
  in.resume_session_id = "abc";
  auto out = turn(in);
  // The user is told which session was lost: the notice names the id and stands before the new
  // reply, with a blank line between them.
  const std::string notice =
      "⚠️ 未能恢复历史会话 `abc`，已在同一项目下新开一轮。";
  EXPECT_EQ(out.reply, notice + "\n\nStand-in headless reply: hi");
  ASSERT_EQ(runs().size(), 2u);
  // The second run is the plain one, without an output format or a session id. Its success also
  // leaves no error from the first.
  EXPECT_EQ(runs()[1], Json::parse(R"(["-p","-"])"));
  EXPECT_FALSE(out.error.has_value());
}

TEST_F(VorrelAgentTest, ASilentFailureFallsBackToThePlainRun) {
  // The streaming run exits with 2 and prints nothing, so there is no text to answer with. The
  // plain run does not carry "streaming-json" and escapes the rule.
  standin.write_config({{"vorrel",
                         {{"commands", Json::array({{{"contains", Json::array({"streaming-json"})},
                                                     {"exit", 2}}})}}}});
  auto out = turn(input());
  ASSERT_EQ(runs().size(), 2u);
  EXPECT_EQ(out.reply, "Stand-in headless reply: hi");

  // Nothing from the fallback either: the plain run's exit text.
  standin.clear_transcript();
  // The "-p" prefix is common to both kinds of run, so now the plain run fails as well.
  standin.write_config(
      {{"vorrel", {{"commands", Json::array({{{"prefix", Json::array({"-p"})}, {"exit", 2}}})}}}});
  out = turn(input());
  EXPECT_EQ(out.error, "vorrel exit Some(2)");
}

TEST_F(VorrelAgentTest, StreamingLinesGiveTextSessionErrorsAndUsage) {
  // Text is taken from "data", "text" and "delta.text", giving A, B and x. A line that is not JSON
  // is kept as it stands, while 42 is valid JSON but no object and adds nothing.
  standin.write_config(
      {{"vorrel",
        {{"commands",
          Json::array(
              {{{"prefix", Json::array({"-p"})},
                {"stdout",
                 Json::array({R"({"type":"text","data":"A"})", R"({"sessionId":"s-1"})",
                              R"({"type":"text","text":"B"})",
                              R"({"type":"content_block_delta","delta":{"text":"x"}})",
                              R"({"type":"result","usage":{"input_tokens":12,"output_tokens":3}})",
                              "42", "plain line"})}}})}}}});
  auto out = turn(input());
  EXPECT_EQ(out.reply, "ABxplain line");
  EXPECT_EQ(out.agent_session_id, "s-1");
  ASSERT_TRUE(out.context_usage.has_value());
  // The usage line has no total of its own, so it is the sum of input and output: 12 + 3 = 15.
  EXPECT_EQ(out.context_usage->total_tokens, 15u);
  EXPECT_EQ(out.context_usage->source, "usage");
  // One run is enough: the stream brought text, so the plain run is not needed.
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(VorrelAgentTest, CancelEndsTheAgentAndWhatItStarted) {
  const auto pidfile = standin.root() / "grandchild.pid";
  // The script records two processes: $! is the background sleep, the turn's grandchild, and $$ is
  // the shell itself, written to the ".self" file.
  auto cli = script("hang.sh", "sleep 300 &\necho $! > " + pidfile.string() + "\necho $$ > " +
                                   pidfile.string() + ".self\nsleep 300\n");
  auto in = input();
  in.cli_path = cli.string();
  in.cancel = std::make_shared<CancelSignal>();
  // Waiting for the pid file makes the cancel land while the grandchild is running. bounded()
  // works on a copy of the input, but the copy shares this signal.
  std::thread canceller([&] {
    (void)pid_in(pidfile);
    in.cancel->fire();
  });
  auto out = turn(in);
  // Joined before the ASSERT below can leave the test, because destroying a thread that is still
  // joinable ends the whole program.
  canceller.join();
  EXPECT_TRUE(out.cancelled);
  EXPECT_TRUE(out.reply.empty());
  for (const pid_t pid : {pid_in(pidfile), pid_in(fs::path(pidfile.string() + ".self"))}) {
    // kill() takes 0 and -1 as whole groups of processes, so a pid that was not read must stop the
    // test here.
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(gone_soon(pid)) << pid << " outlived the cancelled turn";
    if (alive(pid)) ::kill(pid, SIGKILL);  // started by this test
  }
}

TEST_F(VorrelAgentTest, AnAgentThatLeavesAChildBehindStillEndsItsTurn) {
  const auto pidfile = standin.root() / "left.pid";
  // The background sleep inherits the agent's output pipe and keeps it open for 300 seconds. A
  // turn that waited for end of output would hang; it has to end with the agent.
  auto cli = script("leave.sh", "sleep 300 &\necho $! > " + pidfile.string() + "\necho done\n");
  auto in = input();
  in.cli_path = cli.string();
  auto out = turn(in);
  EXPECT_EQ(out.reply, "done");
  const pid_t left = pid_in(pidfile);
  ASSERT_GT(left, 0);
  EXPECT_TRUE(gone_soon(left)) << "the child the agent left outlived its turn";
  if (alive(left)) ::kill(left, SIGKILL);  // started by this test
}

// A process the agent moved to a session of its own (holding none of the turn's pipes, as a
// daemon does) ends with the agent all the same: when the agent ends by itself and when the turn
// is cancelled.
TEST_F(VorrelAgentTest, WhatTheAgentMovedToASessionOfItsOwnEndsWithIt) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "cancelled" : "by itself");
    // The rounds use different names because pid_in() returns as soon as the file exists, and
    // would otherwise read the first round's pid.
    const auto pidfile = standin.root() / (cancelled ? "moved-cancel.pid" : "moved.pid");
    // A background job of a script leads no process group, so setsid does not fork and $! is the
    // pid of the sleep itself. A signal to the agent's own group would miss it.
    auto cli = script(cancelled ? "move-cancel.sh" : "move.sh",
                      "setsid sleep 300 </dev/null >/dev/null 2>&1 &\necho $! > " +
                          pidfile.string() + "\n" + (cancelled ? "sleep 300\n" : "echo done\n"));
    auto in = input();
    in.cli_path = cli.string();
    in.cancel = std::make_shared<CancelSignal>();
    std::thread canceller([&] {
      // In the first round the signal stays unfired, and the agent ends by itself after "done".
      if (!cancelled) return;
      (void)pid_in(pidfile);
      in.cancel->fire();
    });
    auto out = turn(in);
    canceller.join();
    EXPECT_EQ(out.cancelled, cancelled);
    if (!cancelled) {
      EXPECT_EQ(out.reply, "done");
    }
    const pid_t moved = pid_in(pidfile);
    ASSERT_GT(moved, 0);
    EXPECT_TRUE(gone_soon(moved)) << "a process in a session of its own outlived the agent";
    if (alive(moved)) ::kill(moved, SIGKILL);  // started by this test
  }
}

// The agent holds none of the host's descriptors: neither a listening socket nor a file opened
// without close-on-exec.
TEST_F(VorrelAgentTest, TheAgentGetsOnlyItsStandardStreams) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // dup2() leaves close-on-exec off on the new descriptor, so 220 would pass into the agent unless
  // the start of the agent closes it. The high numbers stay clear of those the shell opens for
  // itself.
  ASSERT_EQ(::dup2(sock, 220), 220);
  ::close(sock);
  const int file = ::open("/dev/null", O_RDONLY);
  ASSERT_EQ(::dup2(file, 221), 221);
  ::close(file);
  // cat takes the prompt to its end first. Within $(...), $$ is still the main shell, so the list
  // shows what the agent holds and not what ls opened.
  auto cli = script("fds.sh", "cat > /dev/null\necho \"fds: $(ls /proc/$$/fd | tr '\\n' ' ')\"\n");
  auto in = input();
  in.cli_path = cli.string();
  auto out = turn(in);
  ::close(220);
  ::close(221);
  // Both sentinels are closed by now, since a failing ASSERT leaves the test and would keep them
  // open for later ones.
  ASSERT_TRUE(out.reply.starts_with("fds: ")) << out.reply << out.error.value_or("");
  std::vector<int> fds;
  std::istringstream words(out.reply.substr(5));
  for (int fd; words >> fd;) fds.push_back(fd);
  // An empty list would pass the sentinel checks without proving anything.
  EXPECT_FALSE(fds.empty());
  // The shell has a descriptor of its own open for the $(...) pipe, so the list is not compared
  // with 0, 1 and 2 but searched for the two sentinels.
  for (int sentinel : {220, 221})
    EXPECT_EQ(std::count(fds.begin(), fds.end(), sentinel), 0) << out.reply;
}

TEST_F(VorrelAgentTest, ATurnPastItsLimitEndsWithoutFallback) {
  // One second against a script that sleeps for 300, well before the watchdog would matter.
  standin.set_env("VORREL_REMOTE_IM_TURN_TIMEOUT_SECS", "1");
  auto cli = script("slow.sh", "sleep 300\n");
  auto in = input();
  in.cli_path = cli.string();
  auto out = turn(in);
  EXPECT_EQ(out.error, "vorrel turn timed out after 1s");
  // A time-out is an error and not a cancel, so the two ends of a turn can be told apart.
  EXPECT_FALSE(out.cancelled);
}

TEST_F(VorrelAgentTest, ACancelledTurnStartsNothing) {
  auto in = input();
  in.cancel = std::make_shared<CancelSignal>();
  // Fired before either turn starts. The signal stays fired, so one is enough for both runners.
  in.cancel->fire();
  EXPECT_TRUE(turn(in).cancelled);
  EXPECT_TRUE(plain_turn(in).cancelled);
  EXPECT_TRUE(runs().empty());
}

TEST(UsageScanTest, ReportsFollowTheKeyRules) {
  // An empty source means that no usage report is expected, and an empty trigger no compaction. An
  // empty total beside a source means a report whose total is unknown.
  struct Case {
    const char* line;
    std::optional<std::uint64_t> total;
    std::optional<std::string> source;
    std::optional<std::string> trigger;
  };
  // A given total wins even at 0, over 5 + 6, and a negative one counts as 0. Input tokens alone
  // give no total. Type and trigger are lowercased, and a compaction without a trigger is "auto";
  // its input_tokens make no usage report. Of two totals the later stays, 2 here. Objects in a
  // top-level array, or in an array inside an array, are not counted.
  for (const auto& c : std::vector<Case>{
           {R"({"tokens":500})", 500, "usage", std::nullopt},
           {R"({"inputTokens":4})", std::nullopt, "usage", std::nullopt},
           {R"({"total":0,"input":5,"output":6})", 0, "usage", std::nullopt},
           {R"({"type":"Usage_Update","sessionUpdate":5,"total_tokens":-5})", 0, "usage_update",
            std::nullopt},
           {R"({"type":"compaction","tokens_before":9000,"tokens_after":1200,"input_tokens":50})",
            std::nullopt, std::nullopt, "auto"},
           {R"({"type":"compaction_checkpoint","trigger":"MANUAL"})", std::nullopt, std::nullopt,
            "manual"},
           {R"({"type":"compaction","trigger":"threshold"})", std::nullopt, std::nullopt,
            "threshold"},
           {R"({"a":{"total":1},"b":{"total":2}})", 2, "usage", std::nullopt},
           {R"([{"total":1}])", std::nullopt, std::nullopt, std::nullopt},
           {R"({"x":[[{"total":1}]]})", std::nullopt, std::nullopt, std::nullopt},
       }) {
    // A new scan for each line, because scan_usage() adds its findings to the one it is given.
    UsageScan scan;
    scan_usage(Json::parse(c.line), scan);
    EXPECT_EQ(scan.usage.has_value(), c.source.has_value()) << c.line;
    // The presence check above does not stop the test, so both sides are tested again before they
    // are read.
    if (scan.usage && c.source) {
      EXPECT_EQ(scan.usage->total_tokens, c.total) << c.line;
      EXPECT_EQ(scan.usage->source, *c.source) << c.line;
    }
    EXPECT_EQ(scan.compact.has_value(), c.trigger.has_value()) << c.line;
    if (scan.compact && c.trigger) {
      EXPECT_EQ(scan.compact->trigger, *c.trigger) << c.line;
    }
  }
}

}  // namespace
}  // namespace vorrel::remote_im::vorrel_agent
