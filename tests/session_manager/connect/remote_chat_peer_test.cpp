// Chats made on an SSH host for a folder that no SSH project names, against a real sshd on
// loopback and the application in a child process: such a chat goes back to its host whenever
// it reconnects (after its agent died, after a restart) and fails in words that name the host,
// never running on this machine in its place; a host key ssh refuses is reported as such.
#include <signal.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/desktop_app.hpp"
#include "ssh_remote/sshd_fixture.hpp"
#include "support/eventually.hpp"
#include "support/proc_files.hpp"

namespace vorrel::remote_chat_peer_test {
namespace {

namespace fs = std::filesystem;
using desktop_testing::Control;
using Json = nlohmann::json;

class RemoteChatPeerTest : public testing::SshdSuite {
 protected:
  void SetUp() override {
    SshdSuite::SetUp();
    if (IsSkipped()) return;
    root_ = testing::make_temp_dir("remote-chat-");
  }
  void TearDown() override {
    stop_app();
    sshd->kill_leftover_ssh();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void start_app() {
    auto child = desktop_testing::start_app(root_, {});
    ASSERT_TRUE(child);
    app_.emplace(std::move(*child));
    control_.emplace(desktop_testing::control_socket(root_));
    ASSERT_TRUE(control_->connected());
  }
  void stop_app() {
    control_.reset();
    app_.reset();
  }
  Control& c() { return *control_; }

  static std::string project() { return (sshd->remote() / "proj").string(); }

  // The agent runs the application started over ssh for `alias` so far in this test.
  std::size_t agent_runs(const std::string& alias) const {
    std::size_t n = 0;
    for (const auto& run : test_runs()) {
      bool to_alias = false, agent = false;
      for (const auto& arg : run.args) {
        to_alias = to_alias || arg == alias;
        agent = agent || arg.find("VORREL_APP_CLI_MISSING") != std::string::npos;
      }
      if (to_alias && agent) ++n;
    }
    return n;
  }

  // The app's ssh children that carry an agent.
  static pid_t parent_of(pid_t pid) {
    const std::string text = vorrel::testing::proc_text(pid, "stat");
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
  }
  std::vector<pid_t> agent_processes() const {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const auto name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = std::stoi(name);
      const std::string text = vorrel::testing::proc_text(pid, "stat");
      const auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      // The app's, below the supervisor (and its keeper) it starts each agent under.
      bool below_app = false;
      for (pid_t up = ppid, level = 0; up > 1 && level < 3 && !below_app; up = parent_of(up))
        below_app = up == app_->pid(), ++level;
      if (!below_app) continue;
      const std::string args = vorrel::testing::proc_text(pid, "cmdline");
      if (args.find("VORREL_APP_CLI_MISSING") != std::string::npos) out.push_back(pid);
    }
    return out;
  }

  // The assistant's reply to `text` once it is in the chat.
  bool replied(const std::string& sid, const std::string& text) {
    const std::string want = "This is the vorrel stand-in. You said: " + text;
    return testing::eventually(
        [&] {
          auto messages = c().invoke("session_messages", {{"id", sid}});
          for (const auto& m : messages["result"])
            if (m.value("role", "") == "assistant" && m.value("content", "") == want) return true;
          return false;
        },
        std::chrono::seconds(60));
  }

