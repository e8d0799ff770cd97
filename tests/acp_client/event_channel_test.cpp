// The event channel's back-pressure: a sender held back at the high-water mark goes on once the
// receiver has drained to half of it, and not before.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "acp_client/event.hpp"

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

}  // namespace
}  // namespace vorrel::acp_client::test
