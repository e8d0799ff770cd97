// The transport against hostile agent output over a pipe: deep, huge and odd lines are answered
// or dropped with a reason, and the link goes on reading.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "acp_client/rpc.hpp"
#include "acp_client/transport.hpp"
#include "acp_support.hpp"
#include "core/runtime.hpp"
#include "support/pipe_agent.hpp"

namespace vorrel::acp_client::test {
namespace {

std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

using vorrel::testing::PipeAgent;

std::string refused(const std::string& id) {
  return R"({"error":{"code":-32600,"message":"JSON nests deeper than 256 levels"},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

// The refusal of a line of `bytes` bytes over the limit.
std::string too_large(const std::string& id, std::size_t bytes, std::size_t limit = kMaxLineBytes) {
  return R"({"error":{"code":-32600,"message":"the agent's message of )" + std::to_string(bytes) +
         " bytes is over the limit of " + std::to_string(limit) + R"( bytes"},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

std::string not_found(const std::string& id, const std::string& method) {
  return R"({"error":{"code":-32601,"message":"Method not found: )" + method + R"("},"id":)" + id +
         R"(,"jsonrpc":"2.0"})";
}

TEST(AcpTransport, HostileLinesAreAnsweredOrDroppedAndReadingGoesOn) {
  const std::string over_limit =
      R"({"id":11,"method":"x/big","params":")" + std::string(kMaxLineBytes, 'x') + "\"}";
  struct Case {
    std::string name, line;
    std::optional<std::string> answer;  // what the client writes back before the next ping
  } cases[] = {
      {"deep request",
       R"({"id":7,"method":"session/request_permission","params":)" + nested(90000) + "}",
       refused("7")},
      {"deep request under a string id",
       R"({"id":"d-1","method":"x/any","params":{"a":)" + nested(300) + "}}", refused("\"d-1\"")},
      {"request at the limit is read",
       R"({"id":8,"method":"x/limit","params":)" + nested(255) + "}", not_found("8", "x/limit")},
      {"one level more is refused", R"({"id":9,"method":"x/limit","params":)" + nested(256) + "}",
       refused("9")},
      {"brackets inside strings do not count",
       R"({"id":10,"method":"x/str","params":{"s":")" + std::string(400, '[') + R"(\"]"}})",
       not_found("10", "x/str")},
      {"deep notification", R"({"method":"session/update","params":)" + nested(90000) + "}",
       std::nullopt},
      {"deep line that is not JSON", std::string(5000, '{'), std::nullopt},
      {"line over the size limit is refused to the agent", over_limit,
       too_large("11", over_limit.size())},
      {"line of a tool's whole file, past the read buffer, is read",
       R"({"id":12,"method":"x/file","params":")" + std::string(9 << 20, 'y') + "\"}",
       not_found("12", "x/file")},
      {"not JSON", "hello there", std::nullopt},
      {"array message", "[1,2,3]", std::nullopt},
      {"blank and CR-ended", "   \r", std::nullopt},
  };
  PipeAgent agent;
  int ping = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent.say(c.line);
    auto id = "\"ping-" + std::to_string(++ping) + "\"";
    agent.say(R"({"id":)" + id + R"(,"method":"x/ping"})");
    if (c.answer) {
      EXPECT_EQ(agent.heard_line(), c.answer);
    }
    EXPECT_EQ(agent.heard_line(), not_found(id, "x/ping"));
  }
  EXPECT_TRUE(agent.conn->alive());
  EXPECT_FALSE(agent.events.try_recv()) << "no refused line reaches the session layer";
}