  fs::path root_;
  std::optional<core::process::Child> app_;
  std::optional<Control> control_;
};

TEST_F(RemoteChatPeerTest, AChatMadeOnAHostReconnectsThereAfterItsAgentDiedAndAfterARestart) {
  start_app();
  auto connected =
      c().invoke("session_connect", {{"sshAlias", "vfix"}, {"projectPath", project()}});
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  ASSERT_EQ(connected["result"]["state"], "ready") << connected.dump();
  const std::string sid = connected["result"]["sessionId"];
  ASSERT_EQ(agent_runs("vfix"), 1u);

  // The agent dies; the next message brings it back on the same host.
  const auto agents = agent_processes();
  ASSERT_EQ(agents.size(), 1u);
  ::kill(agents.front(), SIGKILL);
  ASSERT_TRUE(testing::eventually([&] { return agent_processes().empty(); }));
  auto sent = c().invoke("session_send", {{"sessionId", sid}, {"text", "still there?"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_TRUE(replied(sid, "still there?"));
  EXPECT_EQ(agent_runs("vfix"), 2u);

  // So does a message after a restart, which names nothing but the chat.
  stop_app();
  start_app();
  sent = c().invoke("session_send", {{"sessionId", sid}, {"text", "after a restart"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_TRUE(replied(sid, "after a restart"));
  EXPECT_EQ(agent_runs("vfix"), 3u);
}

TEST_F(RemoteChatPeerTest, AChatWhoseHostIsOutOfReachFailsInWordsThatNameTheHost) {
  start_app();
  auto connected =
      c().invoke("session_connect", {{"sshAlias", "vfix-closed"}, {"projectPath", project()}});
  ASSERT_EQ(connected["ok"], true) << connected.dump();
  const auto& error = connected["result"]["lastError"];
  ASSERT_TRUE(error.is_object()) << connected.dump();
  EXPECT_EQ(error["code"], "CONNECT_FAILED") << error.dump();
  EXPECT_NE(error["message"].get<std::string>().find("could not reach SSH host vfix-closed"),
            std::string::npos)
      << error.dump();
  const std::string sid = connected["result"]["sessionId"];

  // A message tries that host again, and says so when it still cannot reach it.
  auto sent = c().invoke("session_send", {{"sessionId", sid}, {"text", "hello"}});
  EXPECT_EQ(sent["ok"], false) << sent.dump();
  EXPECT_NE(sent.dump().find("SSH host vfix-closed"), std::string::npos) << sent.dump();
  EXPECT_EQ(agent_runs("vfix-closed"), 2u);
}

TEST_F(RemoteChatPeerTest, AHostKeySshRefusesIsReportedAsSuchWithTheHostsName) {
  start_app();
  for (const char* alias : {"vfix-changed", "vfix-unknown"}) {
    SCOPED_TRACE(alias);
    auto connected =
        c().invoke("session_connect", {{"sshAlias", alias}, {"projectPath", project()}});
    ASSERT_EQ(connected["ok"], true) << connected.dump();
    const auto& error = connected["result"]["lastError"];
    ASSERT_TRUE(error.is_object()) << connected.dump();
    EXPECT_EQ(error["code"], "CONNECT_FAILED") << error.dump();
    EXPECT_NE(error["message"].get<std::string>().find(std::string("the host key of SSH host ") +
                                                       alias + " was refused"),
              std::string::npos)
        << error.dump();
  }
}

// A connect the host refuses never started a turn: the messages the user sent stay in the chat,
// with no turn marker under them but the refusal, and the error names the refusal.
TEST_F(RemoteChatPeerTest, AConnectTheHostRefusesLeavesNoTurnMarker) {
  start_app();
  struct Case {
    const char* alias;
    const char* refusal;
  } cases[] = {
      {"vfix-closed", "could not reach SSH host vfix-closed"},
      {"vfix-changed", "the host key of SSH host vfix-changed was refused"},
      {"vfix-unknown", "the host key of SSH host vfix-unknown was refused"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.alias);
    auto connected =
        c().invoke("session_connect", {{"sshAlias", k.alias}, {"projectPath", project()}});
    ASSERT_EQ(connected["ok"], true) << connected.dump();
    const std::string sid = connected["result"]["sessionId"];
    for (const char* text : {"hello", "hello again"}) {
      auto sent = c().invoke("session_send", {{"sessionId", sid}, {"text", text}});
      EXPECT_EQ(sent["ok"], false) << sent.dump();
      EXPECT_NE(sent.dump().find(k.refusal), std::string::npos) << sent.dump();
    }
    // The agent's end is booked a moment after the send answers: give it that moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Each message with the refusal under it, as the page showed it live.
    std::vector<std::string> rows;
    const auto messages = c().invoke("session_messages", {{"id", sid}});
    for (const auto& m : messages["result"]) {
      const std::string content = m.value("content", "");
      rows.push_back(m.value("role", "") + ": " +
                     (content.find(k.refusal) != std::string::npos
                          ? content.substr(0, content.find('\n')) + " (the refusal)"
                          : content));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "user: hello", "assistant: **CONNECT_FAILED** (the refusal)",
                        "user: hello again", "assistant: **CONNECT_FAILED** (the refusal)"}));
    auto state = c().invoke("session_get_state", Json::object());
    EXPECT_NE(state.dump().find(k.refusal), std::string::npos) << state.dump();
  }
}

}  // namespace
}  // namespace vorrel::remote_chat_peer_test
