// The watched deadlines: an entry runs once at its time, in the order of the times, one withdrawn
// never runs, and one due before those waited for is not kept waiting behind them.
#include "session_api/deadlines.hpp"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace vorrel::session_api::deadlines_test {
namespace {

using namespace std::chrono_literals;

TEST(SessionApiDeadlines, EntriesRunOnceInTheOrderOfTheirTimesUnlessWithdrawn) {
  std::atomic<int> order{0}, withdrawn_ran{0}, first{0}, last{0}, late{0};
  std::atomic<bool> ready{false};
  // Due long after the others, which must not wait for it: once the entry due at once has run,
  // the watching thread waits for this one.
  const auto far = watch_deadline(DeadlineClock::now() + 10min, [&] { ++late; });
  (void)watch_deadline(DeadlineClock::now(), [&] { ready = true; });
  ASSERT_TRUE(vorrel::testing::eventually([&] { return ready.load(); }));
  const auto now = DeadlineClock::now();
  const auto withdrawn = watch_deadline(now + 40ms, [&] { ++withdrawn_ran; });
  (void)watch_deadline(now + 80ms, [&] { last = ++order; });
  (void)watch_deadline(now + 20ms, [&] { first = ++order; });
  withdraw_deadline(withdrawn);
  // Entries run in the order of their times on one thread: once the last has run, the withdrawn
  // one's time has passed too.
  ASSERT_TRUE(vorrel::testing::eventually([&] { return last.load() != 0; }));
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(last.load(), 2);
  EXPECT_EQ(withdrawn_ran.load(), 0);
  withdraw_deadline(far);
  EXPECT_EQ(late.load(), 0);
}

}  // namespace
}  // namespace vorrel::session_api::deadlines_test