// Bytes that are not UTF-8 end the link wherever they sit in the line, also where the parse does
// not reach (past the nesting limit, after a syntax error); well-formed text, Unicode space at a
// line's edge included, is read.
TEST(AcpTransport, ALineThatIsNotUtf8EndsTheLinkWhereverItsBytesSit) {
  struct Case {
    std::string name, line;
    bool read;  // answered, and the link goes on
  } cases[] = {
      {"in a string",
       R"({"id":1,"method":"x/u","params":{"t":"a)"
       "\xff"
       R"(b"}})",
       false},
      {"outside every string",
       R"({"id":1,"method":"x/u",)"
       "\xfe"
       R"("params":{}})",
       false},
      {"an overlong form",
       R"({"id":1,"method":"x/u","params":")"
       "\xc0\xaf"
       R"("})",
       false},
      {"an encoded surrogate",
       R"({"id":1,"method":"x/u","params":")"
       "\xed\xa0\x80"
       R"("})",
       false},
      {"past the nesting limit",
       R"({"id":1,"method":"x/u","params":)" + std::string(300, '[') + "\"\xff\"" +
           std::string(300, ']') + "}",
       false},
      {"after a syntax error",
       R"({"id":1,"method":"x/u" "params":")"
       "\xff"
       R"("})",
       false},
      {"in a line that is not JSON", "hello \xff there", false},
      {"well-formed text",
       R"({"id":1,"method":"x/u","params":{"t":"caf\u00e9 )"
       "\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x98\x80"
       R"("}})",
       true},
      {"Unicode space at the edges",
       "\xc2\xa0"
       R"({"id":1,"method":"x/u"})"
       "\xe2\x80\x83",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeAgent agent;
    // In one write: the reader may close its end as soon as it has read the bad line.
    agent.say_raw(c.line + "\n" + R"({"id":2,"method":"x/ping"})" + "\n");
    if (c.read) {
      EXPECT_EQ(agent.heard_line(), not_found("1", "x/u"));
      EXPECT_EQ(agent.heard_line(), not_found("2", "x/ping"));
      EXPECT_TRUE(agent.conn->alive());
      continue;
    }
    EXPECT_TRUE(wait_event<events::ProcessExited>(agent.events, nullptr, 5s));
    EXPECT_FALSE(agent.conn->alive());
    EXPECT_EQ(agent.heard_line(200ms), std::nullopt) << "nothing after the bad line is answered";
  }
}

// The agent's line limit is 8 MiB, LF not counted: a request of exactly that size is read and
// answered, one byte more is dropped, also when its LF comes in a read of its own.
TEST(AcpTransport, ALineOfExactlyTheLimitIsReadAndOneByteMoreIsDropped) {
  // Past the read buffer, so that a line at the edge is joined across reads, as one at the real
  // limit is.
  constexpr std::size_t kLimit = kReadBufferBytes + (1u << 20);
  set_max_line_bytes_for_tests(kLimit);
  struct Restore {
    ~Restore() { set_max_line_bytes_for_tests(kMaxLineBytes); }
  } restore;
  auto request_of_size = [](std::size_t size, int id) {
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"method":"x/big","params":")";
    const std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    std::string name;
    std::size_t size;
    bool lf_apart;  // the LF is written once the client has read the rest
    bool answered;
  } cases[] = {
      {"exactly the limit", kLimit, false, true},
      {"one byte over", kLimit + 1, false, false},
      {"exactly the limit, LF in its own read", kLimit, true, true},
      {"one byte over, LF in its own read", kLimit + 1, true, false},
      {"one byte under", kLimit - 1, false, true},
  };
  PipeAgent agent;
  int id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto line = request_of_size(c.size, ++id);
    ASSERT_EQ(line.size(), c.size);
    agent.say_raw(line);
    if (c.lf_apart) {
      ASSERT_TRUE(agent.drained());
    }
    agent.say_raw("\n");
    const auto ping = "\"ping-" + std::to_string(id) + "\"";
    agent.say(R"({"id":)" + ping + R"(,"method":"x/ping"})");
    EXPECT_EQ(agent.heard_line(), c.answered ? not_found(std::to_string(id), "x/big")
                                             : too_large(std::to_string(id), c.size, kLimit));
    EXPECT_EQ(agent.heard_line(), not_found(ping, "x/ping"));
  }
  EXPECT_TRUE(agent.conn->alive());
}

TEST(AcpTransport, ADeepReplyFailsItsRequestWithTheReason) {
  PipeAgent agent;
  auto reply = boost::asio::co_spawn(runtime().executor(),
                                     request_with_timeout(agent.conn, "x/test", Json::object(), 30),
                                     boost::asio::use_future);
  auto request = agent.heard_line();
  ASSERT_TRUE(request);
  EXPECT_EQ(Json::parse(*request)["id"], 1);
  agent.say(R"({"id":1,"jsonrpc":"2.0","result":{"x":)" + nested(90000) + "}}");
  auto outcome = reply.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "JSON nests deeper than 256 levels (code -32600)");
  EXPECT_TRUE(agent.conn->alive());
}

