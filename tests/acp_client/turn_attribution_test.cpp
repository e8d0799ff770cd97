// Every way an agent's message is taken for a turn, against every moment around a stop: the lines
// an agent writes (each session update method with each kind of a turn's content, a streamed piece
// read without its tree, each request put to the user, the prompt-complete notice, an update of
// the session's state) go through the connection's handler as its reader hands them on, and each
// is either told (shown in a turn) or dropped as a stopped turn's. The methods and kinds come from
// the handler's own tables, so that one added there is covered here.
#include <functional>

#include <fmt/format.h>

#include "acp_client/connection.hpp"
#include "acp_client/handler.hpp"
#include "acp_client/prompt_ledger.hpp"
#include "acp_client/protocol/message.hpp"
#include "acp_support.hpp"
#include "core/clock.hpp"

namespace vorrel::acp_client::test {
namespace {

constexpr std::string_view kSession = "s1";

// One way of sending: a line the agent writes, carrying `id` (none when empty) where the way has a
// place for one.
struct Way {
  std::string name;
  bool content = true;  // a turn's content (else the session's state)
  bool has_id = true;   // the way can carry an id
  std::function<std::string(const std::string& id)> line;
};

std::string with_id(const char* key, const std::string& id) {
  return id.empty() ? std::string() : fmt::format(R"("{}":"{}",)", key, id);
}

std::string update_line(std::string_view method, std::string_view kind, const std::string& id) {
  const bool tool = kind.starts_with("tool_call");
  return fmt::format(
      R"({{"jsonrpc":"2.0","method":"{}","params":{{"sessionId":"{}","update":{{{}"sessionUpdate":"{}","status":"in_progress","content":{{"type":"text","text":"words"}}}}}}}})",
      method, kSession, with_id(tool ? "toolCallId" : "messageId", id), kind);
}

std::vector<Way> ways() {
  std::vector<Way> out;
  for (const auto method : kSessionUpdateMethods)
    for (const auto kind : kTurnContentKinds)
      out.push_back({fmt::format("{} {}", method, kind), true, true,
                     [=](const std::string& id) { return update_line(method, kind, id); }});
  for (const auto method : kSessionUpdateMethods)
    out.push_back(
        {fmt::format("{} retry_state", method), false, false, [=](const std::string&) {
           return fmt::format(
               R"({{"jsonrpc":"2.0","method":"{}","params":{{"sessionId":"{}","update":{{"sessionUpdate":"retry_state","attempt":1}}}}}})",
               method, kSession);
         }});
  for (const auto method : kGateMethods)
    out.push_back(
        {std::string(method), true, true, [=](const std::string& id) {
           static int request = 100;
           const std::string call =
               id.empty() ? std::string() : fmt::format(R"("toolCall":{{"toolCallId":"{}"}},)", id);
           return fmt::format(
               R"({{"jsonrpc":"2.0","id":{},"method":"{}","params":{}"sessionId":"{}","questions":[{{"id":"q","question":"Which?","options":[{{"label":"a"}}]}}],"planContent":"p","options":[{{"optionId":"yes","name":"Allow","kind":"allow_once"}}]}}}})",
               ++request, method, "{" + call, kSession);
         }});
  out.push_back(
      {std::string(kPromptCompleteMethod), true, false, [](const std::string&) {
         return fmt::format(
             R"({{"jsonrpc":"2.0","method":"{}","params":{{"sessionId":"{}","stopReason":"end_turn"}}}})",
             kPromptCompleteMethod, kSession);
       }});
  return out;
}

// A connection without a process: its handler gets the lines as the reader would hand them on.
struct Harness {
  std::pair<EventSender, EventReceiver> channel = make_event_channel(runtime().executor());
  std::shared_ptr<AcpConnection> conn =
      std::make_shared<AcpConnection>(runtime().executor(), channel.first);
  PromptLedger& prompts() { return conn->prompts(); }

