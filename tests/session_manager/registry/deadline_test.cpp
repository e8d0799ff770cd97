// Sleeps on the process clock: the system clock's sleep waits on its timer instead of waking
// every few milliseconds to look at the clock; a manual clock's sleep ends once the clock has
// been moved past its end.
#include "session_manager/registry/deadline.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "core/clock.hpp"

namespace vorrel::session_manager {
namespace {

using namespace std::chrono_literals;

TEST(ProcessClockSleep, UnderTheSystemClockASleepWakesForItsEndAndNotInBetween) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [](bool& done) -> boost::asio::awaitable<void> {
        co_await sleep_for(200ms);
        done = true;
      }(done),
      boost::asio::detached);
  const std::size_t handlers = io.run();
  EXPECT_TRUE(done);
  EXPECT_LE(handlers, 4u) << "the start, the timer's end and the coroutine's own steps only";
}

// The handlers an io_context runs for one sleep of `length` on the process clock.
std::size_t handlers_of_sleep(std::chrono::milliseconds length) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [](std::chrono::milliseconds length, bool& done) -> boost::asio::awaitable<void> {
        co_await sleep_for(length);
        done = true;
      }(length, done),
      boost::asio::detached);
  const std::size_t handlers = io.run();
  EXPECT_TRUE(done);
  return handlers;
}

// A sleep longer than a second (the maintenance loop sleeps thirty) does not wake on the way:
// each wake of an idle host's timer costs its workers a round of wake-ups.
TEST(ProcessClockSleep, UnderTheSystemClockASleepPastASecondWakesNoMoreThanAShortOne) {
  const auto start = std::chrono::steady_clock::now();
  const std::size_t long_sleep = handlers_of_sleep(1100ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1100ms);
  EXPECT_EQ(long_sleep, handlers_of_sleep(50ms));
}

TEST(ProcessClockSleep, UnderAManualClockASleepEndsOnceTheClockIsMovedPastItsEnd) {
  auto clock = std::make_shared<core::ManualClock>();
  auto previous = core::set_clock(clock);
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [](bool& done) -> boost::asio::awaitable<void> {
        co_await sleep_for(std::chrono::hours(1));
        done = true;
      }(done),
      boost::asio::detached);
  io.poll();
  EXPECT_FALSE(done) << "the manual clock has not moved";
  clock->advance(std::chrono::hours(1));
  io.run();  // the next look at the clock ends the sleep
  EXPECT_TRUE(done);
  core::set_clock(previous);
}

}  // namespace
}  // namespace vorrel::session_manager