// What a line over the limit stood for is told from its first bytes: its request fails, a tool
// call it updated fails, and nothing waits for it; a line whose first bytes do not tell is
// dropped alone.
TEST(AcpTransport, ALineOverTheLimitFailsWhatWaitsForIt) {
  constexpr std::size_t kLimit = 4096;
  set_max_line_bytes_for_tests(kLimit);
  struct Restore {
    ~Restore() { set_max_line_bytes_for_tests(kMaxLineBytes); }
  } restore;
  const std::string big(kLimit, 'z');
  PipeAgent agent;
  auto reply = boost::asio::co_spawn(runtime().executor(),
                                     request_with_timeout(agent.conn, "x/test", Json::object(), 30),
                                     boost::asio::use_future);
  ASSERT_TRUE(agent.heard_line());
  const std::string answer = R"({"jsonrpc":"2.0","id":1,"result":{"text":")" + big + "\"}}";
  agent.say(answer);
  auto outcome = reply.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "the agent's message of " + std::to_string(answer.size()) +
                                 " bytes is over the limit of 4096 bytes (code -32600)");

  struct Case {
    std::string name, kind;
    std::optional<std::string> title;
  } cases[] = {
      {"a tool call's update", "tool_call_update", std::nullopt},
      {"a new tool call, its title kept", "tool_call", "Read the log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string title = c.title ? R"("title":")" + *c.title + R"(",)" : "";
    const std::string update =
        R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":")" +
        c.kind + R"(","toolCallId":"call-7",)" + title +
        R"("status":"completed","content":[{"type":"content","content":{"type":"text","text":")" +
        big + "\"}}]}}}";
    agent.say(update);
    std::vector<AgentEvent> seen;
    auto event = wait_event<events::ToolCall>(agent.events, &seen, 5s);
    ASSERT_TRUE(event);
    const auto* call = event->as<events::ToolCall>();
    EXPECT_EQ(call->tool_call_id, "call-7");
    EXPECT_EQ(call->status, "failed");
    if (c.title) {
      EXPECT_EQ(call->title, *c.title);
    }
    EXPECT_NE(call->raw.dump().find("is over the limit of 4096 bytes"), std::string::npos)
        << call->raw.dump();
  }

  // A notification that names no tool call, and bytes that are no message: dropped, and the next
  // line is read.
  agent.say(
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s-1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" +
      big + "\"}}}}");
  agent.say(big);
  agent.say(R"({"id":"after","method":"x/ping"})");
  EXPECT_EQ(agent.heard_line(), not_found("\"after\"", "x/ping"));
  EXPECT_FALSE(agent.events.try_recv());
  EXPECT_TRUE(agent.conn->alive());
}

TEST(AcpTransport, EndOfOutputFailsWaitersAndReportsTheEnd) {
  PipeAgent agent;
  auto reply = boost::asio::co_spawn(runtime().executor(),
                                     request_with_timeout(agent.conn, "x/test", Json::object(), 30),
                                     boost::asio::use_future);
  ASSERT_TRUE(agent.heard_line());
  ::close(agent.to_client);
  agent.to_client = -1;
  auto outcome = reply.get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Agent stream closed (EOF)");
  auto exited = wait_event<events::ProcessExited>(agent.events);
  ASSERT_TRUE(exited);
  EXPECT_FALSE(exited->as<events::ProcessExited>()->code);
}

// A streaming agent writes ahead while its lines are handled: the reader gives the agent's output
// pipe more room than a pipe starts with.
TEST(AcpTransport, TheAgentsOutputPipeHoldsMoreThanAFreshPipe) {
  int fresh[2];
  ASSERT_EQ(::pipe(fresh), 0);
  const int fresh_bytes = ::fcntl(fresh[0], F_GETPIPE_SZ);
  ::close(fresh[0]);
  ::close(fresh[1]);
  PipeAgent agent;
  EXPECT_TRUE(vorrel::testing::eventually(
      [&] { return ::fcntl(agent.to_client, F_GETPIPE_SZ) >= 4 * fresh_bytes; }));
  agent.say(R"({"jsonrpc":"2.0","method":"x/after","params":{}})");
  EXPECT_TRUE(agent.drained()) << "reading goes on";
}

TEST(AcpTransport, EventsAreAwaitedByACoroutine) {
  auto [tx, rx] = make_event_channel(runtime().executor());
  auto got = boost::asio::co_spawn(runtime().executor(), rx.receive(), boost::asio::use_future);
  std::this_thread::sleep_for(20ms);
  tx.send(std::nullopt, events::Stderr{"one"});
  auto first = got.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->as<events::Stderr>()->line, "one");
  auto end = boost::asio::co_spawn(runtime().executor(), rx.receive(), boost::asio::use_future);
  tx = EventSender{};
  EXPECT_FALSE(end.get()) << "the last sender gone ends the wait";
}