  // Whether the line was told: an update taken as the agent's activity (every kind is, those
  // that make no event too), an event for the turn, or a request put to the user (a request
  // answered at once, cancelled, was dropped). The process clock moves on before each line.
  bool told(const std::string& line) {
    clock->advance(std::chrono::milliseconds(1));
    auto decoded = protocol::decode_line(line);
    EXPECT_TRUE(decoded) << line;
    if (!decoded) return false;
    auto& in = *decoded;
    std::optional<Outgoing> answer;
    if (in.chunk)
      conn->handler().on_chunks(std::span(&*in.chunk, 1));
    else if (in.kind == protocol::Kind::Call)
      answer = conn->handler().on_call(in.method, in.id, in.message);
    else if (in.kind == protocol::Kind::Notify)
      conn->handler().on_notify(in.method, in.message);
    else
      ADD_FAILURE() << "not a message: " << line;
    bool got = last_activity(*conn, std::string(kSession)) == clock->steady_now();
    while (channel.second.try_recv()) got = true;
    EXPECT_FALSE(got && answer) << line;
    return got;
  }

  std::shared_ptr<core::ManualClock> clock = [] {
    auto c = std::make_shared<core::ManualClock>();
    core::set_clock(c);
    return c;
  }();
  ~Harness() { core::set_clock(nullptr); }
};

// The moments around a stop, each a sequence of the session layer's and the agent's steps from a
// fresh connection; `carry` is the id the way's line carries then.
struct Moment {
  std::string name;
  std::function<void(Harness&, const Way&)> setup;
  enum Carry { None, Old, New, Window } carry;
  bool content_dropped, state_dropped;
};

// The stopped prompt (1) streamed under "m-old" / "t-old" before the stop.
void stopped(Harness& h, const Way& way) {
  h.prompts().sent(std::string(kSession), 1);
  EXPECT_TRUE(h.told(update_line("session/update", "agent_message_chunk", "m-old")));
  EXPECT_TRUE(h.told(update_line("session/update", "tool_call", "t-old")));
  EXPECT_TRUE(!way.has_id || h.told(way.line("old-" + way.name)));
  h.prompts().stopped(std::string(kSession));
}
void answered(Harness& h, const Way& way) {
  stopped(h, way);
  h.prompts().answered(std::string(kSession), 1);
  // what the agent's stream sent after the answer, before the next prompt went out
  EXPECT_FALSE(h.told(update_line("session/update", "agent_message_chunk", "m-window")));
}
void next_sent(Harness& h, const Way& way) {
  answered(h, way);
  h.prompts().sent(std::string(kSession), 2);
}
void given_up(Harness& h, const Way& way) {
  stopped(h, way);
  h.prompts().sent(std::string(kSession), 2);
}
void turns_later(Harness& h, const Way& way) {
  next_sent(h, way);
  h.prompts().answered(std::string(kSession), 2);
  h.prompts().sent(std::string(kSession), 3);
  h.prompts().answered(std::string(kSession), 3);
  h.prompts().sent(std::string(kSession), 4);
}

TEST(TurnAttribution, EveryWayAnUpdateReachesATurnAgainstEveryMomentOfAStop) {
  const std::vector<Moment> moments = {
      {"a live prompt, its own id",
       [](Harness& h, const Way& way) {
         h.prompts().sent(std::string(kSession), 1);
         EXPECT_TRUE(!way.has_id || h.told(way.line("old-" + way.name)));
       },
       Moment::Old, false, false},
      {"a live prompt, no id", [](Harness& h, const Way&) { h.prompts().sent("s1", 1); },
       Moment::None, false, false},
      {"stopped, unanswered, its id", stopped, Moment::Old, true, true},
      {"stopped, unanswered, no id", stopped, Moment::None, true, true},
      {"stopped, unanswered, an id first heard now", stopped, Moment::New, true, true},
      {"answered, before the next prompt, its id", answered, Moment::Old, true, false},
      {"answered, before the next prompt, no id", answered, Moment::None, true, false},
      {"answered, before the next prompt, an id first heard now", answered, Moment::New, true,
       false},
      {"the next prompt sent, the stopped turn's id", next_sent, Moment::Old, true, false},
      {"the next prompt sent, an id heard after the answer", next_sent, Moment::Window, true,
       false},
      {"the next prompt sent, a new id", next_sent, Moment::New, false, false},
      // nothing tells these apart: they are taken for the next prompt's
      {"the next prompt sent, no id", next_sent, Moment::None, false, false},
      {"given up, the stopped turn's id", given_up, Moment::Old, true, false},
      {"given up, a new id", given_up, Moment::New, false, false},
      {"given up, no id", given_up, Moment::None, true, true},
      {"turns later, the stopped turn's id", turns_later, Moment::Old, true, false},
      {"turns later, no id", turns_later, Moment::None, false, false},
  };
  for (const auto& way : ways()) {
    for (const auto& moment : moments) {
      if (moment.carry != Moment::None && !way.has_id) continue;
      SCOPED_TRACE(way.name + " / " + moment.name);
      Harness h;
      moment.setup(h, way);
      const std::string id = moment.carry == Moment::Old      ? "old-" + way.name
                             : moment.carry == Moment::New    ? "new-" + way.name
                             : moment.carry == Moment::Window ? "m-window"
                                                              : "";
      // an id heard in the window is a message's: a tool call way carries the tool's one
      const std::string carried =
          moment.carry == Moment::Window && way.name.find("tool_call") != std::string::npos
              ? "t-old"
              : id;
      const bool dropped = way.content ? moment.content_dropped : moment.state_dropped;
      EXPECT_EQ(h.told(way.line(carried)), !dropped);
    }
  }
}

// The stopped turns' ids are kept for the connection's life, the newest of them within a bound:
// an agent that sends new ids without end has the oldest forgotten, not the newest.
TEST(TurnAttribution, TheStoppedTurnsIdsAreKeptWithinABound) {
  Harness h;
  h.prompts().sent("s1", 1);
  h.prompts().stopped("s1");
  for (std::size_t n = 0; n <= PromptLedger::kMaxStoppedIds; ++n)
    EXPECT_FALSE(
        h.told(update_line("session/update", "agent_message_chunk", fmt::format("m{}", n))));
  h.prompts().answered("s1", 1);
  h.prompts().sent("s1", 2);
  EXPECT_TRUE(h.told(update_line("session/update", "agent_message_chunk", "m0")));
  EXPECT_FALSE(h.told(update_line("session/update", "agent_message_chunk", "m1")));
  EXPECT_FALSE(h.told(update_line("session/update", "agent_message_chunk",
                                  fmt::format("m{}", PromptLedger::kMaxStoppedIds))));
}

// An agent that numbers each turn's messages afresh ("msg-0" in every turn) says by its ids
// nothing of which turn an update is: once a later turn used a finished turn's id again, the next
// turn after a stop is shown whole, where an agent of unique ids has the stopped turn's id dropped.
TEST(TurnAttribution, AnAgentThatUsesIdsAgainHasItsNextTurnAfterAStopShown) {
  for (const bool numbers_afresh : {true, false}) {
    SCOPED_TRACE(numbers_afresh ? "ids used again in each turn" : "ids of one message each");
    Harness h;
    const auto chunk = [&](std::string_view id) {
      return h.told(update_line("session/update", "agent_message_chunk", std::string(id)));
    };
    h.prompts().sent("s1", 1);
    EXPECT_TRUE(chunk("msg-0"));
    h.prompts().answered("s1", 1);
    h.prompts().sent("s1", 2);
    EXPECT_TRUE(chunk(numbers_afresh ? "msg-0" : "msg-1"));
    h.prompts().stopped("s1");
    h.prompts().answered("s1", 2);
    h.prompts().sent("s1", 3);
    EXPECT_EQ(chunk(numbers_afresh ? "msg-0" : "msg-1"), numbers_afresh);
    EXPECT_TRUE(chunk("msg-2"));
  }
}

// A prompt that went out once the bound after the stop had passed gave the stopped one up: it is
// no longer waited for, though it is still open (the send road restarts an agent whose stopped
// prompt is still waited for past the bound).
TEST(TurnAttribution, AGivenUpPromptIsNoLongerWaitedFor) {
  Harness h;
  h.prompts().sent("s1", 1);
  h.prompts().stopped("s1");
  EXPECT_TRUE(h.prompts().unanswered_stop("s1"));
  h.prompts().sent("s1", 2);
  EXPECT_FALSE(h.prompts().unanswered_stop("s1"));
  EXPECT_FALSE(h.prompts().settling("s1"));
  h.prompts().answered("s1", 2);
  EXPECT_FALSE(h.prompts().unanswered_stop("s1"));
  EXPECT_TRUE(h.prompts().superseded("s1", 1));
}

}  // namespace
}  // namespace vorrel::acp_client::test
