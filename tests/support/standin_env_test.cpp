#include "standin_env.hpp"
#include "support/temp_guard.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vorrel::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The exchange test compares the received params with this whole value, so it shows that nothing
// was dropped or altered on the way.
const json kInitialize = {
    {"capabilities",
     {{"meta", {{"zentari/bashOutputNoColor", true}, {"zentari/incrementalBashOutput", true}}}}},
    {"clientInfo", {{"name", "vorrel-app"}, {"version", "0.1.0"}}},
    {"protocolVersion", 1}};

// nlohmann::json turns a brace list into an object when every entry is a pair starting with a
// string, as here. The caller picks the id and finds the reply by it.
json request(int id, const std::string& method, const json& params) {
  return {{"id", id}, {"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

// An unset variable and an empty one both give "", which also avoids building a string from a null
// pointer.
std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(StandinEnvTest, SetsAndRestoresTheEnvironment) {
  std::string home_before = env_or_empty("HOME");
  std::string path_before = env_or_empty("PATH");
  {
    // The inner scope makes the destructor run before the checks that follow it.
    StandinEnv env;
    EXPECT_EQ(env_or_empty("HOME"), env.home().string());
    EXPECT_EQ(env_or_empty("VORREL_APP_HOME"), env.data_root().string());
    EXPECT_EQ(env_or_empty("VORREL_STANDIN_TRANSCRIPT"), env.transcript_path().string());
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // colon makes the match cover the whole first PATH entry.
    EXPECT_EQ(env_or_empty("PATH").rfind(standins_dir().string() + ":", 0), 0u);
    EXPECT_TRUE(std::filesystem::is_directory(env.data_root()));
    env.set_env("VORREL_TEST_ONLY", "1");
  }
  EXPECT_EQ(env_or_empty("HOME"), home_before);
  EXPECT_EQ(env_or_empty("PATH"), path_before);
  // Asks getenv directly, since env_or_empty could not tell a removed variable from one left
  // empty.
  EXPECT_EQ(std::getenv("VORREL_TEST_ONLY"), nullptr);
}

TEST(StandinEnvTest, NamesOutsideTheRootAreRefusedBeforeAnyWrite) {
  // The stand-in root is made inside a folder of this test's own, which stands for the rest of
  // the machine: a name that escaped the root would land there, never outside the test.
  const auto outer = make_temp_dir("vorrel-standin-outer-");
  struct RemoveOuter {
    std::filesystem::path dir;
    ~RemoveOuter() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_outer{outer};
  ScopedEnv tmp;
  // Must come before StandinEnv is constructed, because the root is created under the TMPDIR of
  // that moment.
  tmp.set("TMPDIR", outer.string());
  StandinEnv env;
  ASSERT_TRUE(path_under(env.root(), outer));
  // A counters file beside each target, which a write of the scenario or the configuration
  // deletes when it takes the name.
  const std::vector<std::pair<std::string, std::filesystem::path>> cases{
      {"../climbed.json", outer / "climbed.json"},
      {"sub/../../climbed-deeper.json", outer / "climbed-deeper.json"},
      {(outer / "absolute.json").string(), outer / "absolute.json"},
  };
  // With the root at outer/R, "sub/../../climbed-deeper.json" goes to R/sub, back to R, then to
  // outer, so it escapes although it starts with a plain folder name.
  for (const auto& [name, target] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(path_under(target, outer));
    std::ofstream(target) << "kept";
    std::ofstream(target.string() + ".counters.json") << "kept";
    EXPECT_THROW(env.write_scenario(json::object(), name), std::invalid_argument);
    EXPECT_THROW(env.write_config(json::object(), name), std::invalid_argument);
    EXPECT_THROW(env.write_file(name, "overwritten"), std::invalid_argument);
    // Reading the old text back shows that the refusal came before the target was opened for
    // writing, which would have truncated it.
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
    EXPECT_TRUE(std::filesystem::exists(target.string() + ".counters.json"));
  }
  // A name below the root is written as before.
  EXPECT_EQ(env.write_file("a/b.txt", "x"), env.root() / "a/b.txt");
  // A ".." that stays below the root is accepted. Path equality compares element by element
  // without normalizing, so the returned path must still contain "inner/..".
  EXPECT_EQ(env.write_scenario(json::object(), "inner/../scenario.json"),
            env.root() / "inner/../scenario.json");
}

TEST_F(StandinTest, VersionProbeRunsTheStandInFromPath) {
  RunResult result = run_command({"vorrel", "--version"});
  ASSERT_EQ(result.status.code, 0) << result.err;
  EXPECT_EQ(result.out, "vorrel 0.2.151 (abc1234)\n");
  auto starts = standin.events("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"], json::array({"--version"}));
  EXPECT_EQ(starts[0]["env"]["HOME"], standin.home().string());
}

// The configured words are "leader list" while the call adds "--json": the extra option must not
// prevent the match.
TEST_F(StandinTest, ConfiguredSubcommandOutput) {
  standin.write_config({{"vorrel",
                         {{"commands", json::array({{{"words", {"leader", "list"}},
                                                     {"stdout", "[{\"pid\": 7}]"},
                                                     {"stderr", "warning: old leader"},
                                                     {"exit", 3}}})}}}});
  RunResult result = run_command({"vorrel", "leader", "list", "--json"});
  EXPECT_EQ(result.status.code, 3);
  EXPECT_EQ(json::parse(result.out)[0]["pid"], 7);
  EXPECT_EQ(result.err, "warning: old leader\n");
}

TEST_F(StandinTest, ShortStdioExchange) {
  // "noReply" holds the prompt request open under the name "turn"; the last step answers it by
  // that name. The chunk and the permission request therefore reach the client before the reply
  // with id 2. The first step's params name only part of what the client sends, and that is enough
  // to match.
  standin.write_scenario(
      {{"steps",
        json::array({
            {{"expect", "initialize"}, {"params", {{"clientInfo", {{"name", "vorrel-app"}}}}}},
            {{"expect", "session/prompt"}, {"noReply", true}, {"as", "turn"}},
            {{"chunk", "Hello"}},
            {{"permission", {{"toolCall", {{"toolCallId", "t1"}, {"title", "ls"}}}}},
             {"as", "perm"}},
            {{"respond", "turn"}, {"result", {{"stopReason", "end_turn"}}}},
        })}});
  ChildProcess agent =
      ChildProcess::spawn({"vorrel", "--no-auto-update", "--permission-mode", "default",
                           "--no-memory", "agent", "--no-leader", "stdio"},
                          {.cwd = standin.home(), .new_session = false});
  ASSERT_TRUE(agent.write_json(request(1, "initialize", kInitialize)));
  auto init = agent.read_json(10s);
  ASSERT_TRUE(init) << agent.stderr_text();
  EXPECT_EQ((*init)["id"], 1);
  EXPECT_EQ((*init)["result"]["_meta"]["agentVersion"], "0.2.151");

  json prompt = {{"prompt", json::array({{{"text", "hi"}, {"type", "text"}}})},
                 {"sessionId", "s1"}};
  ASSERT_TRUE(agent.write_json(request(2, "session/prompt", prompt)));
  auto chunk = agent.read_json(10s);
  ASSERT_TRUE(chunk);
  EXPECT_EQ((*chunk)["params"]["update"]["sessionUpdate"], "agent_message_chunk");
  EXPECT_EQ((*chunk)["params"]["update"]["content"]["text"], "Hello");
  // The scenario's chunk step names no session; the id is the one the prompt carried.
  EXPECT_EQ((*chunk)["params"]["sessionId"], "s1");

  auto permission = agent.read_json(10s);
  ASSERT_TRUE(permission);
  EXPECT_EQ((*permission)["method"], "session/request_permission");
  // Here the roles are swapped: the agent asked, so the client's answer must repeat the id the
  // agent chose.
  ASSERT_TRUE(agent.write_json(
      {{"id", (*permission)["id"]},
       {"jsonrpc", "2.0"},
       {"result", {{"outcome", {{"optionId", "allow_once"}, {"outcome", "selected"}}}}}}));
  auto done = agent.read_json(10s);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["id"], 2);
  EXPECT_EQ((*done)["result"]["stopReason"], "end_turn");

  // End of input is what lets the agent finish; the exit code is then 0, where a death by signal
  // would give -1.
  agent.close_stdin();
  auto status = agent.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);

  auto received = standin.received_messages();
  // The three are initialize, the prompt and the client's answer to the permission request. That
  // answer also appears as an "answer" record under its step's name, "perm".
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0]["params"], kInitialize);
  auto answers = standin.events("answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["name"], "perm");
  EXPECT_EQ(answers[0]["result"]["outcome"]["optionId"], "allow_once");
  auto start = standin.events("start").at(0);
  EXPECT_EQ(start["cwd"], standin.home().string());
  // "words" keeps the subcommands only: options are left out, and so is "default", the value of
  // --permission-mode.
  EXPECT_EQ(start["words"], json::array({"agent", "stdio"}));
}