// Updates written in one go, more of them than one wake-up hands over: each text reaches its event
// whole and in order; a thought without content gives its plain text, an empty one nothing.
TEST(AcpTransport, TheTextsOfABurstOfUpdatesReachTheirEventsWholeAndInOrder) {
  auto update = [](const std::string& u) {
    return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)" +
           u + "}}\n";
  };
  std::vector<std::pair<std::string, bool>> expected;  // text, thought
  std::string burst;
  for (int i = 0; i < 600; ++i) {
    expected.emplace_back("chunk " + std::to_string(i) + " of a reply longer than a short string",
                          false);
    burst += update(R"({"sessionUpdate":"agent_message_chunk","messageId":"m","content":)"
                    R"({"type":"text","text":")" +
                    expected.back().first + "\"}}");
  }
  burst += update(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":"thinking"}})");
  expected.emplace_back("thinking", true);
  burst += update(R"({"sessionUpdate":"agent_thought_chunk","text":"plain thought"})");
  expected.emplace_back("plain thought", true);
  burst += update(R"({"sessionUpdate":"agent_thought_chunk","content":{"text":""}})");
  burst += update(R"({"sessionUpdate":"agent_message_chunk","content":{"text":"last"}})");
  expected.emplace_back("last", false);
  PipeAgent agent;
  agent.say_raw(burst);
  std::vector<std::pair<std::string, bool>> got;
  while (got.size() < expected.size()) {
    auto e = agent.events.recv_for(5s);
    if (!e) break;
    auto* chunk = e->as<events::MessageChunk>();
    if (!chunk) continue;
    EXPECT_EQ(e->session_id, "s1");
    got.emplace_back(chunk->text, chunk->thought);
  }
  EXPECT_EQ(got, expected);
}

// What an update's events take out of its line: every event of the line carries the session id,
// a tool call keeps the whole update as its raw value, and params that are the update themselves
// stay whole in it.
TEST(AcpTransport, EveryEventOfAnUpdateKeepsWhatItTakesFromTheLine) {
  const std::string sid = "0f8e4c2a-7d1b-4b8e-9a35-5c6d7e8f9a0b";
  struct Case {
    std::string name, params;
    std::vector<std::string> kinds;  // the events, in order
    std::optional<Json> raw;         // the tool call's raw value
  } cases[] = {
      {"a chunk and the context size",
       R"({"sessionId":")" + sid +
           R"(","_meta":{"totalTokens":1234},"update":{"sessionUpdate":"agent_message_chunk",)"
           R"("content":{"text":"hi"}}})",
       {"chunk", "usage"},
       std::nullopt},
      {"a tool call",
       R"({"sessionId":")" + sid +
           R"(","update":{"sessionUpdate":"tool_call","toolCallId":"t1","title":"Read"}})",
       {"tool"},
       Json{{"sessionUpdate", "tool_call"}, {"toolCallId", "t1"}, {"title", "Read"}}},
      {"a tool call in the params themselves",
       R"({"session_id":")" + sid + R"(","sessionUpdate":"tool_call_update","toolCallId":"t2"})",
       {"tool"},
       Json{{"session_id", sid}, {"sessionUpdate", "tool_call_update"}, {"toolCallId", "t2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipeAgent agent;
    agent.say(R"({"jsonrpc":"2.0","method":"session/update","params":)" + c.params + "}");
    agent.say(
        R"({"method":"session/update","params":{"update":{"sessionUpdate":"agent_message_chunk",)"
        R"("content":{"text":"end"}}}})");
    std::vector<std::string> kinds;
    for (;;) {
      auto e = agent.events.recv_for(5s);
      ASSERT_TRUE(e);
      if (auto* chunk = e->as<events::MessageChunk>(); chunk && chunk->text == "end") break;
      EXPECT_EQ(e->session_id, sid);
      if (auto* chunk = e->as<events::MessageChunk>()) {
        kinds.push_back("chunk");
        EXPECT_EQ(chunk->text, "hi");
      } else if (auto* usage = e->as<events::Usage>()) {
        kinds.push_back("usage");
        EXPECT_EQ(usage->snapshot.total_tokens, 1234u);
      } else if (auto* tool = e->as<events::ToolCall>()) {
        kinds.push_back("tool");
        EXPECT_EQ(tool->raw, c.raw);
      }
    }
    EXPECT_EQ(kinds, c.kinds);
  }
}

// A burst read in one go wakes the receiver once: what any sender sends while the channel is held
// waits, and the release hands all of it over in order.
TEST(AcpTransport, HeldEventsReachTheWaitingReceiverAtTheRelease) {
  boost::asio::io_context io;
  auto [tx, rx] = make_event_channel(io.get_executor());
  std::vector<std::string> got;
  boost::asio::co_spawn(
      io,
      [](EventReceiver rx, std::vector<std::string>& got) -> boost::asio::awaitable<void> {
        while (auto e = co_await rx.receive()) got.push_back(e->as<events::Stderr>()->line);
      }(std::move(rx), got),
      boost::asio::detached);
  io.poll();  // the receiver now waits
  EventSender other = tx;
  tx.hold();
  tx.send(std::nullopt, events::Stderr{"one"});
  other.send(std::nullopt, events::Stderr{"two"});
  io.poll();
  EXPECT_TRUE(got.empty()) << "nothing is handed over while held";
  tx.release();
  io.poll();
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  other.send(std::nullopt, events::Stderr{"three"});
  io.poll();
  EXPECT_EQ(got.size(), 3u) << "after the release every send wakes the receiver again";
}

// The read calls of one thread of this process, from its /proc file `io_file` (this thread's by
// default), or -1. The suites may run every test in one process, where threads of other tests
// still read: a count of the whole process would take theirs in.
long read_calls(const std::filesystem::path& io_file = "/proc/thread-self/io") {
  std::ifstream io(io_file);
  for (std::string line; std::getline(io, line);)
    if (line.starts_with("syscr:")) return std::stol(line.substr(6));
  return -1;
}

// The ids of this process's threads.
std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(entry.path().filename().string());
  return ids;
}

