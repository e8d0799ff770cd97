// The event channel's back-pressure: a sender held back at the high-water mark goes on once the
// receiver has drained to half of it, and not before.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <span>
#include <string>
#include <thread>
#include <vector>

#include "acp_client/event.hpp"
#include "acp_client/protocol/message.hpp"

namespace vorrel::acp_client::test {
namespace {

TEST(AcpEventChannel, ASenderHeldBackGoesOnOnceTheReceiverHasDrainedToHalf) {
  struct Case {
    std::string name;
    int sent;
    std::size_t pops_before_wait;  // events taken before the sender starts waiting
    std::size_t pops_to_room;      // further events taken until it may go on
    int waiters;
  };
  // High-water 4: room again at 2 pending or fewer.
  const std::vector<Case> cases = {
      {"waiting from the mark", 4, 0, 2, 1},
      {"waiting from above it", 6, 1, 3, 1},
      {"several waiting", 4, 0, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    auto [tx, rx] = make_event_channel(io.get_executor(), 4);
    for (int i = 0; i < c.sent; ++i) tx.send(std::nullopt, events::Stderr{std::to_string(i)});
    for (std::size_t i = 0; i < c.pops_before_wait; ++i) ASSERT_TRUE(rx.try_recv());
    int resumed = 0;
    for (int w = 0; w < c.waiters; ++w)
      boost::asio::co_spawn(
          io,
          [](EventSender tx, int& resumed) -> boost::asio::awaitable<void> {
            co_await tx.wait_for_room();
            ++resumed;
          }(tx, resumed),
          boost::asio::detached);
    io.poll();
    EXPECT_EQ(resumed, 0);
    for (std::size_t i = 1; i < c.pops_to_room; ++i) {
      ASSERT_TRUE(rx.try_recv());
      io.restart();
      io.poll();
      EXPECT_EQ(resumed, 0) << "after pop " << i;
    }
    ASSERT_TRUE(rx.try_recv());
    io.restart();
    io.poll();
    EXPECT_EQ(resumed, c.waiters);
  }
}

// With a pace asked, the chunks sent while held that continue each other (one session, one
// message, one kind, the first not the end) arrive as one event; anything else between them, or no
// pace, or no hold, keeps them apart.
TEST(AcpEventChannel, ChunksOfOneReadThatContinueEachOtherArriveAsOneWhenAPaceIsAsked) {
  using events::MessageChunk;
  auto chunk = [](std::string text, bool thought = false, std::optional<std::string> id = {},
                  bool done = false) {
    return MessageChunk{std::move(text), std::move(id), thought, done};
  };
  struct Sent {
    std::optional<std::string> session;
    AgentEvent::Payload payload;
  };
  struct Case {
    const char* name;
    bool paced, held;
    std::vector<Sent> sent;
    std::vector<std::string> texts;  // of the events received ("-" for one that is not a chunk)
  };
  const std::string s1 = "s1", s2 = "s2";
  const Case cases[] = {
      {"one message's text",
       true,
       true,
       {{s1, chunk("a")}, {s1, chunk("b")}, {s1, chunk("c")}},
       {"abc"}},
      {"no pace asked", false, true, {{s1, chunk("a")}, {s1, chunk("b")}}, {"a", "b"}},
      {"not held", true, false, {{s1, chunk("a")}, {s1, chunk("b")}}, {"a", "b"}},
      {"two sessions",
       true,
       true,
       {{s1, chunk("a")}, {s2, chunk("b")}, {s2, chunk("c")}},
       {"a", "bc"}},
      {"a thought, then reply text",
       true,
       true,
       {{s1, chunk("a", true)}, {s1, chunk("b", true)}, {s1, chunk("c")}},
       {"ab", "c"}},
      {"another message",
       true,
       true,
       {{s1, chunk("a", false, "m1")}, {s1, chunk("b", false, "m2")}},
       {"a", "b"}},
      {"after the end of a message",
       true,
       true,
       {{s1, chunk("a")}, {s1, chunk("b", false, {}, true)}, {s1, chunk("c")}},
       {"ab", "c"}},
      {"another event between",
       true,
       true,
       {{s1, chunk("a")}, {s1, events::Stderr{"x"}}, {s1, chunk("b")}},
       {"a", "-", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    auto [tx, rx] = make_event_channel(io.get_executor());
    if (c.paced) rx.pace_reads(std::chrono::milliseconds(40));
    if (c.held) tx.hold();
    for (const auto& sent : c.sent) ASSERT_TRUE(tx.send(sent.session, sent.payload));
    if (c.held) tx.release();
    std::vector<std::string> texts;
    while (auto e = rx.try_recv()) {
      const auto* m = e->as<MessageChunk>();
      texts.push_back(m ? m->text : "-");
    }
    EXPECT_EQ(texts, c.texts);
  }
}

// A receiver on `io` that, while it waits, lets `route` take what is sent on its thread; the
// lines of the standard-error events that reach it go to `received`. Returns once it waits.
void receive_routed(boost::asio::io_context& io, EventReceiver rx, DirectRoute& route,
                    std::vector<std::string>& received) {
  boost::asio::co_spawn(
      io,
      [](EventReceiver rx, DirectRoute& route,
         std::vector<std::string>& received) -> boost::asio::awaitable<void> {
        rx.route_directly(&route);  // on the thread that runs the receiver
        while (auto event = co_await rx.receive())
          received.push_back(event->as<events::Stderr>()->line);
        rx.route_directly(nullptr);
      }(std::move(rx), route, received),
      boost::asio::detached);
  io.poll();
}

// While the receiver waits, the events of a read released on the receiver's own thread go to the
// direct route there, in order, without waking the receiver; the first event the route leaves,
// and everything after it, reaches the receiver untouched and in order, before what is sent
// later. Released on another thread, everything goes to the receiver.
TEST(AcpEventChannel, AReadEndedOnTheWaitingReceiversThreadIsRoutedThereInOrder) {
  struct Route final : DirectRoute {
    std::size_t take = 0;  // the events it takes before it leaves one
    std::vector<std::string> routed;
    int all_routed_calls = 0;
    bool route_now(const AgentEvent& event, bool) override {
      if (routed.size() == take) return false;
      routed.push_back(event.as<events::Stderr>()->line);
      return true;
    }
    void all_routed() override { ++all_routed_calls; }
  };
  struct Case {
    const char* name;
    std::size_t take;
    bool released_elsewhere;
    std::vector<std::string> routed, received;
    int all_routed_calls;
  };
  const Case cases[] = {
      {"all taken", 3, false, {"a", "b", "c"}, {"later"}, 1},
      {"the second left", 1, false, {"a"}, {"b", "c", "later"}, 0},
      {"the first left", 0, false, {}, {"a", "b", "c", "later"}, 0},
      {"released on another thread", 3, true, {}, {"a", "b", "c", "later"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    auto [tx, rx] = make_event_channel(io.get_executor());
    Route route;
    route.take = c.take;
    std::vector<std::string> received;
    receive_routed(io, std::move(rx), route, received);
    auto read = [&tx] {
      tx.hold();
      for (const char* line : {"a", "b", "c"}) tx.send(std::nullopt, events::Stderr{line});
      tx.release();
    };
    if (c.released_elsewhere)
      std::thread(read).join();
    else
      read();
    EXPECT_EQ(route.routed, c.routed);
    tx.send(std::nullopt, events::Stderr{"later"});
    io.restart();
    io.poll();
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(route.all_routed_calls, c.all_routed_calls);
  }
}

// A read's streamed pieces go to the direct route as they were read, with no event made of them,
// only while the receiver waits on that thread and no event is queued before them: what the agent
// wrote first is handled first. The pieces the route leaves, and every piece when it may not take
// them, are for the caller to send as events, behind what was queued.
TEST(AcpEventChannel, AReadsPiecesGoToTheDirectRouteOnlyWhenNothingWaitsBeforeThem) {
  struct Route final : DirectRoute {
    std::size_t take = 0;  // the pieces it takes before it leaves one
    std::vector<std::string> routed;
    bool route_now(const AgentEvent&, bool) override { return false; }
    void all_routed() override {}
    std::size_t route_chunks(std::span<protocol::StreamChunk> pieces) override {
      std::size_t taken = 0;
      for (; taken < pieces.size() && routed.size() < take; ++taken)
        routed.push_back(pieces[taken].text);
      return taken;
    }
  };
  struct Case {
    const char* name;
    std::size_t take;
    bool queued_before, elsewhere;
    std::size_t taken;
    std::vector<std::string> routed;
  };
  const Case cases[] = {
      {"all taken", 3, false, false, 3, {"a", "b", "c"}},
      {"the route leaves the third", 2, false, false, 2, {"a", "b"}},
      {"an event of the read queued before them", 3, true, false, 0, {}},
      {"read on another thread", 3, false, true, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    auto [tx, rx] = make_event_channel(io.get_executor());
    Route route;
    route.take = c.take;
    std::vector<std::string> received;
    receive_routed(io, std::move(rx), route, received);
    std::vector<protocol::StreamChunk> pieces(3);
    pieces[0].text = "a";
    pieces[1].text = "b";
    pieces[2].text = "c";
    std::size_t taken = 99;
    auto read = [&] {
      tx.hold();
      if (c.queued_before) tx.send(std::nullopt, events::Stderr{"tool call"});
      taken = tx.route_chunks(pieces);
      tx.release();
    };
    if (c.elsewhere)
      std::thread(read).join();
    else
      read();
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(route.routed, c.routed);
    io.restart();
    io.poll();
    EXPECT_EQ(received,
              c.queued_before ? std::vector<std::string>{"tool call"} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vorrel::acp_client::test
