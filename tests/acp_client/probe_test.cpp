#include "acp_client/probe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "acp_client/acp_support.hpp"
#include "agent_cli/cli_probe.hpp"
#include "commands/table.hpp"
#include "support/loopback_listener.hpp"
#include "support/refused_port.hpp"
#include "support/standin_env.hpp"

namespace vorrel::commands {
// Declared here by hand, so the signature has to stay the same as that of the definition, or the
// test no longer links.
void register_acp_commands(CommandTable& table);
}

namespace vorrel::acp_client {
namespace {

using test::run;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- the address parser

TEST(ProbeAddressTest, ParsesAndRefusesAsDocumented) {
  // An empty host marks a case that must fail, and then only the error text is compared. The rows
  // also fix which rule wins: user information ends at the last '@', so "a@b@host:9" gives "host";
  // a port is judged by its digits as well as its value, so "000080" is refused although it equals
  // 80; an IPv6 address needs brackets, so "::1:9000" is no address at all.
  struct Case {
    std::string text;
    std::string host;  // empty: an error is expected
    std::uint16_t port;
    std::string error;
  } cases[] = {
      {"127.0.0.1:8080", "127.0.0.1", 8080, ""},
      {"  localhost:1  ", "localhost", 1, ""},
      {"agent.example-1.dev:65535", "agent.example-1.dev", 65535, ""},
      {"TCP://host:7", "host", 7, ""},
      {"wss://host:7", "host", 7, ""},
      {"https://user:pw@host:443", "host", 443, ""},
      {"a@b@host:9", "host", 9, ""},
      {"[::1]:9000", "::1", 9000, ""},
      {"[ ::1 ]: 9000", "::1", 9000, ""},
      {"host : 80", "host", 80, ""},
      {"[fe80::1]:80]", "", 0, "invalid port"},
      {"WS://user@host:8080/", "", 0, "not a host:port address"},
      {"host:80?x", "", 0, "not a host:port address"},
      {"host:80#frag", "", 0, "not a host:port address"},
      {"::1:9000", "", 0, "not a host:port address"},
      {"ws://", "", 0, "empty address"},
      {"user@", "", 0, "empty address"},
      {"[::1]", "", 0, "missing port"},
      {"[::1]9000", "", 0, "missing port"},
      {"[::1", "", 0, "empty host"},
      {"[]:80", "", 0, "empty host"},
      {"[ ]:80", "", 0, "empty host"},
      {":80", "", 0, "empty host"},
      {"host:", "", 0, "missing port"},
      {"host", "", 0, "missing port"},
      {"host:0", "", 0, "invalid port"},
      {"host:65536", "", 0, "invalid port"},
      {"host:000080", "", 0, "invalid port"},
      {"host:+80", "", 0, "invalid port"},
      {"host:8a", "", 0, "invalid port"},
      {"[fe80::1%eth0]:80", "", 0, "invalid host"},
      {"[g::1]:80", "", 0, "invalid host"},
      {"ho st:80", "", 0, "invalid host"},
      {"h\xC3\xA9te:80", "", 0, "invalid host"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_probe_address(c.text);
    if (c.host.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    } else {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
      EXPECT_EQ(parsed->host, c.host) << c.text;
      EXPECT_EQ(parsed->port, c.port) << c.text;
    }
  }
}

// ---------------------------------------------------------------- loopback peers

// Accepts one connection; reads the first request line (unless told not to), writes `reply`,
// then closes, or with `hold` keeps the connection open until destroyed.
class LoopbackPeer {
 public:
  // The defaults give a peer that reads one line, sends nothing and closes, which the client sees
  // as an end of file.
  struct Options {
    std::string reply;
    bool read_request = true;
    bool hold = false;
    bool ipv6 = false;
  };
  explicit LoopbackPeer(Options options) : options_(std::move(options)) {
    const auto made = vorrel::testing::loopback_listener(
        {.backlog = 4, .address = options_.ipv6 ? "::1" : "127.0.0.1"});
    listen_fd_ = made.fd;
    port_ = static_cast<std::uint16_t>(made.port);
    // The thread starts in the constructor's body, when all members exist, including the flag,
    // mutex and buffer declared after thread_. Without a listener no thread runs, and tests have
    // to check listening() before they use the port.
    if (listen_fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  // The thread is joined before the listener is closed, because serve() may still be polling that
  // descriptor, and before the members it uses are destroyed.
  ~LoopbackPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
  }
  bool listening() const { return listen_fd_ >= 0; }
  std::uint16_t port() const { return port_; }
  // Returns a copy taken under the lock, as the serving thread may still be appending.
  std::string received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Waits in slices of 20 ms so that a set stop_ is noticed soon, which bounds how long the
  // destructor blocks here. A hang-up or socket error also makes poll return a positive count, so
  // true means that a read will not block, not that there is data.
  bool wait_readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void serve() {
    if (!wait_readable(listen_fd_)) return;
    int conn = ::accept(listen_fd_, nullptr, nullptr);
    if (conn < 0) return;
    if (options_.read_request) {
      char c;
      // Reading one byte at a time stops exactly at the line feed, which is not stored. If the
      // client closes first, the loop ends as well and the reply is still attempted.
      while (wait_readable(conn) && ::read(conn, &c, 1) == 1 && c != '\n') {
        std::lock_guard lock(mutex_);
        received_.push_back(c);
      }
    }
    if (!options_.reply.empty()) (void)!::write(conn, options_.reply.data(), options_.reply.size());
    if (options_.hold) {
      char sink[256];
      // Whatever else the client sends is discarded; the loop ends when the client closes or the
      // destructor sets stop_.
      while (wait_readable(conn) && ::read(conn, sink, sizeof sink) > 0) {
      }
    }
    ::close(conn);
  }

  Options options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  // Set by the destroying thread and read by the serving one, hence atomic.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string received_;
};

std::string loopback(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// ---------------------------------------------------------------- the server probe

TEST(ServerProbeTest, ReachablePortAnswersOkWithALatency) {
  // This peer accepts and closes without reading or sending a byte, so an ok result can rest on
  // the connection alone.
  LoopbackPeer peer({.read_request = false});
  ASSERT_TRUE(peer.listening());
  auto result = run(server_probe("tcp://" + loopback(peer.port())));
  EXPECT_TRUE(result.ok) << result.error.value_or("");
  EXPECT_TRUE(result.latency_ms.has_value());
  EXPECT_FALSE(result.error);
}

TEST(ServerProbeTest, BracketedIpv6LoopbackIsConnectedTo) {
  LoopbackPeer peer({.read_request = false, .ipv6 = true});
  if (!peer.listening()) GTEST_SKIP() << "no IPv6 loopback here";
  auto result = run(server_probe("[::1]:" + std::to_string(peer.port())));
  EXPECT_TRUE(result.ok) << result.error.value_or("");
}

TEST(ServerProbeTest, ClosedPortFailsWithTheConnectErrorAndALatency) {
  const vorrel::testing::RefusedPort refused;  // bound, never listening: connections are refused
  ASSERT_NE(refused.port(), 0);
  auto result = run(server_probe(loopback(static_cast<std::uint16_t>(refused.port()))));
  EXPECT_FALSE(result.ok);
  // A refusal is an answer from the host, so it has a latency; the time-out test below expects
  // none.
  EXPECT_TRUE(result.latency_ms.has_value());
  ASSERT_TRUE(result.error);
  EXPECT_TRUE(result.error->starts_with("connect failed: ")) << *result.error;
}

TEST(ServerProbeTest, ASilentListenerWithAFullQueueTimesOutAfterTwoSeconds) {
  const auto [listener, listened] = vorrel::testing::loopback_listener({.backlog = 0});
  ASSERT_GE(listener, 0);
  const auto port = static_cast<std::uint16_t>(listened);
  // Fill the accept queue (nobody accepts) until a further handshake stays unanswered.
  std::vector<int> fillers;
  bool queue_full = false;
  // Each filler connects without blocking. If it becomes writable within 300 ms its handshake was
  // completed and the queue had room; a poll that returns 0 means the handshake is unanswered, so
  // the next connection, the probe's, should hang too. After 16 completed fillers the test gives
  // up.
  for (int i = 0; i < 16 && !queue_full; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
    pollfd p{fd, POLLOUT, 0};
    queue_full = ::poll(&p, 1, 300) == 0;
  }
  // GTEST_SKIP returns from the test, so the descriptors have to be closed before it.
  if (!queue_full) {
    for (int fd : fillers) ::close(fd);
    ::close(listener);
    GTEST_SKIP() << "this kernel completes every handshake";
  }
  auto start = std::chrono::steady_clock::now();
  auto result = run(server_probe(loopback(port)));
  auto took = std::chrono::steady_clock::now() - start;
  for (int fd : fillers) ::close(fd);
  ::close(listener);
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.latency_ms.has_value());
  EXPECT_EQ(result.error, "connect timed out (2s)");
  // Only a lower bound, set slightly under the two seconds: it shows that the probe really waited
  // instead of failing early.
  EXPECT_GE(took, 1900ms);
}

// ---------------------------------------------------------------- the initialize test

TEST(TestConnectionTest, FirstResponseLineDecidesTheAnswer) {
  // Only the first line counts: in "notification first" a valid result on the second line does not
  // help. A field of the wrong type is left empty without spoiling the rest, so agentVersion 5
  // gives no version while "m-2" is still reported. A line cut off by the end of the stream is
  // accepted if it parses.
  struct Case {
    std::string name;
    std::string reply;
    bool ok;
    std::optional<std::string> version, model, error;
  } cases[] = {
      {"full answer",
       R"({"jsonrpc":"2.0","id":1,"result":{"_meta":{"agentVersion":"1.2.3","modelState":{"currentModelId":"m-1"}}}})"
       "\n",
       true, "1.2.3", "m-1", std::nullopt},
      {"result without _meta",
       R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":1}})"
       "\n",
       true, std::nullopt, std::nullopt, std::nullopt},
      {"id is not compared; wrong types are null",
       R"({"id":99,"result":{"_meta":{"agentVersion":5,"modelState":{"currentModelId":"m-2"}}}})"
       "\n",
       true, std::nullopt, "m-2", std::nullopt},
      {"last line without a line feed", R"(  {"result":{}}  )", true, std::nullopt, std::nullopt,
       std::nullopt},
      {"error object",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no"}})"
       "\n",
       false, std::nullopt, std::nullopt, "connected, but no ACP initialize result in response"},
      {"result that is not an object",
       R"({"id":1,"result":"ok"})"
       "\n",
       false, std::nullopt, std::nullopt, "connected, but no ACP initialize result in response"},
      {"notification first",
       R"({"jsonrpc":"2.0","method":"session/update","params":{}})"
       "\n"
       R"({"id":1,"result":{}})"
       "\n",
       false, std::nullopt, std::nullopt, "connected, but no ACP initialize result in response"},
      {"not JSON", "hello there\n", false, std::nullopt, std::nullopt,
       "connected, but no ACP initialize result in response"},
      {"closed without a byte", "", false, std::nullopt, std::nullopt,
       "server closed the connection (EOF) before responding"},
      {"bytes that are not UTF-8", "{\"result\":\"\xff\xfe\"}\n", false, std::nullopt, std::nullopt,
       "read failed: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    // A peer serves a single connection, so each case needs a new one.
    LoopbackPeer peer({.reply = c.reply});
    ASSERT_TRUE(peer.listening());
    auto result = run(test_connection(loopback(peer.port())));
    EXPECT_EQ(result.ok, c.ok) << c.name;
    EXPECT_EQ(result.agent_version, c.version) << c.name;
    EXPECT_EQ(result.model, c.model) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

TEST(TestConnectionTest, PeerTextIsBoundedAndFreeOfControlCharacters) {
  // Text from the peer is cleaned, then limited to 256 bytes. In the first case the whole escape
  // sequence goes, "[31m" included, along with the two other controls, leaving "v1" and 254 of the
  // x's. In the second, 255 a's and a two-byte character make 257 bytes; a cut at 256 would split
  // the character, so it is dropped whole. In the third, 300 arrays inside two objects exceed the
  // 256 levels.
  struct Case {
    std::string name, reply;
    std::optional<std::string> version, model, error;
  } cases[] = {
      {"huge version with escapes and controls",
       R"({"result":{"_meta":{"agentVersion":"v\u001b[31m1\u0007\u0085)" +
           std::string(7 << 20, 'x') + R"(","modelState":{"currentModelId":"m\u0000-1"}}}})" + "\n",
       "v1" + std::string(254, 'x'), "m-1", std::nullopt},
      {"multi-byte text cut at a character boundary",
       R"({"result":{"_meta":{"agentVersion":")" + std::string(255, 'a') + "\u00e9" + R"("}}})" +
           "\n",
       std::string(255, 'a'), std::nullopt, std::nullopt},
      {"deep response",
       R"({"result":{"_meta":)" + std::string(300, '[') + std::string(300, ']') + "}}\n",
       std::nullopt, std::nullopt, "connected, but the response nests deeper than 256 levels"},
  };
  for (const auto& c : cases) {
    LoopbackPeer peer({.reply = c.reply});
    ASSERT_TRUE(peer.listening());
    auto result = run(test_connection(loopback(peer.port())));
    EXPECT_EQ(result.ok, !c.error) << c.name;
    EXPECT_EQ(result.agent_version, c.version) << c.name;
    EXPECT_EQ(result.model, c.model) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
  }
}

TEST(TestConnectionTest, WritesTheInitializeRequestByteForByte) {
  LoopbackPeer peer({.reply = "{\"result\":{}}\n"});
  ASSERT_TRUE(peer.listening());
  ASSERT_TRUE(run(test_connection(loopback(peer.port()))).ok);
  // The peer replies only after it has read the line feed, so once the call has succeeded the
  // whole line is in received(). The line feed itself is not part of the comparison, but key order
  // and spacing are.
  EXPECT_EQ(
      peer.received(),
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientInfo":{"name":"vorrel-app-probe","version":"0"},"capabilities":{}}})");
}

TEST(TestConnectionTest, SilentServerRunsIntoTheResponseTimeOut) {
  // Holding the connection open matters: a peer that closed would produce the end-of-file error
  // instead of the time-out.
  LoopbackPeer peer({.hold = true});
  ASSERT_TRUE(peer.listening());
  auto start = std::chrono::steady_clock::now();
  auto result = run(test_connection(loopback(peer.port()), {.response_timeout = 300ms}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(result.ok);
  // The text says 20s even though this call waits only 300 ms; it does not follow the option.
  EXPECT_EQ(result.error, "connected, but no ACP response within 20s");
}

TEST(TestConnectionTest, RefusedConnectionAndBadAddressAreReportedInTheResult) {
  const vorrel::testing::RefusedPort port;  // bound, never listening: connections are refused
  ASSERT_NE(port.port(), 0);
  auto refused = run(test_connection(loopback(static_cast<std::uint16_t>(port.port()))));
  EXPECT_FALSE(refused.ok);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->starts_with("connect failed: ")) << *refused.error;

  auto bad = run(test_connection("::1:80"));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "not a host:port address");
}

// ---------------------------------------------------------------- the commands

class AcpProbeCommandsTest : public testing::StandinTest {
 protected:
  void SetUp() override { commands::register_acp_commands(table); }
  // Runs the command through the table and blocks until it is done. The Result is either the
  // command's JSON or, when it tests false, an error text.
  commands::Result call(std::string name, std::string addr) {
    return commands::invoke_and_wait(table, app, std::move(name), commands::Json{{"addr", addr}});
  }
  // The app is built from the three objects above it, so they must be declared first; they are
  // then also destroyed after it.
  core::Runtime runtime{{.workers = 2, .blocking_threads = 2}};
  core::StateRegistry states;
  core::Emitter emitter;
  App app{runtime, states, emitter};
  commands::CommandTable table;
};

TEST_F(AcpProbeCommandsTest, BlankAddressIsACommandErrorAndParseErrorsAreResults) {
  for (const char* name : {"acp_server_probe", "acp_test_connection"}) {
    auto blank = call(name, " \t ");
    ASSERT_FALSE(blank) << name;
    EXPECT_EQ(blank.error(), "empty address");
  }
  auto probe = call("acp_server_probe", "ws://");
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(probe->dump(), R"({"ok":false,"latencyMs":null,"error":"empty address"})");
  auto tested = call("acp_test_connection", "host:0");
  ASSERT_TRUE(tested) << tested.error();
  EXPECT_EQ(tested->dump(),
            R"({"ok":false,"agentVersion":null,"model":null,"error":"invalid port"})");
}

TEST_F(AcpProbeCommandsTest, StandInAgentOverTcpAnswersBothChecks) {
  // The spaces around the version are deliberate input for the checks below, and the scenario is
  // written before the agent is started.
  standin.write_scenario({{"agentVersion", " 7.7.7-probe "}});
  // Port 0 lets the system choose a free port; the agent reports the chosen one in its first JSON
  // line, which also tells that it is ready.
  auto server = testing::ChildProcess::spawn({test::standin_cli(), "--listen", "127.0.0.1:0"});
  auto ready = server.read_json(20s);
  ASSERT_TRUE(ready) << server.stderr_text();
  const std::string addr = "tcp://127.0.0.1:" + std::to_string((*ready)["port"].get<int>());

  auto probe = call("acp_server_probe", addr);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ((*probe)["ok"], true);
  EXPECT_TRUE((*probe)["latencyMs"].is_number_unsigned());
  EXPECT_TRUE((*probe)["error"].is_null());

  auto tested = call("acp_test_connection", addr);
  ASSERT_TRUE(tested) << tested.error();
  // The answer keeps the version exactly as sent, spaces included, while the remembered version is
  // trimmed, and both accessors below return that trimmed value.
  EXPECT_EQ(tested->dump(),
            R"({"ok":true,"agentVersion":" 7.7.7-probe ","model":"vorrel-4.6","error":null})");
  EXPECT_EQ(last_agent_version(), "7.7.7-probe");
  EXPECT_EQ(cli_probe::last_acp_agent_version(), "7.7.7-probe");

  auto received = standin.wait_for_events("recv", 1, 5s);
  ASSERT_FALSE(received.empty());
  // The reachability check ran first against the same agent, so finding the initialize request at
  // the front also shows that no line from that check was recorded before it.
  EXPECT_EQ(received.front()["line"], std::string(PROBE_INITIALIZE_REQUEST));
}

}  // namespace
}  // namespace vorrel::acp_client