// The read calls of the threads started since `before` was taken (those of a runtime made then).
long read_calls_since(const std::set<std::string>& before) {
  long total = 0;
  for (const auto& id : thread_ids())
    if (!before.contains(id)) total += std::max(0L, read_calls("/proc/self/task/" + id + "/io"));
  return total;
}

// Writes one message chunk line, "piece <i>", to the agent's side of the pipe.
void write_piece(int fd, int i) {
  const std::string line =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"piece )" +
      std::to_string(i) + "\"}}}}\n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Writes "piece 0" and then `lines` more, each once the one before came out of `next` (which
// gives the reader's next event, or nothing); the reads `count` counted for those lines, or -1
// when a line did not come out as written.
template <class Next, class Count>
long reads_for_paced_pieces(int fd, int lines, Next next, Count count) {
  auto passed = [&](int i) {
    write_piece(fd, i);
    auto e = next();
    const auto* chunk = e ? e->template as<events::MessageChunk>() : nullptr;
    const std::string want = "piece " + std::to_string(i);
    EXPECT_TRUE(chunk && chunk->text == want) << "line " << i << " did not come out as written";
    return chunk && chunk->text == want;
  };
  if (!passed(0)) return -1;
  const long before = count();
  if (before < 0) return -1;
  for (int i = 1; i <= lines; ++i)
    if (!passed(i)) return -1;
  return count() - before;
}

// An agent writing one line at a time, each once the previous one was handled: the reader reads
// each line with one read and tries at most one more that would block before it waits; a stop
// wakes the waiting reader, which ends. Driven here on a private loop, so that each line is
// handled to the reader's wait before the next is written.
TEST(AcpTransport, APacedLineCostsOneReadAndAtMostOneThatWouldBlock) {
  boost::asio::io_context io;
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  auto [tx, rx] = make_event_channel(io.get_executor());
  auto conn = std::make_shared<AcpConnection>(io.get_executor(), tx);
  start_reader(conn, out[0]);
  constexpr int kLines = 30;
  // (the reader runs on this thread, in the polls)
  const long reads = reads_for_paced_pieces(
      out[1], kLines,
      [&] {
        io.poll();
        return rx.try_recv();
      },
      [] { return read_calls(); });
  // (the count itself reads its file to its end once more)
  ASSERT_GE(reads, 0);
  EXPECT_LE(reads, 2 * kLines + 2) << "one read finds the line, one is told to wait";
  conn->transport().stop();
  io.poll();
  EXPECT_FALSE(rx.try_recv()) << "the stopped reader ends quietly";
  EXPECT_EQ(io.poll(), 0u) << "nothing of the reader is left waiting";
  ::close(out[1]);
}

// On a runtime lane the reader waits for readiness alone and then reads: a paced line costs one
// read, none told to wait.
TEST(AcpTransport, OnALaneAPacedLineCostsOneRead) {
  const auto before = thread_ids();
  core::Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
  const auto lane = rt.lane_executor();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  auto [tx, rx] = make_event_channel(lane);
  auto conn = std::make_shared<AcpConnection>(lane, tx);
  start_reader(conn, out[0]);
  constexpr int kLines = 30;
  // (the reads of the runtime's threads, wherever the reader runs)
  const long reads = reads_for_paced_pieces(
      out[1], kLines, [&] { return rx.recv_for(std::chrono::seconds(30)); },
      [&] { return read_calls_since(before); });
  ASSERT_GE(reads, 0);
  EXPECT_LE(reads, kLines + 2) << "one read finds each line";
  conn->transport().stop();
  ::close(out[1]);
}

// A paced stream's windows on a lane: each reads the pipe once and reads nothing else (the pace's
// tick is the lane's own timer, not a descriptor read in every window, and no read is tried that
// finds nothing); a window that comes before the next line adds the read that finds the pipe empty
// and the one after the wait for output, so a line costs at most two reads.
TEST(AcpTransport, APacedWindowReadsThePipeAndNothingElse) {
  const auto before = thread_ids();
  core::Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
  const auto lane = rt.lane_executor();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  auto [tx, rx] = make_event_channel(lane);
  rx.pace_reads(std::chrono::milliseconds(10));
  auto conn = std::make_shared<AcpConnection>(lane, tx);
  start_reader(conn, out[0]);
  constexpr int kLines = 30;
  const long reads = reads_for_paced_pieces(
      out[1], kLines, [&] { return rx.recv_for(std::chrono::seconds(30)); },
      [&] { return read_calls_since(before); });
  ASSERT_GE(reads, 0);
  EXPECT_LE(reads, 2 * kLines + 2) << "a window reads the pipe alone";
  conn->transport().stop();
  ::close(out[1]);
}

// A receiver on the reader's lane that asks for a pace: a read that brought streamed text and
// nothing else is followed by the pause (what comes meanwhile waits in the pipe, and a stop ends
// the pause and the reader); a read with a reply or a call in it, a read with no text, or no pace
// asked, and the next line is read as soon as it is there.
// An agent link on `lane` reading a fresh pipe, its receiver pacing reads by `pace`: the test
// writes the agent's output to `in` (-1 when no pipe was made) and closes it.
struct PacedLink {
  int in = -1;
  EventReceiver rx;
  std::shared_ptr<AcpConnection> conn;
};
template <class Executor>
PacedLink paced_link(const Executor& lane, std::chrono::milliseconds pace) {
  int out[2];
  if (::pipe(out) != 0) return {};
  auto [tx, rx] = make_event_channel(lane);
  rx.pace_reads(pace);
  auto conn = std::make_shared<AcpConnection>(lane, tx);
  start_reader(conn, out[0]);
  return {out[1], std::move(rx), std::move(conn)};
}

TEST(AcpTransport, OnlyAReadOfStreamedTextAloneWaitsThePaceTheReceiverAskedFor) {
  const std::string piece0 =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
      R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"piece 0"}}}})"
      "\n";
  const std::string tool =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
      R"({"sessionUpdate":"tool_call","toolCallId":"t-1","title":"Read","status":"pending"}}})"
      "\n";
  const std::string reply = R"({"jsonrpc":"2.0","id":99,"result":{}})"
                            "\n";
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"unknown/method","params":{}})"
                           "\n";
  struct Case {
    const char* name;
    std::string first_read;
    std::chrono::milliseconds pace;
    bool paused;
  };
  constexpr auto kLong = std::chrono::minutes(10);
  const Case cases[] = {
      {"streamed text alone", piece0, kLong, true},
      {"no pace asked", piece0, std::chrono::milliseconds(0), false},
      {"text and a reply", piece0 + reply, kLong, false},
      {"text and a call", piece0 + call, kLong, false},
      {"an update without text", tool, kLong, false},
  };
  core::Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
  const auto lane = rt.lane_executor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [in, rx, conn] = paced_link(lane, c.pace);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::write(in, c.first_read.data(), c.first_read.size()),
              static_cast<ssize_t>(c.first_read.size()));
    // The first read is handled once its event is out.
    auto e = rx.recv_for(std::chrono::seconds(30));
    ASSERT_TRUE(e && (e->as<events::MessageChunk>() || e->as<events::ToolCall>()));
    write_piece(in, 1);
    if (!c.paused) {
      auto next = rx.recv_for(std::chrono::seconds(30));
      const auto* chunk = next ? next->as<events::MessageChunk>() : nullptr;
      EXPECT_TRUE(chunk && chunk->text == "piece 1");
      conn->transport().stop();
    } else {
      // Nothing of the pause can end it early: the line stays in the pipe.
      EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(300)));
      conn->transport().stop();
      // The stop ends the pause and the reader, which lets go of its end of the pipe.
      EXPECT_TRUE(vorrel::testing::eventually([&] {
        pollfd p{in, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
      }));
    }
    ::close(in);
  }
}