TEST_F(StandinTest, ListeningAgentAnswersTheProbe) {
  // Port 0 lets the kernel pick a free port. The ready line reports it, so it has to be read
  // before connecting.
  ChildProcess server = ChildProcess::spawn({"vorrel", "--listen", "127.0.0.1:0"});
  auto ready = server.read_json(10s);
  ASSERT_TRUE(ready) << server.stderr_text();
  int port = (*ready)["port"].get<int>();

  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string probe =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":1,"
      "\"clientInfo\":{\"name\":\"vorrel-app-probe\",\"version\":\"0\"},\"capabilities\":{}}}\n";
  ASSERT_EQ(::write(sock, probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
  // The reply is one line. If the connection ends early, the loop stops with what it has, and
  // parsing an incomplete text throws, which fails the test.
  std::string line;
  char byte = 0;
  while (::read(sock, &byte, 1) == 1 && byte != '\n') line += byte;
  ::close(sock);
  json reply = json::parse(line);
  EXPECT_EQ(reply["result"]["_meta"]["agentVersion"], "0.2.151");
  EXPECT_EQ(reply["result"]["_meta"]["modelState"]["currentModelId"], "vorrel-4.6");
}

TEST_F(StandinTest, FakeHttpsServerWithItsCa) {
  FakeServerOptions options;
  options.tls = true;
  options.routes = {
      {"routes", json::array({{{"method", "GET"}, {"path", "/stable"}, {"body", "0.2.160\n"}}})}};
  FakeServer server(options);
  ASSERT_EQ(server.base_url().rfind("https://127.0.0.1:", 0), 0u);
  ASSERT_TRUE(std::filesystem::exists(server.ca_path()));
  // Given a cafile, Python's default context trusts that CA instead of the system's and still
  // checks the host name, so the certificate must be valid for 127.0.0.1. With -c, sys.argv[1] is
  // the first argument after the code.
  std::string fetch =
      "import ssl, sys, urllib.request\n"
      "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
      "print(urllib.request.urlopen(sys.argv[1], context=ctx, timeout=10).read().decode(), "
      "end='')\n";
  RunResult result = run_command(
      {python_program(), "-c", fetch, server.base_url() + "/stable", server.ca_path().string()});
  ASSERT_EQ(result.status.code, 0) << result.err;
  EXPECT_EQ(result.out, "0.2.160\n");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/stable");
  EXPECT_EQ(requests[0]["status"], 200);
}

TEST_F(StandinTest, SshStandInRunsTheRemoteCommandUnderItsOwnHome) {
  RunResult result =
      run_command({"ssh", "-T", "-o", "BatchMode=yes", "devbox", "exec /bin/sh -c 'echo $HOME'"});
  ASSERT_EQ(result.status.code, 0) << result.err;
  EXPECT_NE(result.out, standin.home().string() + "\n");
  EXPECT_EQ(result.out.rfind(standin.state_dir().string(), 0), 0u);
  EXPECT_EQ(standin.events("start", "ssh").size(), 1u);
}

}  // namespace
}  // namespace vorrel::testing