// The chunks of one read that go on with each other (one session, one message, one kind) reach a
// paced receiver as one event, in their order among the read's other events; unpaced, each line
// is an event of its own.
TEST(AcpTransport, TheChunksOfAReadThatGoOnWithEachOtherArriveAsOne) {
  auto chunk = [](const std::string& session, const std::string& message, const char* kind,
                  const std::string& text) {
    return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":")" + session +
           R"(","update":{"sessionUpdate":")" + kind + R"(","messageId":")" + message +
           R"(","content":{"type":"text","text":")" + text + "\"}}}}\n";
  };
  const std::string tool =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)"
      R"({"sessionUpdate":"tool_call","toolCallId":"t-1","title":"Read","status":"pending"}}})"
      "\n";
  constexpr const char* kText = "agent_message_chunk";
  const std::string read =
      chunk("s1", "m1", kText, "a") + chunk("s1", "m1", kText, "b") +
      chunk("s1", "m2", kText, "c") + chunk("s1", "m2", "agent_thought_chunk", "t") + tool +
      chunk("s1", "m2", kText, "d") + chunk("s2", "m2", kText, "e") + chunk("s2", "m2", kText, "f");
  ASSERT_LT(read.size(), static_cast<std::size_t>(PIPE_BUF));  // one write, one read
  const struct {
    const char* name;
    std::chrono::milliseconds pace;
    std::vector<std::string> events;
  } cases[] = {
      {"paced",
       std::chrono::minutes(10),
       {"s1 m1 ab", "s1 m2 c", "s1 m2 thought t", "tool", "s1 m2 d", "s2 m2 ef"}},
      {"unpaced",
       std::chrono::milliseconds(0),
       {"s1 m1 a", "s1 m1 b", "s1 m2 c", "s1 m2 thought t", "tool", "s1 m2 d", "s2 m2 e",
        "s2 m2 f"}},
  };
  core::Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
  const auto lane = rt.lane_executor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [in, rx, conn] = paced_link(lane, c.pace);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::write(in, read.data(), read.size()), static_cast<ssize_t>(read.size()));
    std::vector<std::string> seen;
    while (seen.size() < c.events.size()) {
      auto e = rx.recv_for(std::chrono::seconds(30));
      ASSERT_TRUE(e) << "after " << seen.size() << " events";
      if (e->as<events::ToolCall>()) {
        seen.push_back("tool");
      } else if (const auto* m = e->as<events::MessageChunk>()) {
        seen.push_back(e->session_id.value_or("-") + " " + m->message_id.value_or("-") +
                       (m->thought ? " thought " : " ") + m->text);
      }
    }
    EXPECT_EQ(seen, c.events);
    conn->transport().stop();
    ::close(in);
  }
}

// A paced stream that goes quiet goes back to waiting for output, and when it streams again its
// pace starts afresh: every piece of both spells comes out.
TEST(AcpTransport, AStreamPacedAgainAfterAQuietSpellIsStillRead) {
  constexpr auto kPace = std::chrono::milliseconds(20);
  core::Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
  const auto lane = rt.lane_executor();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  auto [tx, rx] = make_event_channel(lane);
  rx.pace_reads(kPace);
  auto conn = std::make_shared<AcpConnection>(lane, tx);
  start_reader(conn, out[0]);
  int piece = 0;
  for (int spell = 0; spell < 2; ++spell) {
    SCOPED_TRACE(spell);
    // The first piece is read at once, the next ones after the pace.
    for (int i = 0; i < 3; ++i, ++piece) {
      write_piece(out[1], piece);
      auto e = rx.recv_for(std::chrono::seconds(30));
      const auto* chunk = e ? e->as<events::MessageChunk>() : nullptr;
      ASSERT_TRUE(chunk) << "piece " << piece << " never came out";
      EXPECT_EQ(chunk->text, "piece " + std::to_string(piece));
    }
    // A quiet spell of several paces: the reads find nothing and the reader waits for output.
    std::this_thread::sleep_for(10 * kPace);
  }
  conn->transport().stop();
  ::close(out[1]);
}

// The reads of a paced stream after its first are made by its pace's windows, and those take
// whatever the agent wrote as any read does: text, then a call answered in its place, and the end
// of the output, which ends the link.
TEST(AcpTransport, ThePacedWindowsOfAStreamAnswerACallAndSeeTheEnd) {
  core::Runtime rt({.workers = 1, .blocking_threads = 1, .lanes = 1});
  int out[2], in[2];
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(in), 0);
  auto [tx, rx] = make_event_channel(rt.lane_executor());
  rx.pace_reads(std::chrono::milliseconds(20));
  auto conn = std::make_shared<AcpConnection>(rt.lane_executor(), tx);
  attach_writer(*conn, in[1], false);
  start_reader(conn, out[0]);
  auto next_text = [&] {
    auto e = rx.recv_for(std::chrono::seconds(30));
    const auto* chunk = e ? e->as<events::MessageChunk>() : nullptr;
    return chunk ? chunk->text : std::string("(no text)");
  };
  // The first piece is read as it comes; each later one by a window of the pace.
  for (int i = 0; i < 3; ++i) {
    write_piece(out[1], i);
    EXPECT_EQ(next_text(), "piece " + std::to_string(i));
  }
  const std::string call = R"({"jsonrpc":"2.0","id":7,"method":"unknown/method","params":{}})"
                           "\n";
  write_piece(out[1], 3);
  ASSERT_EQ(::write(out[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
  EXPECT_EQ(next_text(), "piece 3") << "the text before the call comes first";
  std::string heard;
  EXPECT_TRUE(vorrel::testing::eventually([&] {
    pollfd p{in[0], POLLIN, 0};
    char chunk[512];
    if (::poll(&p, 1, 0) == 1)
      if (const auto n = ::read(in[0], chunk, sizeof chunk); n > 0) heard.append(chunk, n);
    return heard.find('\n') != std::string::npos;
  }));
  EXPECT_EQ(heard, not_found("7", "unknown/method") + "\n");
  // Paced again, and then the end.
  for (int i = 4; i < 6; ++i) {
    write_piece(out[1], i);
    EXPECT_EQ(next_text(), "piece " + std::to_string(i));
  }
  ::close(out[1]);
  EXPECT_TRUE(wait_event<events::ProcessExited>(rx, nullptr, std::chrono::seconds(30)));
  EXPECT_FALSE(conn->alive());
  ::close(in[0]);
}

// The paced streams of one lane keep to one phase, so that their reads share a wake-up; yet no
// stream's first paced read waits longer than one pace, nor comes at once (a tick that is now
// goes to the next). Another pace starts a phase of its own.
TEST(AcpTransport, PacedStreamsOfALaneKeepToOnePhaseAndNoneWaitsLongerThanAPace) {
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  const auto t0 = nanoseconds(std::chrono::hours(50)) + nanoseconds(123'456);
  const milliseconds pace(40);
  struct Step {
    const char* name;
    nanoseconds now;
    milliseconds every;
    nanoseconds tick;
  };
  const Step steps[] = {
      {"the first stream sets the phase", t0, pace, t0 + pace},
      {"one started before the phase's first tick", t0 + milliseconds(10), pace, t0 + pace},
      {"one started a few paces later", t0 + 7 * pace + milliseconds(3), pace, t0 + 8 * pace},
      {"one started on a tick", t0 + 9 * pace, pace, t0 + 10 * pace},
      {"one just before a tick", t0 + 10 * pace - nanoseconds(1), pace, t0 + 10 * pace},
      {"another pace starts anew", t0 + milliseconds(5), milliseconds(25), t0 + milliseconds(30)},
      {"and keeps its own phase", t0 + milliseconds(61), milliseconds(25), t0 + milliseconds(80)},
  };
  PacePhase phase;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    const auto tick = next_pace_tick(s.now, s.every, phase);
    EXPECT_EQ(tick, s.tick);
    EXPECT_GT(tick, s.now);
    EXPECT_LE(tick - s.now, nanoseconds(s.every));
  }
}

// When the runtime shuts down, Asio abandons the channel waits first and destroys the other
// pending handlers afterwards; the last sender or the receiver going away in one of those must not
// wake a wait that is already gone.
TEST(AcpTransport, AnEndDuringTheRuntimeShutdownWakesNoAbandonedWait) {
  {
    boost::asio::io_context io;
    auto [tx, rx] = make_event_channel(io.get_executor());
    boost::asio::co_spawn(
        io,
        [](EventReceiver rx) -> boost::asio::awaitable<void> {
          (void)co_await rx.receive();
        }(std::move(rx)),
        boost::asio::detached);
    io.poll();                                       // the receiver now waits for a signal
    boost::asio::post(io, [tx = std::move(tx)] {});  // never run: dropped at the shutdown
  }
  {
    boost::asio::io_context io;
    auto [tx, rx] = make_event_channel(io.get_executor(), 2);
    tx.send(std::nullopt, events::Stderr{"one"});
    tx.send(std::nullopt, events::Stderr{"two"});
    ASSERT_TRUE(tx.backlogged());
    boost::asio::co_spawn(
        io,
        [](EventSender tx) -> boost::asio::awaitable<void> {
          co_await tx.wait_for_room();
        }(std::move(tx)),
        boost::asio::detached);
    io.poll();  // the sender now waits for room
    boost::asio::post(io, [rx = std::move(rx)] {});
  }
}

}  // namespace
}  // namespace vorrel::acp_client::test
